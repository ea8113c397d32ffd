"""Classical decomposition, the four basic features and the feature set.

Most value checks compare against a direct NumPy transcription of the
definitions (exact window sums, numpy's rfft), so that index slips, wrong
divisors and swapped NaN rules show up as mismatches.
"""

import math
import re
import threading

import numpy as np
import pytest

from velmora._lib import augmentation as aug

EPS = np.finfo(float).eps
NAN = float("nan")


# ----------------------------------------------------------- reference


def ref_decompose(x, period=None):
    n = len(x)
    seasonal = period is not None and period <= n // 2
    if seasonal:
        window = period if period % 2 else period + 1
    else:
        q = (n // 10) | 1
        window = q if q >= 5 else 3
    half = (window - 1) // 2
    averages = []
    for c in range(half, n - half):
        w = x[c - half : c + half + 1]
        if seasonal and period % 2 == 0:
            averages.append((math.fsum(w) - 0.5 * w[0] - 0.5 * w[-1]) / period)
        else:
            averages.append(math.fsum(w) / window)
    trend = np.array([averages[0]] * half + averages + [averages[-1]] * half)
    season = np.zeros(n)
    if seasonal:
        d = x - trend
        s = np.array([d[j::period].mean() for j in range(period)])
        season = (s - s.mean())[np.arange(n) % period]
    return trend, season, x - trend - season


def ref_basic(x, period=None):
    n = len(x)
    trend, season, resid = ref_decompose(x, period)

    def strength(component):
        v = np.var(component + resid)
        return 0.0 if v <= EPS else float(np.clip(1 - np.var(resid) / v, 0, 1))

    seasonal = period is not None and period <= n // 2 and np.any(season != 0)
    m, var = x.mean(), np.var(x)
    acf1 = 0.0 if var == 0 else (np.sum((x[:-1] - m) * (x[1:] - m)) / n) / var
    entropy = 0.0
    y = x - m
    if n >= 4 and np.var(y) > EPS:
        power = np.abs(np.fft.rfft(y)[1 : n // 2 + 1]) ** 2
        if power.sum() > EPS:
            p = power / power.sum()
            p = p[p > 0]
            entropy = float(np.clip(-(p * np.log(p)).sum() / np.log(n // 2), 0, 1))
    return (entropy, strength(trend), strength(season) if seasonal else 0.0, acf1), resid


def ref_feature_set(x, period=None, window=None):
    n = len(x)
    if n <= 2:
        return [NAN] * 12
    z = np.zeros(n)
    if np.abs(x).max() > 0:
        s = x / np.abs(x).max()
        if np.var(s) != 0:
            z = (s - s.mean()) / np.sqrt(np.var(s))
    basic, resid = ref_basic(z, period)
    long_period = period is not None and period > n // 2
    out = list(basic)
    if long_period:
        out[1] = out[2] = NAN
    mu, den = z.mean(), np.sum((z - z.mean()) ** 2)

    def r(k):
        if k >= n:
            return NAN
        return 0.0 if den <= EPS else np.sum((z[k:] - mu) * (z[: n - k] - mu)) / den

    d = np.diff(z)
    dden = np.sum((d - d.mean()) ** 2)
    out.append(sum(r(k) ** 2 for k in range(1, 11)) if n >= 11 else NAN)
    out.append(0.0 if dden <= EPS else np.sum((d[:-1] - d.mean()) * (d[1:] - d.mean())) / dden)
    out.append(r(period) if period is not None else 0.0)
    if long_period:
        out.append(NAN)
    else:
        e = resid - resid.mean()
        loo = np.maximum((np.sum(e * e) - (n / (n - 1)) * e * e) / (n - 1), 0)
        out.append(np.var(loo))
    w = window or period or 10
    if w <= n // 2:
        blocks = z[: (n // w) * w].reshape(-1, w)
        out.append(np.var(blocks.var(axis=1)))
        rolling = np.lib.stride_tricks.sliding_window_view(z, w)
        means, varis = rolling.mean(axis=1), np.maximum(rolling.var(axis=1), 0)
        out.append(np.abs(means[:-w] - means[w:]).max())
        out.append(np.abs(varis[:-w] - varis[w:]).max())
    else:
        out += [NAN] * 3
    below = z <= np.median(z)
    out.append(float(np.sum(below[:-1] != below[1:])))
    return out


def series(n, seed, period=None):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    x = 0.05 * t + rng.normal(size=n)
    if period:
        x += 2.0 * np.sin(2 * np.pi * t / period)
    return x


CASES = [
    # n, period, window_size
    (3, None, None),
    (7, 3, None),
    (8, 4, None),
    (23, 12, None),
    (50, None, None),
    (50, 7, None),
    (64, 12, None),
    (101, 4, 5),
    (30, 20, None),
    (30, 2**64 - 1, None),
    (20, None, 3),
    (400, 24, 30),
]


# ------------------------------------------------------- decomposition


@pytest.mark.parametrize("n, period, _", CASES)
def test_decomposition_matches_reference(n, period, _):
    x = series(n, n, period)
    got = aug.classical_decompose(x, period)
    want = ref_decompose(x, period)
    for g, w in zip(got, want):
        assert g.dtype == np.float64 and g.shape == (n,)
        np.testing.assert_allclose(g, w, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(got[0] + got[1] + got[2], x, rtol=0, atol=1e-12)


@pytest.mark.parametrize(
    "n, period, window, divisor, half_ends",
    [
        (3, None, 3, 3, False),
        (39, None, 3, 3, False),
        (40, None, 5, 5, False),
        (100, None, 11, 11, False),
        (8, 4, 5, 4, True),
        (14, 7, 7, 7, False),
        (23, 12, 3, 3, False),  # 12 > 23 // 2: default window, no seasonal part
    ],
)
def test_trend_window(n, period, window, divisor, half_ends):
    x = np.random.default_rng(n).normal(size=n) ** 3
    trend, season, _ = aug.classical_decompose(x, period)
    e = (window - 1) // 2
    for c in (e, n - 1 - e):
        w = x[c - e : c + e + 1]
        total = math.fsum(w) - (0.5 * w[0] + 0.5 * w[-1] if half_ends else 0.0)
        assert trend[c] == pytest.approx(total / divisor, rel=1e-13, abs=1e-13)
    assert np.all(trend[:e] == trend[e]) and np.all(trend[n - e :] == trend[n - 1 - e])
    if period is not None and period <= n // 2:
        assert abs(season[:period].sum()) < 1e-12
        np.testing.assert_array_equal(season, np.tile(season[:period], n // period + 1)[:n])
    else:
        assert np.all(season == 0.0)


def test_sliding_average_is_compensated():
    # An uncompensated running sum drifts by ~50 ulp over this many steps.
    n = 100_000
    x = 1e6 * np.random.default_rng(5).random(n)
    window = (n // 10) | 1
    e = (window - 1) // 2
    trend = aug.classical_decompose(x)[0]
    centres = np.random.default_rng(6).integers(e, n - e, 300)
    exact = np.array([math.fsum(x[c - e : c + e + 1]) / window for c in centres])
    assert np.abs(trend[centres] - exact).max() < 5e-10


@pytest.mark.parametrize("period", [None, 2, 5])
def test_constant_series(period):
    x = np.full(12, 3.25)
    trend, season, resid = aug.classical_decompose(x, period)
    assert np.all(trend == 3.25) and np.all(season == 0.0) and np.all(resid == 0.0)
    assert aug.compute_features(x, period) == (0.0, 0.0, 0.0, 0.0)


# ------------------------------------------------------- basic features


@pytest.mark.parametrize("n, period, _", CASES)
def test_basic_features_match_reference(n, period, _):
    x = series(n, 100 + n, period)
    got = aug.compute_features(x, period)
    assert isinstance(got, tuple) and all(type(v) is float for v in got)
    want, _ = ref_basic(x, period)
    np.testing.assert_allclose(got, want, rtol=1e-10, atol=1e-12)


def test_basic_feature_landmarks():
    t = np.arange(64)
    assert aug.compute_features(np.sin(2 * np.pi * t / 8))[0] < 1e-12
    noise = np.random.default_rng(1).normal(size=512)
    assert aug.compute_features(noise)[0] > 0.8
    assert aug.compute_features(np.array([5.0, -2.0, 9.0]))[0] == 0.0
    assert aug.compute_features(0.5 * np.arange(100.0) - 3)[1] > 0.99
    seasonal = np.sin(2 * np.pi * np.arange(96) / 12) + 0.01 * noise[:96]
    assert aug.compute_features(seasonal, 12)[2] > 0.99
    assert aug.compute_features(seasonal[:23], 12)[2] == 0.0


@pytest.mark.parametrize("n", [4, 5, 6, 7, 97, 128, 210, 1000])
def test_spectral_entropy_fft_lengths(n):
    # Odd, even and multiple-of-4 lengths take different transform paths.
    x = series(n, n)
    want, _ = ref_basic(x)
    assert aug.compute_features(x)[0] == pytest.approx(want[0], rel=1e-10, abs=1e-12)


def test_features_concurrent_threads_match_serial():
    # More distinct lengths than cached plans, from several threads at once.
    inputs = [series(n, n) for n in range(20, 60)] * 3
    expected = [aug.compute_features(x) for x in inputs]
    results = [None] * len(inputs)

    def work(offset):
        for i in range(offset, len(inputs), 6):
            results[i] = aug.compute_features(inputs[i])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert results == expected


BAD_SERIES = [
    (np.array([1.0, 2.0]), None, "values must contain at least 3 observations"),
    (np.array([NAN, 2.0]), 1, "values must contain at least 3 observations"),
    (np.array([1.0, NAN, 2.0]), 1, "values must contain only finite observations"),
    (np.array([1.0, np.inf, 2.0]), None, "values must contain only finite observations"),
    (np.arange(10.0), 1, "period must be >= 2 when provided"),
    (np.arange(10.0), 0, "period must be >= 2 when provided"),
]


@pytest.mark.parametrize("fn", [aug.classical_decompose, aug.compute_features])
@pytest.mark.parametrize("x, period, message", BAD_SERIES)
def test_decomposition_errors(fn, x, period, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        fn(x, period)


@pytest.mark.parametrize("fn", [aug.classical_decompose, aug.compute_features])
def test_argument_errors(fn):
    with pytest.raises(OverflowError) as info:
        fn(np.arange(10.0), -1)
    assert "while processing 'period'" in info.value.__notes__
    with pytest.raises(TypeError, match="ndarray"):
        fn([1.0, 2.0, 3.0])
    with pytest.raises(TypeError, match="not contiguous"):
        fn(np.arange(20.0)[::2])


def test_result_arrays_are_fresh_and_writeable():
    x = np.arange(10.0)
    x.flags.writeable = False
    parts = aug.classical_decompose(x, 2)
    assert all(p.flags.writeable for p in parts)
    parts[0][:] = 0.0
    assert np.all(x == np.arange(10.0))


# ---------------------------------------------------------- feature set


@pytest.mark.parametrize("n, period, window", CASES)
def test_feature_set_matches_reference(n, period, window):
    x = series(n, 200 + n, period)
    got = aug.compute_feature_set(x, period, window)
    assert isinstance(got, list) and len(got) == 12 and all(type(v) is float for v in got)
    np.testing.assert_allclose(got, ref_feature_set(x, period, window), rtol=1e-9, atol=1e-12)


def nan_positions(values):
    return {i for i, v in enumerate(values) if math.isnan(v)}


@pytest.mark.parametrize(
    "n, period, window, nans",
    [
        (1, None, None, set(range(12))),
        (2, 5, None, set(range(12))),
        (10, None, None, {4, 8, 9, 10}),  # acf10 needs 11 values; window 10 > 5
        (11, None, None, {8, 9, 10}),
        (19, None, None, {8, 9, 10}),
        (20, None, None, set()),
        (20, 12, None, {1, 2, 7, 8, 9, 10}),
        (20, 12, 4, {1, 2, 7}),
        (12, 12, None, {1, 2, 6, 7, 8, 9, 10}),  # r_12 undefined for 12 values
        (30, 2**64 - 1, None, {1, 2, 6, 7, 8, 9, 10}),
        (30, None, 2**64 - 1, {8, 9, 10}),
    ],
)
def test_feature_set_nan_rules(n, period, window, nans):
    got = aug.compute_feature_set(series(n, n), period, window)
    assert nan_positions(got) == nans


def test_feature_set_constant_series_is_zero():
    assert aug.compute_feature_set(np.full(24, -7.5)) == [0.0] * 12
    assert aug.compute_feature_set(np.zeros(24), 4) == [0.0] * 12


@pytest.mark.parametrize("scale, shift", [(3.0, 0.0), (1e-6, 0.0), (1.0, 250.0), (1e5, -4e5)])
def test_feature_set_scale_and_shift_invariant(scale, shift):
    x = series(120, 3, 12)
    base = aug.compute_feature_set(x, 12)
    np.testing.assert_allclose(aug.compute_feature_set(scale * x + shift, 12), base, rtol=1e-6, atol=1e-9)


@pytest.mark.parametrize(
    "x, period, window, message",
    [
        (np.array([]), None, None, "values must be non-empty and finite"),
        (np.array([1.0, NAN]), None, None, "values must be non-empty and finite"),
        (np.array([np.inf]), 1, None, "values must be non-empty and finite"),
        (np.arange(30.0), 1, 1, "period must be >= 2 when provided"),
        (np.arange(30.0), None, 1, "window_size must be >= 2 when provided"),
        (np.array([1.0]), None, 0, "window_size must be >= 2 when provided"),
    ],
)
def test_feature_set_errors(x, period, window, message):
    with pytest.raises(ValueError, match=f"^{message}$"):
        aug.compute_feature_set(x, period, window)


# ---------------------------------------------------------------- batch


def panel(lengths, seed=0):
    parts = [series(n, seed + i, 7) for i, n in enumerate(lengths)]
    offsets = np.concatenate([[0], np.cumsum(lengths)]).astype(np.int64)
    return np.concatenate(parts), offsets, parts


@pytest.mark.parametrize("n_workers", [0, 1, 3, 8])
@pytest.mark.parametrize("period, window", [(None, None), (7, None), (None, 4)])
def test_batch_equals_single(n_workers, period, window):
    lengths = [40, 1, 2, 13, 100, 40, 7, 300, 3, 25, 60, 11]
    values, offsets, parts = panel(lengths)
    got = aug.compute_feature_set_batch(values, offsets, period, window, n_workers)
    assert got.dtype == np.float64 and got.shape == (12 * len(lengths),)
    want = np.array([aug.compute_feature_set(p, period, window) for p in parts]).ravel()
    np.testing.assert_array_equal(got, want)


def test_batch_whole_array():
    x = series(7, 1)
    got = aug.compute_feature_set_batch(x, np.array([0, 7], dtype=np.int64))
    np.testing.assert_array_equal(got, aug.compute_feature_set(x))


@pytest.mark.parametrize(
    "offsets, message",
    [
        ([0, 3, 3, 7], "offsets must increase strictly from 0 to len(values)"),
        ([1, 7], "offsets must increase strictly from 0 to len(values)"),
        ([0, 6], "offsets must increase strictly from 0 to len(values)"),
        ([0, 8], "offsets must increase strictly from 0 to len(values)"),
        ([0, 5, 4, 7], "offsets must increase strictly from 0 to len(values)"),
        ([0], "offsets must increase strictly from 0 to len(values)"),
        ([], "offsets must increase strictly from 0 to len(values)"),
        ([0, -2, 7], "offsets must be non-negative"),
        ([1, 7, -1], "offsets must be non-negative"),
    ],
)
def test_batch_offsets_validation(offsets, message):
    with pytest.raises(ValueError, match=f"^{re.escape(message)}$"):
        aug.compute_feature_set_batch(np.arange(7.0), np.array(offsets, dtype=np.int64))


def test_batch_errors():
    values, offsets, _ = panel([30, 30, 30])
    values[45] = NAN
    with pytest.raises(ValueError, match="^values must be non-empty and finite$"):
        aug.compute_feature_set_batch(values, offsets, None, None, 2)
    with pytest.raises(ValueError, match="^window_size must be >= 2 when provided$"):
        aug.compute_feature_set_batch(np.arange(6.0), np.array([0, 6]), None, 1)
    with pytest.raises(TypeError) as info:
        aug.compute_feature_set_batch(np.arange(6.0), np.array([0, 6], dtype=np.int32))
    assert "while processing 'offsets'" in info.value.__notes__
    with pytest.raises(ValueError, match="worker thread pool"):
        aug.compute_feature_set_batch(np.arange(6.0), np.array([0, 6]), None, None, 2**40)


def test_signatures_and_docstrings():
    assert aug.compute_feature_set_batch.__doc__.splitlines()[-1] == (
        "Native feature rows for a flat panel in one call; returns n_series * 12 values."
    )
    assert aug.compute_feature_set_batch.__text_signature__ == (
        "(values, offsets, period=None, window_size=None, n_workers=0)"
    )
    assert aug.compute_features.__doc__ is None
