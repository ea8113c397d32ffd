"""Stochastic volatility and regime switching."""

import re

import numpy as np
import pytest

import velmora
from velmora._lib import batch, volatility


def sv(length=200, model_type=0, initial_price=100.0, initial_vol=0.04, drift=0.05,
       mean_vol=0.04, vol_mean_reversion=2.0, vol_of_vol=0.3, correlation=-0.5,
       beta_param=0.7, dt=1 / 252, output_type=0, seed=11, innov_dist=0, innov_param=0.0):
    return volatility.stochastic_volatility(
        length, model_type, initial_price, initial_vol, drift, mean_vol, vol_mean_reversion,
        vol_of_vol, correlation, beta_param, dt, output_type, seed, innov_dist, innov_param)


def f64(*values):
    return np.array(values, dtype=np.float64)


def rs(length=100, n_regimes=2, means=f64(-2.0, 3.0), variances=f64(0.5, 2.0),
       ar=f64(0.4, 0.8), trans=f64(0.9, 0.1, 0.2, 0.8), pi=f64(0.5, 0.5), initial_regime=0,
       seed=3, innov_dist=0, innov_param=0.0):
    return volatility.regime_switching(length, n_regimes, means, variances, ar, trans, pi,
                                       initial_regime, seed, innov_dist, innov_param)


class TestStochasticVolatility:
    @pytest.mark.parametrize(
        "model_type, output_type, expected",
        [(0, 0, 100.0), (0, 1, 0.0), (0, 2, 0.2), (1, 2, 0.2), (2, 2, 0.04), (7, 5, 0.04),
         (0, 9, 0.2)],
    )
    def test_length_one_views(self, model_type, output_type, expected):
        out = sv(1, model_type=model_type, initial_vol=0.04, output_type=output_type)
        assert out.tolist() == [expected]

    def test_heston_negative_variance_has_no_first_diffusion(self):
        prices = sv(2, initial_vol=-0.5, drift=0.1, dt=0.25)
        assert prices[1] == (0.1 * 100.0) * 0.25 + 100.0
        assert sv(2, initial_vol=-0.5, output_type=2)[0] == 0.0

    def test_model_two_differs_from_one_only_in_initial_volatility(self):
        np.testing.assert_array_equal(sv(model_type=1, initial_vol=0.0625),
                                      sv(model_type=2, initial_vol=0.25))

    @pytest.mark.parametrize("kw", [
        dict(model_type=0, initial_vol=25.0, mean_vol=25.0, vol_of_vol=0.0),
        dict(model_type=1, initial_vol=1.0, vol_of_vol=2.0, beta_param=0.0),
    ])
    def test_log_returns_of_a_path_crossing_zero(self, kw):
        prices = sv(400, initial_price=1.0, dt=0.1, output_type=0, **kw)
        rets = sv(400, initial_price=1.0, dt=0.1, output_type=1, **kw)
        assert (prices <= 0).any(), "fixture must cross zero"
        prev, cur = prices[:-1], prices[1:]
        both = (prev > 0) & (cur > 0)
        expected = np.zeros_like(cur)
        expected[both] = np.log(cur[both] / prev[both])
        assert rets[0] == 0.0
        np.testing.assert_array_equal(rets[1:], expected)

    def test_abs_correlation_above_one(self):
        # c = sqrt(1 - rho^2) is NaN: the SABR volatility state is NaN from
        # step 1; the Heston variance too, but its uses are floored at 0.
        sabr = sv(5, model_type=1, correlation=1.5, output_type=2)
        assert sabr[0] == 0.2 and np.isnan(sabr[1:]).all()
        heston = sv(5, model_type=0, correlation=1.5, output_type=2)
        assert heston.tolist() == [0.2, 0.0, 0.0, 0.0, 0.0]

    @pytest.mark.parametrize("length", [0, -1])
    def test_length_must_be_positive(self, length):
        with pytest.raises(ValueError, match="^length must be > 0$"):
            sv(length)

    def test_invalid_innovation_aborts(self):
        with pytest.raises(velmora.InternalAbort, match="Student's t df"):
            sv(innov_dist=1, innov_param=2.0)


