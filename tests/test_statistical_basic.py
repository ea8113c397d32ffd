"""Random walk and seasonal generators, and the innovation kinds they draw."""

import math

import numpy as np
import pytest

import velmora
from velmora._lib import statistical

INNOVATIONS = [(0, 0.0), (1, 5.0), (2, 0.0), (3, 0.0), (4, 3.0)]


class TestRandomWalk:
    @pytest.mark.parametrize("seed", [0, 1, 2**64 - 1])
    def test_zero_volatility_is_one_step_from_start(self, seed):
        assert statistical.random_walk(1, 2.0, 0.0, 10.0, seed, 0, 0.0).tolist() == [12.0]

    @pytest.mark.parametrize("length", [0, -5])
    def test_length_must_be_positive(self, length):
        with pytest.raises(ValueError, match="^length must be > 0$"):
            statistical.random_walk(length, 0.0, 1.0, 0.0, 1, 0, 0.0)

    def test_steps_are_innovation_plus_drift(self):
        # With zero drift the increments are the noise itself, which the
        # seasonal generator returns directly for the same seed.
        walk = statistical.random_walk(200, 0.0, 1.0, 0.0, 5, 0, 0.0)
        noise = statistical.seasonal(200, 1, 0.0, 0.0, 1.0, 0.0, 5)
        np.testing.assert_array_equal(np.diff(walk), np.diff(np.cumsum(noise)))
        assert walk[0] == noise[0]

    def test_negative_volatility_flips_noise_sign(self):
        up = statistical.random_walk(50, 0.0, 1.0, 0.0, 3, 0, 0.0)
        down = statistical.random_walk(50, 0.0, -1.0, 0.0, 3, 0, 0.0)
        np.testing.assert_array_equal(up, -down)

    def test_non_finite_drift_propagates(self):
        out = statistical.random_walk(3, math.inf, 1.0, 0.0, 1, 0, 0.0)
        assert np.isinf(out).all()


class TestSeasonal:
    def test_noiseless_sine(self):
        out = statistical.seasonal(4, 4, 1.0, 0.0, 0.0, 0.0, 123)
        np.testing.assert_allclose(out, [0.0, 1.0, 0.0, -1.0], atol=1e-15)

    def test_trend_and_base_level(self):
        out = statistical.seasonal(5, 3, 0.0, 0.5, 0.0, 10.0, 1)
        np.testing.assert_array_equal(out, [10.0, 10.5, 11.0, 11.5, 12.0])

    @pytest.mark.parametrize(
        "length, period, message",
        [(10, 0, "seasonality_period must be > 0"), (0, 0, "length must be > 0"), (-1, 5, "length must be > 0")],
    )
    def test_validation_order(self, length, period, message):
        with pytest.raises(ValueError) as info:
            statistical.seasonal(length, period, 1.0, 0.0, 1.0, 0.0, 1)
        assert str(info.value) == message


class TestReproducibility:
    @pytest.mark.parametrize("innov_dist, innov_param", INNOVATIONS)
    def test_same_seed_same_bits(self, innov_dist, innov_param):
        a = statistical.random_walk(500, 0.1, 1.0, 0.0, 99, innov_dist, innov_param)
        b = statistical.random_walk(500, 0.1, 1.0, 0.0, 99, innov_dist, innov_param)
        c = statistical.random_walk(500, 0.1, 1.0, 0.0, 100, innov_dist, innov_param)
        assert a.tobytes() == b.tobytes()
        assert not np.array_equal(a, c)

    @pytest.mark.parametrize("code", [5, -1, 1000])
    def test_unknown_codes_are_normal(self, code):
        a = statistical.seasonal(100, 7, 1.0, 0.0, 1.0, 0.0, 4, code, 0.0)
        b = statistical.seasonal(100, 7, 1.0, 0.0, 1.0, 0.0, 4, 0, 0.0)
        assert a.tobytes() == b.tobytes()


class TestInnovations:
    N = 200_000

    def noise(self, innov_dist, innov_param, scale=1.0, seed=2024):
        # seasonal with period 1, no amplitude/trend/level returns the draws themselves
        return statistical.seasonal(self.N, 1, 0.0, 0.0, scale, 0.0, seed, innov_dist, innov_param)

    @pytest.mark.parametrize("innov_dist, innov_param", INNOVATIONS)
    def test_standardised(self, innov_dist, innov_param):
        x = self.noise(innov_dist, innov_param)
        assert abs(x.mean()) < 0.01
        assert abs(x.var() - 1.0) < 0.03

    def test_uniform_range(self):
        x = self.noise(3, 0.0)
        assert x.min() >= -1.7320508075688772 and x.max() < 1.7320508075688772

    def test_laplace_and_normal_zero_scale_give_zeros(self):
        assert not self.noise(2, 0.0, scale=0.0).any()
        assert not self.noise(0, 0.0, scale=0.0).any()

    def test_skew_normal_alpha_zero_uses_second_draw(self):
        skew = statistical.seasonal(6, 1, 0.0, 0.0, 1.0, 0.0, 8, 4, 0.0)
        normal = statistical.seasonal(12, 1, 0.0, 0.0, 1.0, 0.0, 8, 0, 0.0)
        np.testing.assert_array_equal(skew, normal[1::2])

    def test_skew_normal_is_skewed(self):
        x = self.noise(4, 5.0)
        assert ((x - x.mean()) ** 3).mean() > 0.3

    def test_student_t_has_heavy_tails(self):
        x = self.noise(1, 4.5)
        kurtosis = ((x - x.mean()) ** 4).mean() / x.var() ** 2
        assert kurtosis > 4.0

    @pytest.mark.parametrize(
        "innov_dist, innov_param, scale, message",
        [
            (1, 2.0, 1.0, "Student's t df must be > 2 for finite variance"),
            (1, float("nan"), 1.0, "Student's t df must be > 2 for finite variance"),
            (3, 0.0, 0.0, "invalid uniform innovation param: scale must be > 0"),
            (2, -0.0, -0.0, "invalid laplace param: scale must be > 0"),
        ],
    )
    def test_invalid_parameters_abort(self, innov_dist, innov_param, scale, message):
        with pytest.raises(velmora.InternalAbort) as info:
            statistical.random_walk(10, 0.0, scale, 0.0, 1, innov_dist, innov_param)
        assert str(info.value).startswith(message)

    def test_t_df_just_above_two_works(self):
        out = statistical.random_walk(10, 0.0, 1.0, 0.0, 1, 1, 2.5)
        assert np.isfinite(out).all()


@pytest.mark.parametrize("amplitude", [0.0, -0.0, 1e-300])
@pytest.mark.parametrize("base_level", [0.0, -0.0, 3.5])
@pytest.mark.parametrize("noise_level", [0.0, 1.0])
@pytest.mark.parametrize("trend", [0.0, -0.0, 0.25])
def test_seasonal_signed_zeros_follow_the_formula(amplitude, base_level, noise_level, trend):
    """Every term of e + ((sin(i*w)*amp + base) + trend*i), signed zeros included."""
    n, period, seed = 64, 7, 5
    out = statistical.seasonal(n, period, amplitude, trend, noise_level, base_level, seed)
    # e itself: with zero amplitude, trend and level the value is e + (+0.0) = e
    noise = statistical.seasonal(n, period, 0.0, 0.0, noise_level, 0.0, seed)
    omega = 6.283185307179586 / period
    for i in range(n):
        expected = float(noise[i]) + ((math.sin(i * omega) * amplitude + base_level) + trend * i)
        assert out[i] == expected and math.copysign(1.0, out[i]) == math.copysign(1.0, expected), (i, out[i])
