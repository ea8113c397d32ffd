"""The batch-only compositional generators: MAR (30), TCM (29) and TSI (28).

They have no function of their own, so everything goes through
generate_batch. Exact draw sequences are pinned by the native tests; these
cover the flat layouts, the messages, the fallbacks as seen from Python and
reproducibility across calls and worker counts.
"""

import math

import numpy as np
import pytest

from velmora import InternalAbort
from velmora._lib import batch

MAR, TCM, TSI = 30, 29, 28


def generate(gen_type, scalars, arrays=(), lengths=(64,), seeds=(1,), n_workers=0):
    lengths = np.asarray(lengths, dtype=np.int32)
    result = batch.generate_batch(
        gen_type,
        np.asarray(scalars, dtype=np.float64),
        [np.asarray(a, dtype=np.float64) for a in arrays],
        lengths,
        np.asarray(seeds, dtype=np.uint64),
        np.zeros(3 * len(lengths), dtype=np.uint64),
        {},
        n_workers,
    )
    return [d["values"] for d in result]


def one(gen_type, scalars, arrays=(), length=64, seed=1):
    return generate(gen_type, scalars, arrays, (length,), (seed,))[0]


def pop_std(x):
    return float(np.sqrt(np.mean((x - x.mean()) ** 2)))


# ----------------------------------------------------------------- MAR

def mar(**kw):
    p = dict(max_components=3, max_ar_order=2, seasonal_period=0, weight_concentration=1.0,
             intercept_std=0.5, sigma_min=0.5, sigma_max=1.5, burn_in=50, standardize=0,
             fixed_mode=0, innov_dist=0, innov_param=0.0)
    p.update(kw)
    return list(p.values())


def fixed(weights=(1.0,), orders=(1,), coefs=(0.5,), intercepts=(0.0,), sigmas=(1.0,)):
    return [weights, orders, coefs, intercepts, sigmas]


