"""SARIMA, ETS and INAR generators, directly and through the batch engine."""

import math
import re

import numpy as np
import pytest

import velmora
from velmora._lib import batch, statistical

EMPTY = np.array([])
INNOVATIONS = [(0, 0.0), (1, 5.0), (2, 0.0), (3, 0.0), (4, 3.0)]


def draws(n, seed, scale=1.0, dist=0, param=0.0):
    """One innovation per point, drawn one at a time (seasonal with no signal)."""
    return statistical.seasonal(n, 1, 0.0, 0.0, scale, 0.0, seed, dist, param)


# ---------------------------------------------------------------- SARIMA

SARIMA_BASE = dict(length=20, full_ar_poly=EMPTY, full_ma_poly=EMPTY, d=0, seasonal_d=0,
                   seasonal_period=1, mean=0.0, drift_val=0.0, noise_std=1.0, burn_in=0, seed=11,
                   innov_dist=0, innov_param=0.0)


def sarima(**kw):
    args = dict(SARIMA_BASE)
    args.update(kw)
    return statistical.sarima(**args)


def sarima_reference(e, ar, ma, d, sd, s, mean, drift, offset):
    """The ARMA filter, level/drift and integrations, term by term in Python floats."""
    n = len(e)
    e = np.asarray(e, dtype=np.float64)
    u = e.copy()
    for k in range(1, len(ma) + 1):  # term k added to every t >= k, in increasing k
        u[k:] = u[k:] + ma[k - 1] * e[:-k]
    u = u.tolist()
    w = [0.0] * n
    for t in range(n):
        x = u[t]
        for k in range(1, min(t, len(ar)) + 1):
            x = x + ar[k - 1] * w[t - k]
        w[t] = x
    if d >= 1 or sd >= 1:
        w = [x + drift for x in w]
        for _ in range(d):
            for t in range(1, n):
                w[t] = w[t - 1] + w[t]
        for _ in range(sd):
            for t in range(s, n):
                w[t] = w[t - s] + w[t]
    else:
        w = [x + mean for x in w]
    return w[offset:]


