"""Moving block bootstrap: decomposition kept, residual resampled in blocks."""

import numpy as np
import pytest

from velmora._lib import augmentation as aug


def series(n, seed=0, period=6):
    rng = np.random.default_rng(seed)
    t = np.arange(n)
    return 10 + 0.1 * t + np.sin(2 * np.pi * t / period) + rng.normal(size=n)


def resampled_residual(x, out, period=None):
    trend, season, _ = aug.classical_decompose(x, period)
    return out - trend - season


@pytest.mark.parametrize("n, period", [(5, None), (12, 6), (31, None)])
def test_full_length_block_rotates_the_residual(n, period):
    x = series(n, n)
    resid = aug.classical_decompose(x, period)[2]
    offsets = set()
    for seed in range(60):
        got = resampled_residual(x, aug.moving_block_bootstrap(x, n, seed, period), period)
        matches = [k for k in range(n) if np.allclose(got, np.roll(resid, -k), rtol=0, atol=1e-12)]
        assert matches, f"seed {seed} is not a rotation"
        offsets.add(matches[0])
        if matches[0] == 0:
            np.testing.assert_allclose(aug.moving_block_bootstrap(x, n, seed, period), x, atol=1e-12)
    assert 0 in offsets or n > 20
    assert len(offsets) > 1


@pytest.mark.parametrize("block", [2, 3, 7, 40])
def test_output_is_trend_plus_season_plus_residual_blocks(block):
    x = series(40, 1)
    resid = aug.classical_decompose(x, 6)[2]
    got = resampled_residual(x, aug.moving_block_bootstrap(x, block, 99, 6), 6)
    # Every value is a residual value, and within a block consecutive ones follow each other.
    idx = [int(np.argmin(np.abs(resid - v))) for v in got]
    np.testing.assert_allclose(got, resid[idx], atol=1e-12)
    steps = np.diff(idx)
    assert np.sum(steps != 1) <= len(x) // block + 1


def test_same_seed_same_output_and_many_matches_single():
    x = series(50, 2)
    seeds = [7, 7, 0, 2**64 - 1, 12345]
    many = aug.moving_block_bootstrap_many(x, 5, seeds, 6)
    assert isinstance(many, list) and len(many) == len(seeds)
    for seed, arr in zip(seeds, many):
        assert arr.dtype == np.float64 and arr.shape == x.shape
        np.testing.assert_array_equal(arr, aug.moving_block_bootstrap(x, 5, seed, 6))
    np.testing.assert_array_equal(many[0], many[1])
    assert not np.array_equal(many[0], many[2])
    assert many[0] is not many[1]
    many[0][:] = 0.0
    assert not np.array_equal(many[0], many[1])


def test_seeds_accept_any_sequence():
    x = series(20)
    want = aug.moving_block_bootstrap_many(x, 4, [3, 9])
    for seeds in [(3, 9), np.array([3, 9], dtype=np.uint64), range(3, 10, 6)]:
        got = aug.moving_block_bootstrap_many(x, 4, seeds)
        for g, w in zip(got, want):
            np.testing.assert_array_equal(g, w)
    assert aug.moving_block_bootstrap_many(x, 4, []) == []


@pytest.mark.parametrize("period", [None, 3])
def test_constant_series_stays_constant(period):
    x = np.full(15, 4.5)
    for arr in aug.moving_block_bootstrap_many(x, 4, [1, 2, 3], period):
        np.testing.assert_array_equal(arr, x)


@pytest.mark.parametrize("fn", ["single", "many"])
@pytest.mark.parametrize(
    "values, block, period, message",
    [
        (np.arange(10.0), 1, None, "block_size must be in [2, len(values)]"),
        (np.arange(10.0), 11, None, "block_size must be in [2, len(values)]"),
        (np.arange(10.0), 0, 5, "block_size must be in [2, len(values)]"),
        (np.arange(10.0), 2**64 - 1, 2**64 - 1, "block_size must be in [2, len(values)]"),
        (np.array([1.0, 2.0]), 2, None, "values must contain at least 3 observations"),
        (np.array([1.0, np.nan, 3.0]), 1, None, "values must contain only finite observations"),
        (np.arange(10.0), 1, 1, "period must be >= 2 when provided"),
    ],
)
def test_errors(fn, values, block, period, message):
    with pytest.raises(ValueError) as info:
        if fn == "single":
            aug.moving_block_bootstrap(values, block, 0, period)
        else:
            # An empty seed list still checks the series and the block size.
            aug.moving_block_bootstrap_many(values, block, [], period)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "seeds, error, note",
    [
        ([1, -1], OverflowError, "seeds"),
        ([2**64], OverflowError, "seeds"),
        ([1.5], TypeError, "seeds"),
        ("12", TypeError, "seeds"),
        (5, TypeError, "seeds"),
    ],
)
def test_seed_conversion_errors(seeds, error, note):
    with pytest.raises(error) as info:
        aug.moving_block_bootstrap_many(series(10), 3, seeds)
    assert f"while processing '{note}'" in info.value.__notes__


@pytest.mark.parametrize("kwargs, note", [({"seed": -1}, "seed"), ({"block_size": -2}, "block_size")])
def test_scalar_conversion_errors(kwargs, note):
    args = {"values": series(10), "block_size": 3, "seed": 1, **kwargs}
    with pytest.raises(OverflowError) as info:
        aug.moving_block_bootstrap(**args)
    assert f"while processing '{note}'" in info.value.__notes__