@pytest.mark.parametrize("scalars, message", [
    (mar()[:11], "mar: expected >= 12 scalar params, got 11"),
    (mar() + [math.nan], "mar: scalar params must be finite"),
    (mar(innov_param=math.inf), "mar: scalar params must be finite"),
    (mar(max_components=0.5), "mar: invalid configuration"),
    (mar(max_components=1e6 + 1), "mar: invalid configuration"),
    (mar(max_ar_order=0.0), "mar: invalid configuration"),
    (mar(seasonal_period=-1.0), "mar: invalid configuration"),
    (mar(seasonal_period=1e9 + 1), "mar: invalid configuration"),
    (mar(weight_concentration=0.0), "mar: invalid configuration"),
    (mar(intercept_std=-0.1), "mar: invalid configuration"),
    (mar(sigma_min=0.0, sigma_max=1.0), "mar: invalid configuration"),
    (mar(sigma_min=2.0, sigma_max=1.0), "mar: invalid configuration"),
    (mar(burn_in=-1.0), "mar: invalid configuration"),
    (mar(burn_in=1e9 + 1), "mar: invalid configuration"),
])
def test_mar_rejects_scalars(scalars, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        one(MAR, scalars)


@pytest.mark.parametrize("arrays, message", [
    (fixed()[:4], "mar: expected >= 5 array params in fixed mode, got 4"),
    (fixed(weights=(), orders=(), coefs=(), intercepts=(), sigmas=()),
     "mar: inconsistent fixed component counts"),
    (fixed(weights=(0.5, 0.5), orders=(1, 1), coefs=(0.1, 0.2), intercepts=(0.0,), sigmas=(1, 1)),
     "mar: inconsistent fixed component counts"),
    (fixed(weights=(0.5, 0.5), orders=(2, 1), coefs=(0.1, 0.2, 0.3, 0.4), intercepts=(0, 0),
           sigmas=(1, 1)), "mar: unused fixed AR coefficients"),
    (fixed(weights=(0.5, 0.5), orders=(2, 1.5), coefs=(0.1, 0.2, 0.3), intercepts=(0, 0),
           sigmas=(1, 1)), "mar: invalid fixed AR coefficient layout"),
    (fixed(weights=(0.5, 0.5), orders=(2, 0), coefs=(0.1, 0.2), intercepts=(0, 0),
           sigmas=(1, 1)), "mar: invalid fixed AR coefficient layout"),
    (fixed(orders=(-1,), coefs=(0.1,)), "mar: invalid fixed AR coefficient layout"),
    (fixed(orders=(math.nan,), coefs=(0.1,)), "mar: invalid fixed AR coefficient layout"),
    (fixed(orders=(2,), coefs=(0.1,)), "mar: invalid fixed AR coefficient layout"),
    (fixed(orders=(1e20,), coefs=(0.1,)), "mar: invalid fixed AR coefficient layout"),
    (fixed(weights=(0.5, 0.5), orders=(1, math.inf), coefs=(0.1, 0.2), intercepts=(0, 0),
           sigmas=(1, 1)), "mar: fixed AR coefficient offset overflow"),
])
def test_mar_rejects_fixed_layouts(arrays, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        one(MAR, mar(fixed_mode=1), arrays)


def test_mar_huge_scale_fails_in_fixed_mode_and_falls_back_in_random_mode():
    with pytest.raises(ValueError, match="^mar: fixed configuration produced no finite, bounded, "
                                         "non-constant series in 8 attempts$"):
        one(MAR, mar(fixed_mode=1), fixed(sigmas=(1e9,)), length=100)
    x = one(MAR, mar(sigma_min=1e9, sigma_max=1e9), length=4000)
    # Every attempt exceeds 1e8: the fallback is plain standard normal noise.
    assert abs(x.mean()) < 0.1 and abs(x.std() - 1.0) < 0.05 and np.abs(x).max() < 6


def test_mar_constant_series_is_rejected_unless_single_value():
    constant = fixed(coefs=(0.0,), intercepts=(5.0,), sigmas=(0.0,))
    with pytest.raises(ValueError, match="in 8 attempts$"):
        one(MAR, mar(fixed_mode=1), constant, length=20)
    # One value has no spread test and is never standardised.
    for standardize in (0, 1):
        assert one(MAR, mar(fixed_mode=1, standardize=standardize), constant, length=1).tolist() == [5.0]


@pytest.mark.parametrize("scalars, arrays", [
    (mar(standardize=1), []),
    (mar(standardize=1, seasonal_period=12, max_ar_order=3, innov_dist=1, innov_param=4.0), []),
    (mar(standardize=1, fixed_mode=1), fixed(weights=(0.6, 0.4), orders=(1, 2),
                                             coefs=(0.9, 0.3, -0.2), intercepts=(10.0, -3.0),
                                             sigmas=(2.0, 0.5))),
])
def test_mar_standardised_output(scalars, arrays):
    for x in generate(MAR, scalars, arrays, lengths=(2, 50, 500), seeds=(3, 4, 5)):
        assert abs(x.mean()) < 1e-12
        assert abs(pop_std(x) - 1.0) < 1e-12


def test_mar_fixed_ar2_follows_its_recursion_exactly():
    # Zero innovation scale: every value after the first two is the AR sum,
    # lag 1 first, plus the intercept.
    arrays = fixed(orders=(2,), coefs=(0.5, -0.3), intercepts=(0.25,), sigmas=(0.0,))
    x = one(MAR, mar(fixed_mode=1, burn_in=0), arrays, length=30)
    for t in range(2, len(x)):
        assert x[t] == (0.0 + 0.5 * x[t - 1] + -0.3 * x[t - 2]) + 0.25 + 0.0


def test_mar_weights_are_read_as_a_cumulative_distribution():
    # Weights (0.3, 0.3): u >= 0.3 always selects the second component.
    arrays = fixed(weights=(0.3, 0.3), orders=(1, 1), coefs=(0.0, 0.0), intercepts=(0.0, 100.0),
                   sigmas=(0.001, 0.001))
    x = one(MAR, mar(fixed_mode=1), arrays, length=20000)
    assert abs(np.mean(x > 50) - 0.7) < 0.02


def test_mar_ignores_extra_finite_scalars_and_arrays_in_random_mode():
    base = one(MAR, mar(seasonal_period=4), seed=9)
    assert np.array_equal(one(MAR, mar(seasonal_period=4) + [123.0], seed=9), base)
    assert np.array_equal(one(MAR, mar(seasonal_period=4), [[1.0, 2.0]], seed=9), base)


# ----------------------------------------------------------------- TCM

def tcm(**kw):
    p = dict(min_nodes=2, max_nodes=4, min_lag=1, max_lag=3, edge_prob_min=0.2, edge_prob_max=0.6,
             weight_min=0.2, weight_max=1.0, radius_scale=1.0, saturation=3.0,
             noise_scale_min=0.5, noise_scale_max=1.5, modulation_prob=0.3)
    p.update(kw)
    return list(p.values())


ALL_EDGES = [0, 1, 2, 3, 4]
ALL_NOISE = [0, 1, 2, 3, 4]


def test_tcm_without_effective_edges_is_squashed_noise():
    saturation = 0.8
    for x in generate(TCM, tcm(saturation=saturation), [[7], [0]], lengths=(300,) * 4,
                      seeds=(1, 2, 3, 4)):
        assert np.all(np.abs(x) < saturation) and pop_std(x) > 0.1


def test_tcm_zero_saturation_falls_back_to_ar1():
    x = one(TCM, tcm(saturation=0.0), [ALL_EDGES, ALL_NOISE], length=20000)
    lag1 = np.corrcoef(x[:-1], x[1:])[0, 1]
    assert abs(lag1 - 0.7) < 0.03
    assert abs(x.var() - 1 / (1 - 0.49)) < 0.15


@pytest.mark.parametrize("length", [0, 1])
def test_tcm_tiny_lengths(length):
    x = one(TCM, tcm(), [ALL_EDGES, ALL_NOISE], length=length)
    assert x.shape == (length,) and np.all(np.isfinite(x))


@pytest.mark.parametrize("arrays, message", [
    ([[], [0]], "tcm: edge kind pool is empty"),
    ([[0], []], "tcm: noise type pool is empty"),
])
def test_tcm_empty_pools_abort(arrays, message):
    with pytest.raises(InternalAbort, match=f"^{message}$"):
        one(TCM, tcm(), arrays)
    assert one(TCM, tcm(), arrays, length=0).shape == (0,)


def test_tcm_model_too_large_for_memory():
    with pytest.raises(MemoryError):
        one(TCM, tcm(min_nodes=1e5, max_nodes=1e5, min_lag=2e9, max_lag=2e9), [ALL_EDGES, ALL_NOISE])


# ----------------------------------------------------------------- TSI

def tsi(**kw):
    p = dict(trend_magnitude_min=1.0, trend_magnitude_max=5.0, growth_rate_min=-1.0,
             growth_rate_max=2.0, knots_min=1, knots_max=4, level_min=-5.0, level_max=5.0,
             seasonal_count_min=0, seasonal_count_max=3, seasonal_amplitude_min=0.5,
             seasonal_amplitude_max=2.0, amplitude_modulation_prob=0.3, harmonic_prob=0.5,
             noise_ratio_min=0.05, noise_ratio_max=0.3, ar_coef_min=0.3, ar_coef_max=0.9,
             t_df_min=3.0, t_df_max=10.0, multiplicative_prob=0.3, scale_min=0.5, scale_max=2.0)
    p.update(kw)
    return list(p.values())


ALL_TRENDS = [0, 1, 2, 3, 4, 5]
PERIODS = [7.0, 12.0, 24.0]
ALL_IRREGULAR = [0, 1, 2, 3, 4]


def test_tsi_flat_trend_is_level_plus_noise():
    level, ratio, scale = 3.0, 0.2, 1.5
    s = tsi(level_min=level, level_max=level, seasonal_count_max=0, noise_ratio_min=ratio,
            noise_ratio_max=ratio, scale_min=scale, scale_max=scale)
    x = one(TSI, s, [[0], PERIODS, [0]], length=20000)
    assert abs(x.mean() - level * scale) < 0.01
    assert abs(x.std() - ratio * scale) < 0.01


def test_tsi_zero_growth_rate_falls_back_to_white_noise():
    s = tsi(growth_rate_min=0.0, growth_rate_max=0.0, level_min=50.0, level_max=50.0)
    x = one(TSI, s, [[2], PERIODS, ALL_IRREGULAR], length=5000)
    assert abs(x.mean()) < 0.1 and abs(x.std() - 1.0) < 0.05


@pytest.mark.parametrize("trend", ALL_TRENDS)
@pytest.mark.parametrize("irregular", ALL_IRREGULAR)
def test_tsi_every_trend_and_irregular_kind(trend, irregular):
    for x in generate(TSI, tsi(seasonal_count_min=1), [[trend], PERIODS, [irregular]],
                      lengths=(1, 2, 200), seeds=(1, 2, 3)):
        assert np.all(np.isfinite(x)) and np.all(np.abs(x) < 1e8)


@pytest.mark.parametrize("arrays, message", [
    ([[], [], []], "tsi: trend type pool is empty"),
    ([[1], [], []], "tsi: seasonal period pool is empty"),
    ([[1], [12], []], "tsi: irregular type pool is empty"),
])
def test_tsi_empty_pools_abort_in_order(arrays, message):
    with pytest.raises(InternalAbort, match=f"^{message}$"):
        one(TSI, tsi(), arrays)
    assert one(TSI, tsi(), arrays, length=0).shape == (0,)


# ----------------------------------------------------------- all kinds

KINDS = {
    "mar": (MAR, mar(seasonal_period=12, max_ar_order=3), []),
    "mar_fixed": (MAR, mar(fixed_mode=1), fixed(weights=(0.5, 0.5), orders=(1, 2),
                                                coefs=(0.5, 0.2, 0.1), intercepts=(0, 1),
                                                sigmas=(1, 2))),
    "tcm": (TCM, tcm(), [ALL_EDGES, ALL_NOISE]),
    "tsi": (TSI, tsi(), [ALL_TRENDS, PERIODS, ALL_IRREGULAR]),
}


@pytest.mark.parametrize("name", KINDS)
def test_reproducible_across_calls_and_workers(name):
    gen_type, scalars, arrays = KINDS[name]
    lengths, seeds = (1, 17, 256, 256, 0, 64), (5, 6, 7, 7, 8, 2**64 - 1)
    runs = [generate(gen_type, scalars, arrays, lengths, seeds, n_workers) for n_workers in (0, 1, 3, 0)]
    for run in runs[1:]:
        assert all(np.array_equal(a, b) for a, b in zip(runs[0], run))
    first = runs[0]
    assert [len(x) for x in first] == list(lengths)
    assert np.array_equal(first[2], first[3]) and not np.array_equal(first[1], first[2][:17])


@pytest.mark.parametrize("gen_type, scalars, arrays, message", [
    (TSI, tsi()[:22], [[1], [12], [0]], "tsi: expected >= 23 scalar params, got 22"),
    (TSI, tsi(), [[1], [12]], "tsi: expected >= 3 array params, got 2"),
    (TCM, tcm()[:12], [[0], [0]], "tcm: expected >= 13 scalar params, got 12"),
    (TCM, tcm(), [[0]], "tcm: expected >= 2 array params, got 1"),
])
def test_registry_counts(gen_type, scalars, arrays, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        one(gen_type, scalars, arrays)