class TestRegimeSwitching:
    def test_docstring(self):
        assert volatility.regime_switching.__doc__ == (
            "`initial_regime < 0` draws the starting regime from `stationary_probs`\n"
            "(which must then have at least `n_regimes` entries).")
        assert volatility.stochastic_volatility.__doc__ is None

    def test_single_regime_without_variance_stays_at_mean(self):
        out = rs(300, 1, f64(2.0), f64(0.0), f64(0.5), f64(1.0), f64(), 0)
        assert (out == 2.0).all()

    def test_short_transition_rows_fall_through_to_last_regime(self):
        means = f64(10.0, 20.0, 30.0)
        zeros = f64(0.0, 0.0, 0.0)
        out = rs(20, 3, means, zeros, zeros, np.zeros(9), f64(), 0)
        assert out[0] == 10.0 and (out[1:] == 30.0).all()

    def test_negative_initial_regime_draws_from_stationary_probs(self):
        means = f64(10.0, 20.0, 30.0)
        zeros = f64(0.0, 0.0, 0.0)
        out = rs(1, 3, means, zeros, zeros, np.eye(3).ravel(), f64(0.0, 0.0, 1.0), -1)
        assert out.tolist() == [30.0]
        out = rs(1, 3, means, zeros, zeros, np.eye(3).ravel(), f64(0.0, 0.0, 0.0), -1)
        assert out.tolist() == [30.0]  # never reached: last regime

    def test_initial_regime_ignores_stationary_probs(self):
        np.testing.assert_array_equal(rs(pi=f64()), rs(pi=f64(0.3)))

    @pytest.mark.parametrize(
        "kwargs, message",
        [
            (dict(length=0, n_regimes=0), "length must be > 0"),
            (dict(n_regimes=0, initial_regime=-1, pi=f64()), "n_regimes must be > 0"),
            (dict(initial_regime=-1, pi=f64(1.0), means=f64()),
             "stationary_probs must have n_regimes entries when initial_regime < 0"),
            (dict(means=f64(1.0)), "regime_means must have n_regimes entries"),
            (dict(variances=f64(1.0)), "regime_variances must have n_regimes entries"),
            (dict(ar=f64()), "regime_ar_coeffs must have n_regimes entries"),
            (dict(trans=f64(0.5, 0.5, 0.5)),
             "transition_matrix must have n_regimes * n_regimes entries"),
            (dict(initial_regime=2), "initial_regime must be < n_regimes"),
        ],
    )
    def test_validation(self, kwargs, message):
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            rs(**kwargs)

    def test_arrays_must_be_float64(self):
        with pytest.raises(TypeError) as exc:
            rs(trans=np.eye(2))
        assert exc.value.__notes__ == ["while processing 'transition_matrix'"]


def run_batch(gen_type, scalars, arrays, lengths, seeds=(5, 6)):
    n = len(lengths)
    return batch.generate_batch(gen_type, np.asarray(scalars, dtype=np.float64), list(arrays),
                                np.asarray(lengths, dtype=np.int32),
                                np.asarray(seeds[:n], dtype=np.uint64),
                                np.zeros(3 * n, dtype=np.uint64), {})


class TestBatch:
    def test_stochastic_volatility_matches_direct(self):
        for model_type, output_type, innov in [(0, 0, (0, 0.0)), (1, 1, (2, 0.0)),
                                               (2, 2, (1, 6.0))]:
            scalars = [model_type, 50.0, 0.09, 0.02, 0.05, 1.5, 0.4, 0.3, 0.6, 0.01,
                       output_type, *innov]
            got = run_batch(15, scalars, [], [40, 1])
            for res, length, seed in zip(got, [40, 1], [5, 6]):
                np.testing.assert_array_equal(
                    res["values"],
                    sv(length, model_type, 50.0, 0.09, 0.02, 0.05, 1.5, 0.4, 0.3, 0.6, 0.01,
                       output_type, seed, *innov))

    def test_regime_switching_matches_direct(self):
        arrays = [f64(-2.0, 3.0), f64(0.5, 2.0), f64(0.4, 0.8), f64(0.9, 0.1, 0.2, 0.8),
                  f64(0.5, 0.5)]
        for initial in [0, 1, -1]:
            got = run_batch(16, [2.9, initial, 3, 0.0], arrays, [60, 1])
            for res, length, seed in zip(got, [60, 1], [5, 6]):
                np.testing.assert_array_equal(
                    res["values"], rs(length, 2, *arrays, initial, seed, 3, 0.0))

    @pytest.mark.parametrize(
        "scalars, arrays, message",
        [
            ([0, 0, 0, 0.0], [f64()] * 5, "regime_switching: n_regimes must be > 0"),
            ([2, 0, 0, 0.0], [f64(1.0), f64(1, 1), f64(1, 1), np.ones(4), f64()],
             "regime_switching: regime_means must have n_regimes entries"),
            ([2, 0, 0, 0.0], [f64(1, 1)] * 3 + [np.ones(3), f64()],
             "regime_switching: transition_matrix must have n_regimes * n_regimes entries"),
            ([2, 5, 0, 0.0], [f64(1, 1)] * 3 + [np.ones(4), f64()],
             "regime_switching: initial_regime must be < n_regimes"),
        ],
    )
    def test_regime_switching_layout_errors(self, scalars, arrays, message):
        with pytest.raises(ValueError, match="^" + re.escape(message) + "$"):
            run_batch(16, scalars, arrays, [10])

    def test_regime_switching_short_stationary_probs_is_served(self):
        # The Python check does not apply on the batch path; a short pi is
        # walked as far as it goes and the chain falls back to the last regime.
        arrays = [f64(10.0, 20.0), f64(0.0, 0.0), f64(0.0, 0.0), np.eye(2).ravel(), f64()]
        got = run_batch(16, [2, -1, 0, 0.0], arrays, [3])
        assert got[0]["values"].tolist() == [20.0, 20.0, 20.0]

    @pytest.mark.parametrize("gen_type, scalars, arrays", [
        (15, [0] * 13, []),
        (16, [1, 0, 0, 0.0], [f64(1.0), f64(1.0), f64(0.0), f64(1.0), f64()]),
    ])
    def test_zero_length_is_an_error(self, gen_type, scalars, arrays):
        with pytest.raises(ValueError, match="length must be > 0"):
            run_batch(gen_type, scalars, arrays, [0])