class TestSarima:
    @pytest.mark.parametrize("dist,param", INNOVATIONS)
    def test_white_noise_is_mean_plus_innovations(self, dist, param):
        out = sarima(length=300, mean=5.0, noise_std=2.0, innov_dist=dist, innov_param=param)
        # The block draw consumes the stream exactly as one-at-a-time draws do;
        # t and skew-normal hoist a constant factor, so only they may round apart.
        one_by_one = statistical.seasonal(300, 1, 0.0, 0.0, 2.0, 5.0, 11, dist, param)
        if dist in (1, 4):
            np.testing.assert_allclose(out, one_by_one, rtol=1e-13, atol=1e-13)
        else:
            assert out.tobytes() == one_by_one.tobytes()

    @pytest.mark.parametrize(
        "ar,ma,d,sd,s,burn_in,noise",
        [
            ([0.5, -0.2], [0.4, 0.1, -0.3], 0, 0, 1, 7, 1.0),
            ([0.6], [], 1, 0, 1, 3, 0.5),
            ([], [0.8], 2, 1, 4, 0, 1.0),
            ([0.3, 0.0, 0.1], [0.2], 0, 2, 3, 5, 2.0),
            ([0.9] * 40, [0.5] * 40, 0, 0, 1, 0, 1.0),  # lags longer than the prefix
        ],
    )
    def test_matches_reference_recursion(self, ar, ma, d, sd, s, burn_in, noise):
        length = 25
        offset = burn_in + s * sd + d
        n = length + offset
        e = sarima(length=n, noise_std=noise, seed=4).tolist()
        out = sarima(length=length, full_ar_poly=np.array(ar, dtype=np.float64),
                     full_ma_poly=np.array(ma, dtype=np.float64), d=d, seasonal_d=sd,
                     seasonal_period=s, mean=1.5, drift_val=0.25, noise_std=noise,
                     burn_in=burn_in, seed=4)
        expected = sarima_reference(e, ar, ma, d, sd, s, 1.5, 0.25, offset)
        assert out.tolist() == expected

    @pytest.mark.parametrize("q", [3, 1100])
    @pytest.mark.parametrize("dist,param", [(0, 0.0), (2, 0.0)])
    def test_long_series_match_reference(self, q, dist, param):
        # Several thousand points: the noise is drawn in blocks, and the MA
        # history must carry across them, also when q exceeds a block.
        ma = (0.3 / np.arange(1, q + 1)).tolist()
        ar = [0.6, -0.3]
        e = sarima(length=2600, noise_std=1.3, seed=21, innov_dist=dist, innov_param=param)
        out = sarima(length=2600 - 40, full_ar_poly=np.array(ar), full_ma_poly=np.array(ma),
                     mean=-2.0, noise_std=1.3, burn_in=40, seed=21, innov_dist=dist,
                     innov_param=param)
        assert out.tolist() == sarima_reference(e, ar, ma, 0, 0, 1, -2.0, 0.0, 40)

    def test_drift_becomes_linear_trend(self):
        out = sarima(length=6, d=1, drift_val=2.0, noise_std=0.0)
        assert out.tolist() == [4.0, 6.0, 8.0, 10.0, 12.0, 14.0]

    @pytest.mark.parametrize("burn_in", [0, 5])
    def test_seasonal_integration_drops_warm_up(self, burn_in):
        out = sarima(length=24, seasonal_d=1, seasonal_period=12, drift_val=1.0, noise_std=0.0,
                     burn_in=burn_in)
        assert out.tolist() == [float((i + 12 + burn_in) // 12 + 1) for i in range(24)]

    @pytest.mark.parametrize(
        "orders,changed",
        [
            (dict(d=0, seasonal_d=0), dict(drift_val=9.0)),
            (dict(d=1, seasonal_d=0), dict(mean=9.0)),
            (dict(d=0, seasonal_d=1, seasonal_period=4), dict(mean=9.0)),
        ],
    )
    def test_unused_level_term_is_ignored(self, orders, changed):
        ar = np.array([0.4])
        assert (sarima(full_ar_poly=ar, **orders).tobytes()
                == sarima(full_ar_poly=ar, **orders, **changed).tobytes())

    def test_arma_without_noise_is_the_mean(self):
        out = sarima(full_ar_poly=np.array([0.5]), full_ma_poly=np.array([0.3]), mean=3.0,
                     noise_std=0.0)
        assert out.tolist() == [3.0] * 20

    def test_negative_burn_in_may_keep_differencing_points(self):
        # The warm-up offset is 0 here, so the first simulated point is returned.
        out = sarima(length=4, d=1, burn_in=-1, drift_val=2.0, noise_std=0.0)
        assert out.tolist() == [2.0, 4.0, 6.0, 8.0]

    def test_seasonal_period_is_free_without_seasonal_differencing(self):
        assert sarima(seasonal_period=0).tobytes() == sarima(seasonal_period=-3).tobytes()

    @pytest.mark.parametrize(
        "kw,message",
        [
            (dict(length=0, d=-1), "length must be > 0"),
            (dict(d=-1), "d must be >= 0"),
            (dict(seasonal_d=-1), "seasonal_d must be >= 0"),
            (dict(seasonal_d=1, seasonal_period=0), "seasonal_period must be > 0 when seasonal_d > 0"),
            (dict(seasonal_d=2, seasonal_period=-12), "seasonal_period must be > 0 when seasonal_d > 0"),
            (dict(d=1, seasonal_d=1, seasonal_period=4, burn_in=-6),
             "burn_in + seasonal_period * seasonal_d + d must be >= 0"),
            (dict(burn_in=-2**31), "burn_in + seasonal_period * seasonal_d + d must be >= 0"),
            (dict(length=2**31 - 1, burn_in=1),
             "length + burn_in + seasonal_period * seasonal_d + d must be <= 2147483647"),
            (dict(seasonal_d=2**31 - 1, seasonal_period=2**31 - 1),
             "length + burn_in + seasonal_period * seasonal_d + d must be <= 2147483647"),
        ],
    )
    def test_rejected_orders(self, kw, message):
        with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
            sarima(**kw)

    def test_invalid_innovation_aborts(self):
        with pytest.raises(velmora.InternalAbort, match="^Student's t df must be > 2"):
            sarima(innov_dist=1, innov_param=2.0)


# ------------------------------------------------------------------- ETS

ETS_BASE = dict(length=30, error_type=0, trend_type=0, seasonal_type=0, seasonal_period=1,
                level=10.0, trend_init=0.0, seasonal_init=EMPTY, alpha=0.5, beta_param=0.1,
                gamma=0.1, phi=0.98, damped=False, noise_std=0.0, seed=5, innov_dist=0,
                innov_param=0.0)


def ets(**kw):
    args = dict(ETS_BASE)
    args.update(kw)
    return statistical.ets(**args)


def clamp(x, lo, hi):
    # NaN compares false both ways and passes through.
    if x < lo:
        return lo
    if x > hi:
        return hi
    return x


def ets_reference(e, error, trend, season, m, level, b, init, alpha, beta, gamma, phi):
    mult = error != 0
    lo = 1e-6 if mult else -1e12
    if season != 0 and len(init):
        s_vec = list(init[:m])
    elif season == 2:
        s_vec = [1.0] * m
    else:
        s_vec = [0.0] * m
    lvl, out = level, []
    for t, et in enumerate(e):
        i = t % m
        s = s_vec[i]
        if trend == 0:
            yhat = lvl + s if season == 1 else lvl * s if season == 2 else lvl
        elif trend in (1, 2):
            base = phi * b + lvl if trend == 1 else math.pow(b, phi) * lvl
            yhat = {0: base, 1: base + s, 2: base * s}.get(season, lvl)
        else:
            yhat = lvl
        y = (1.0 + et) * yhat if mult else yhat + et
        out.append(clamp(y, lo, 1e12))
        u = et * yhat if mult else et
        a = s if season == 2 and s != 0.0 else 1.0
        if trend == 1:
            lp = lvl + b * phi
            b = clamp(beta * u / a + b * phi, -1e6, 1e6)
        elif trend == 2:
            c = math.pow(b, phi)
            dd = beta * u / (lvl * a) if lvl * a != 0.0 else 0.0
            b = clamp(dd + c, 0.01, 100.0)
            lp = lvl * c
        else:
            lp = lvl
        new_level = clamp(alpha * u / a + lp, lo, 1e12)
        if season == 1:
            s_vec[i] = s + u * gamma
        elif season == 2:
            s_vec[i] = clamp(s + (u * gamma / lp if lp != 0.0 else 0.0), 0.01, 100.0)
        lvl = new_level
    return out


class TestEts:
    def test_constant_level(self):
        out = statistical.ets(5, 0, 0, 0, 1, 10.0, 0.0, EMPTY, 0.5, 0.1, 0.1, 0.98, False, 0.0, 3, 0, 0.0)
        assert out.tolist() == [10.0] * 5

    def test_additive_trend_counts_up(self):
        assert ets(length=6, trend_type=1, level=0.0, trend_init=1.0).tolist() == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]

    def test_multiplicative_error_clamps_at_floor(self):
        assert ets(length=5, error_type=1, level=0.0).tolist() == [1e-6] * 5

    def test_multiplicative_season_starts_from_ones(self):
        seasonal = ets(seasonal_type=2, seasonal_period=4, trend_type=1, trend_init=0.5)
        plain = ets(seasonal_type=0, seasonal_period=4, trend_type=1, trend_init=0.5)
        assert seasonal[:4].tolist() == plain[:4].tolist()

    def test_nan_state_passes_through_clamps(self):
        assert np.isnan(ets(error_type=1, level=math.nan, noise_std=0.1)).all()

    @pytest.mark.parametrize("dist,param", INNOVATIONS)
    def test_one_innovation_per_step(self, dist, param):
        # alpha = 0 keeps the level fixed, so each value is level + that step's draw.
        out = ets(alpha=0.0, noise_std=0.7, innov_dist=dist, innov_param=param)
        expected = statistical.seasonal(30, 1, 0.0, 0.0, 0.7, 10.0, 5, dist, param)
        assert out.tobytes() == expected.tobytes()

    @pytest.mark.parametrize(
        "error,trend,season,damped",
        [
            (0, 1, 1, True),
            (1, 1, 2, False),
            (1, 2, 1, True),
            (0, 2, 2, True),
            (1, 0, 2, False),
            (0, 2, 0, False),
            (0, 7, 1, False),   # unknown trend: level forecast, no trend update
            (1, 1, 9, True),    # unknown season: level forecast, season untouched
        ],
    )
    def test_matches_reference_recursion(self, error, trend, season, damped):
        n, m, noise = 60, 4, 0.3 if error else 2.0
        init = [1.2, 0.8, 1.1, 0.9, 5.0]  # longer than the period: the extra value is unused
        params = dict(level=20.0, trend_init=1.05 if trend == 2 else 0.4, alpha=0.3,
                      beta_param=0.05, gamma=0.2, phi=0.9)
        e = draws(n, 8, noise).tolist()
        out = ets(length=n, error_type=error, trend_type=trend, seasonal_type=season,
                  seasonal_period=m, seasonal_init=np.array(init), damped=damped, noise_std=noise,
                  seed=8, **params)
        expected = ets_reference(e, error, trend, season, m, params["level"], params["trend_init"],
                                 init, params["alpha"], params["beta_param"], params["gamma"],
                                 params["phi"] if damped else 1.0)
        assert out.tolist() == expected

    def test_damping_off_ignores_phi_and_phi_one_matches(self):
        kw = dict(trend_type=1, trend_init=0.3, noise_std=1.0)
        undamped = ets(damped=False, phi=0.5, **kw).tobytes()
        assert undamped == ets(damped=False, phi=0.9, **kw).tobytes()
        assert undamped == ets(damped=True, phi=1.0, **kw).tobytes()

    def test_long_period_needs_no_table_of_that_size(self):
        out = ets(length=5, seasonal_type=1, seasonal_period=2**31 - 1, noise_std=1.0)
        assert out.shape == (5,)

    @pytest.mark.parametrize(
        "kw,message",
        [
            (dict(length=0, seasonal_period=0), "length must be > 0"),
            (dict(seasonal_period=0), "seasonal_period must be > 0"),
            (dict(seasonal_period=-4, seasonal_type=1), "seasonal_period must be > 0"),
            (dict(seasonal_type=1, seasonal_period=4, seasonal_init=np.ones(3)),
             "seasonal_init must have at least seasonal_period values when given"),
            (dict(seasonal_type=5, seasonal_period=2, seasonal_init=np.ones(1)),
             "seasonal_init must have at least seasonal_period values when given"),
        ],
    )
    def test_rejected_layouts(self, kw, message):
        with pytest.raises(ValueError, match=f"^{message}$"):
            ets(**kw)

    def test_short_init_is_fine_without_season(self):
        assert ets(seasonal_period=4, seasonal_init=np.ones(2)).tolist() == [10.0] * 30

    def test_invalid_innovation_aborts(self):
        with pytest.raises(velmora.InternalAbort, match="^invalid uniform innovation param"):
            ets(innov_dist=3, noise_std=0.0)


# ------------------------------------------------------------------ INAR

def inar(length=50, p=1, alpha=(0.5,), innov_type=0, mean=3.0, dispersion=1.0, seed=9):
    return statistical.inar(length, p, np.array(alpha, dtype=np.float64), innov_type, mean,
                            dispersion, seed)


class TestInar:
    def test_all_zero(self):
        assert inar(5, 1, [0.0], 0, 0.0, 1.0).tolist() == [0.0] * 5

    @pytest.mark.parametrize(
        "alpha0,mean,start",
        [
            (0.5, 3.0, 6.0),                   # mean / (1 - S)
            (1.0, 3.7, 3.0),                   # S >= 1: the mean itself, truncated
            (1.5, 3.7, 3.0),
            (0.5, -2.0, 0.0),                  # floored at zero
            (0.5, math.nan, 0.0),
            (0.0, 1e12, 2147483647.0),         # saturated
        ],
    )
    def test_starting_count(self, alpha0, mean, start):
        # With p past the end of the series no step runs: every value is the start.
        alpha = [alpha0] + [0.0] * 119
        assert inar(5, 120, alpha, 0, mean).tolist() == [start] * 5

    def test_stationary_mean(self):
        out = inar(200_000, 1, [0.5], 0, 3.0)
        assert abs(out.mean() - 6.0) < 0.1
        assert np.array_equal(out, np.floor(out)) and out.min() >= 0

    def test_negative_binomial_moments(self):
        # Pure innovations: mean 3, variance 3 + 3^2 / 2.
        out = inar(200_000, 1, [0.0], 1, 3.0, 2.0)
        assert abs(out.mean() - 3.0) < 0.05
        assert abs(out.var() - 7.5) < 0.25

    def test_full_carry_never_decreases(self):
        out = inar(300, 1, [1.0], 0, 2.5)
        assert (np.diff(out) >= 0).all() and out[0] >= 2.0

    def test_lags_without_positive_coefficient_draw_nothing(self):
        a = inar(80, 3, [0.0, -1.0, math.nan], 0, 4.0)
        b = inar(80, 3, [0.0, 0.0, 0.0], 0, 4.0)
        assert a.tobytes() == b.tobytes()

    def test_counts_saturate_instead_of_wrapping(self):
        # Two fully carried lags of 2e9 each exceed the 32-bit count range.
        out = inar(3, 2, [1.0, 1.0], 0, 2e9)
        assert out.tolist() == [2147483647.0] * 3

    @pytest.mark.parametrize(
        "args,message",
        [
            (dict(length=0, p=0), "length must be > 0"),
            (dict(p=0), "p must be > 0"),
            (dict(p=-3, alpha=()), "p must be > 0"),
            (dict(p=3, alpha=(0.1, 0.1)), "alpha_arr must have at least p values"),
            (dict(p=1, alpha=()), "alpha_arr must have at least p values"),
        ],
    )
    def test_rejected_orders(self, args, message):
        with pytest.raises(ValueError, match=f"^{message}$"):
            inar(**args)

    @pytest.mark.parametrize(
        "innov_type,mean,dispersion,message",
        [
            (1, 0.0, 1.0, "invalid gamma params"),
            (7, 3.0, -1.0, "invalid gamma params"),
            (0, math.nan, 1.0, "invalid poisson param: lambda must be finite"),
            (0, math.inf, 1.0, "invalid poisson param: lambda must be finite"),
        ],
    )
    def test_invalid_innovations_abort(self, innov_type, mean, dispersion, message):
        with pytest.raises(velmora.InternalAbort, match=f"^{message}"):
            inar(10, 1, [0.5], innov_type, mean, dispersion)


# ------------------------------------------------------------- arguments

class TestArguments:
    @pytest.mark.parametrize(
        "call,name",
        [
            (lambda a: sarima(full_ar_poly=a), "full_ar_poly"),
            (lambda a: sarima(full_ma_poly=a), "full_ma_poly"),
            (lambda a: ets(seasonal_init=a), "seasonal_init"),
            (lambda a: statistical.inar(50, 1, a, 0, 3.0, 1.0, 9), "alpha_arr"),
        ],
    )
    def test_coefficient_arrays_must_be_contiguous_float64(self, call, name):
        with pytest.raises(TypeError, match="not contiguous") as info:
            call(np.arange(8.0)[::2])
        assert info.value.__notes__ == [f"while processing '{name}'"]
        with pytest.raises(TypeError, match="'list' object is not an instance of 'ndarray'"):
            call([0.5])
        ro = np.array([0.5])
        ro.flags.writeable = False
        call(ro)

    # The scalar rules run after conversion and before the arrays are copied,
    # so a bad scalar wins over a non-contiguous coefficient array.
    @pytest.mark.parametrize(
        "call,message",
        [
            (lambda a: sarima(length=0, full_ar_poly=a), "length must be > 0"),
            (lambda a: sarima(d=-1, full_ma_poly=a), "d must be >= 0"),
            (lambda a: ets(seasonal_period=0, seasonal_init=a), "seasonal_period must be > 0"),
            (lambda a: statistical.inar(50, 0, a, 0, 3.0, 1.0, 9), "p must be > 0"),
        ],
    )
    def test_scalar_rules_come_before_the_array_copies(self, call, message):
        with pytest.raises(ValueError, match=f"^{message}$"):
            call(np.arange(8.0)[::2])

    def test_damped_is_a_strict_bool(self):
        with pytest.raises(TypeError) as info:
            ets(damped=1)
        assert str(info.value) == "'int' object is not an instance of 'bool'"
        assert info.value.__notes__ == ["while processing 'damped'"]
        assert ets(damped=np.bool_(True), trend_type=1).tobytes() == ets(damped=True, trend_type=1).tobytes()


# ----------------------------------------------------------------- batch

AR, MA, INIT, ALPHA = np.array([0.5, -0.2]), np.array([0.3]), np.array([1.1, 0.9, 1.2, 0.8]), np.array([0.4, 0.2])

KINDS = [
    (2, [1, 1, 4, 2.0, 0.1, 1.5, 3, 4, 2.0], [AR, MA],
     lambda n, seed: statistical.sarima(n, AR, MA, 1, 1, 4, 2.0, 0.1, 1.5, 3, seed, 4, 2.0)),
    (3, [1, 1, 2, 4, 50.0, 0.5, 0.3, 0.1, 0.2, 0.9, 1, 0.05, 1, 6.0], [INIT],
     lambda n, seed: statistical.ets(n, 1, 1, 2, 4, 50.0, 0.5, INIT, 0.3, 0.1, 0.2, 0.9, True, 0.05,
                                     seed, 1, 6.0)),
    (4, [2, 1, 3.0, 2.0], [ALPHA],
     lambda n, seed: statistical.inar(n, 2, ALPHA, 1, 3.0, 2.0, seed)),
]


def run_batch(gen_type, scalars, arrays, lengths, seeds):
    return batch.generate_batch(gen_type, np.asarray(scalars, dtype=np.float64), list(arrays),
                                np.asarray(lengths, dtype=np.int32), np.asarray(seeds, dtype=np.uint64),
                                np.zeros(3 * len(lengths), dtype=np.uint64), {}, 2)


class TestBatch:
    @pytest.mark.parametrize("gen_type,scalars,arrays,direct", KINDS, ids=["sarima", "ets", "inar"])
    def test_equals_direct_call(self, gen_type, scalars, arrays, direct):
        out = run_batch(gen_type, scalars, arrays, [40, 1, 0], [3, 2**64 - 1, 5])
        assert out[0]["values"].tobytes() == direct(40, 3).tobytes()
        assert out[1]["values"].tobytes() == direct(1, 2**64 - 1).tobytes()
        assert out[2]["values"].size == 0

    def test_inar_order_zero_draws_from_the_first_step(self):
        # Batch only: with p = 0 every step, the first included, is one Poisson
        # draw, so the stream runs two draws ahead of p = 2 with zero thinning.
        p0 = run_batch(4, [0, 0, 4.0, 1.0], [EMPTY], [30], [1])[0]["values"]
        p2 = statistical.inar(30, 2, np.zeros(2), 0, 4.0, 1.0, 1)
        assert p0[:28].tobytes() == p2[2:].tobytes()

    @pytest.mark.parametrize(
        "gen_type,scalars,arrays,message",
        [
            (2, [0, 1, 0, 0, 0, 1, 0, 0, 0], [EMPTY, EMPTY], "sarima: seasonal_period must be > 0 when seasonal_d > 0"),
            (2, [0, 0, 1, 0, 0, 1, -1, 0, 0], [EMPTY, EMPTY],
             "sarima: burn_in + seasonal_period * seasonal_d + d must be >= 0"),
            (2, [-1, 0, 1, 0, 0, 1, 0, 0, 0], [EMPTY, EMPTY], "sarima: d must be >= 0"),
            (3, [0, 0, 0, 0] + [0.0] * 10, [EMPTY], "ets: seasonal_period must be > 0"),
            (3, [0, 0, 1, 3] + [0.0] * 10, [np.ones(2)],
             "ets: seasonal_init must have at least seasonal_period values when given"),
            (4, [-1, 0, 1.0, 1.0], [EMPTY], "inar: p must be >= 0"),
            (4, [2, 0, 1.0, 1.0], [np.ones(1)], "inar: alpha_arr must have at least p values"),
        ],
    )
    def test_layout_errors(self, gen_type, scalars, arrays, message):
        with pytest.raises(ValueError) as info:
            run_batch(gen_type, scalars, arrays, [5], [1])
        assert str(info.value) == message
