"""MAR feature scoring: dimensions, per-candidate failure, determinism."""

import numpy as np
import pytest

from velmora._lib import augmentation as aug
from velmora._lib import batch

MAR = [3, 3, 12, 1.0, 0.5, 0.5, 1.5, 100, 1, 0, 0, 0.0]
OTHER = [2, 2, 7, 1.0, 0.3, 0.4, 1.2, 50, 0, 0, 0, 0.0]
MESSAGE = "invalid MAR feature batch dimensions or lengths"


def score(scalars, lengths=(64, 100), seeds=None, arrays=None, **kw):
    if seeds is None:
        seeds = [[10 * i + j for j in range(len(lengths))] for i in range(len(scalars))]
    if arrays is None:
        arrays = [[] for _ in scalars]
    return aug.mar_features_batch(scalars, arrays, list(lengths), seeds, **kw)


def test_scores_are_basic_features_of_the_batch_draws():
    (result,) = score([MAR], lengths=(64, 100), seeds=[[5, 6]], period=12)
    assert len(result) == 2 and all(len(s) == 4 and all(type(v) is float for v in s) for s in result)
    draws = batch.generate_batch(30, np.array(MAR), [], np.array([64, 100], dtype=np.int32),
                                 np.array([5, 6], dtype=np.uint64), np.zeros(6, dtype=np.uint64), {})
    for scores, draw in zip(result, draws):
        assert scores == list(aug.compute_features(draw["values"], period=12))


@pytest.mark.parametrize(
    "scalars, arrays, lengths, seeds",
    [
        ([MAR], [[]], [], [[]]),
        ([MAR], [[]], [2], [[1]]),
        ([MAR], [[]], [1_000_001], [[1]]),
        ([MAR], [[]], [64, 64], [[1]]),
        ([MAR, MAR], [[]], [64], [[1], [2]]),
        ([MAR], [[], []], [64], [[1]]),
        ([MAR], [[]], [64], [[1], [2]]),
    ],
)
def test_dimension_errors(scalars, arrays, lengths, seeds):
    with pytest.raises(ValueError) as info:
        aug.mar_features_batch(scalars, arrays, lengths, seeds)
    assert str(info.value) == MESSAGE


def test_bounds_of_lengths_accepted_and_empty_batch():
    assert aug.mar_features_batch([], [], [3, 1_000_000], []) == []
    (result,) = score([MAR], lengths=(3,), seeds=[[1]])
    assert result is None or len(result) == 1


def test_failed_candidates_are_none():
    out = score([MAR, MAR[:11], OTHER], period=12)
    assert out[1] is None and out[0] is not None and out[2] is not None


FIXED_MODE = MAR[:9] + [1, 0, 0.0]
FIXED = [[0.6, 0.4], [1, 2], [0.5, 0.3, -0.2], [0.0, 1.0], [1.0, 0.5]]


@pytest.mark.parametrize(
    "scalars, arrays, refused",
    [
        (MAR + [float("nan")], [], True),  # an extra scalar is not finite
        ([0.5] + MAR[1:], [], True),  # max_components out of range
        ([0.5] + FIXED_MODE[1:], FIXED[:4], True),  # the range check comes first
        (FIXED_MODE, FIXED[:4], True),  # fixed mode needs five arrays
        (FIXED_MODE, [FIXED[0], [1, 1], *FIXED[2:]], True),  # a coefficient left over
        (FIXED_MODE, FIXED, False),
        (MAR + [7.0], [[1.0]], False),  # extras ignored in random mode
    ],
)
def test_candidates_fail_exactly_where_the_batch_kind_refuses(scalars, arrays, refused):
    (result,) = score([scalars], lengths=(64,), seeds=[[5]], arrays=[arrays], period=12)
    call = lambda: batch.generate_batch(30, np.array(scalars, dtype=np.float64),  # noqa: E731
                                        [np.array(a, dtype=np.float64) for a in arrays],
                                        np.array([64], dtype=np.int32), np.array([5], dtype=np.uint64),
                                        np.zeros(3, dtype=np.uint64), {})
    if refused:
        assert result is None
        with pytest.raises(ValueError, match="^mar: "):
            call()
    else:
        assert result == [list(aug.compute_features(call()[0]["values"], period=12))]


def test_period_one_fails_every_draw():
    assert score([MAR, OTHER], period=1) == [None, None]


def test_independent_of_workers_and_equal_candidates_agree():
    scalars = [MAR, OTHER, MAR, OTHER, MAR]
    seeds = [[1, 2], [3, 4], [1, 2], [5, 6], [7, 8]]
    results = [score(scalars, seeds=seeds, period=12, n_workers=w) for w in (0, 1, 8)]
    assert results[0] == results[1] == results[2]
    assert results[0][0] == results[0][2]


@pytest.mark.parametrize(
    "kwargs, note",
    [
        (dict(scalars="abc"), "scalars"),
        (dict(scalars=[["x"]]), "scalars"),
        (dict(arrays=[["abc"]]), "arrays"),
        (dict(lengths=[-1]), "lengths"),
        (dict(seeds=[[1.5, 2]]), "seeds"),
    ],
)
def test_argument_errors_name_the_argument(kwargs, note):
    args = dict(scalars=[MAR], arrays=[[]], lengths=[64, 100], seeds=[[1, 2]])
    args.update(kwargs)
    with pytest.raises((TypeError, OverflowError)) as info:
        aug.mar_features_batch(**args)
    assert info.value.__notes__ == [f"while processing '{note}'"]
