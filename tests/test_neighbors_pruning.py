"""Pruned neighbour searches against the full enumeration and brute force.

The pruning may only change how much work is done: every list, distance bit,
tie order and error must be those of computing every pair.
"""

import math

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import velmora
from velmora import _neighbors as nb
from velmora._lib import augmentation as aug
from velmora.neighbors import knn

MSG_WINDOW = "window_fraction must satisfy 0 < value <= 1"
MSG_K = "n_neighbors must be >= 1"
MSG_EMPTY = "DTW inputs must be non-empty one-dimensional arrays"
MSG_FINITE = "DTW inputs must be finite"
MSG_INFEASIBLE = "DTW alignment is infeasible for the requested band"


def band_of(n, m, window_fraction):
    w = math.ceil(max(n, m) * window_fraction)
    return max(w, abs(n - m) + 1)


def walks(rng, count, length):
    return [rng.standard_normal(length).cumsum() for _ in range(count)]


def collection(kind, rng):
    """Inputs that stress the bounds: ties, duplicates, mixed lengths, tiny series."""
    if kind == "random walks":
        return walks(rng, 150, 40)
    if kind == "exact ties":
        # Few small-integer shapes: many equal distances, decided by index.
        shapes = [rng.integers(0, 3, 24).astype(float) for _ in range(6)]
        return [shapes[int(i)].copy() for i in rng.integers(0, 6, 120)]
    if kind == "duplicates and near duplicates":
        base = walks(rng, 20, 30)
        out = []
        for i in rng.integers(0, 20, 120):
            x = base[int(i)].copy()
            if rng.random() < 0.3:
                x[int(rng.integers(0, 30))] += 1e-12
            out.append(x)
        return out
    if kind == "different lengths":
        return [rng.standard_normal(int(n)).cumsum() for n in rng.integers(1, 40, 130)]
    if kind == "single points":
        return [np.array([float(v)]) for v in rng.integers(-3, 4, 100)]
    if kind == "constant offsets":
        # Shifted copies of one walk: LB_Kim is tight, ties in the bound.
        x = rng.standard_normal(25).cumsum()
        return [x + float(c) for c in rng.integers(-20, 20, 120)]
    raise AssertionError(kind)


KINDS = ["random walks", "exact ties", "duplicates and near duplicates", "different lengths",
         "single points", "constant offsets"]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("window_fraction, k", [(0.1, 1), (1e-9, 3), (1.0, 1), (0.3, 10)])
def test_all_pairs_pruned_equals_full_enumeration(kind, window_fraction, k):
    # 120+ series give 7,000+ pairs: several batches, so later batches run
    # against full heaps and the bounds are really used.
    series = collection(kind, np.random.default_rng(len(kind)))
    full = nb._all_pairs(series, window_fraction, k, prune=False)
    assert aug.nearest_dtw_neighbors(series, window_fraction, k) == full
    for workers in (1, 2, 7):
        got, (pairs, skipped, abandoned) = nb._all_pairs(
            series, window_fraction, k, n_workers=workers, stats=True)
        assert got == full
        assert pairs == len(series) * (len(series) - 1) // 2


def test_pruning_is_engaged_on_random_walks():
    series = walks(np.random.default_rng(3), 300, 64)
    _, (pairs, skipped, abandoned) = nb._all_pairs(series, 0.1, 1, stats=True)
    assert skipped > pairs // 2 and abandoned > 0
    _, (_, unpruned_skips, unpruned_stops) = nb._all_pairs(series, 0.1, 1, prune=False, stats=True)
    assert unpruned_skips == unpruned_stops == 0


@pytest.mark.parametrize("count", [2, 9, 40])
def test_nothing_is_skipped_when_every_pair_is_kept(count):
    series = walks(np.random.default_rng(count), count, 20)
    for k in (count - 1, count + 5):
        got, (_, skipped, abandoned) = nb._all_pairs(series, 0.2, k, stats=True)
        assert (skipped, abandoned) == (0, 0)
        assert got == nb._all_pairs(series, 0.2, k, prune=False)
        assert all(len(entry) == count - 1 for entry in got)


def brute_knn(queries, references, k, window_fraction):
    idx, dist = [], []
    for q in queries:
        cands = sorted(
            (aug.dtw_distance(q, r, band_of(len(q), len(r), window_fraction)), j)
            for j, r in enumerate(references)
        )[:k]
        idx.append([j for _, j in cands])
        dist.append([d for d, _ in cands])
    return idx, dist


@pytest.mark.parametrize(
    "kind, k, window_fraction",
    [("random walks", 1, 0.1), ("random walks", 5, 0.5), ("exact ties", 3, 0.1),
     ("duplicates and near duplicates", 2, 1.0), ("different lengths", 4, 0.2),
     ("single points", 2, 0.5), ("constant offsets", 1, 1e-9)],
)
def test_knn_equals_brute_force(kind, k, window_fraction):
    series = collection(kind, np.random.default_rng(7 + k))
    queries, references = series[:25], series[25:]
    want_idx, want_dist = brute_knn(queries, references, k, window_fraction)
    for workers in (1, 2, 7):
        idx, dist = knn(queries, references, k=k, window_fraction=window_fraction, n_workers=workers)
        assert idx.dtype == np.int64 and dist.dtype == np.float64
        assert idx.tolist() == want_idx
        assert dist.tolist() == want_dist  # exact: the same recurrence, bit for bit
    (i2, d2), (pairs, _, _) = nb.knn(queries, references, window_fraction, k, prune=False, stats=True)
    assert i2.tolist() == sum(want_idx, []) and d2.tolist() == sum(want_dist, [])
    assert pairs == len(queries) * len(references)


def test_knn_shapes_at_the_edges():
    rng = np.random.default_rng(5)
    refs = walks(rng, 3, 10)
    idx, dist = knn(walks(rng, 4, 10), refs, k=7)
    assert idx.shape == dist.shape == (4, 3)  # k larger than the references
    assert sorted(idx[0].tolist()) == [0, 1, 2]
    idx, dist = knn([], refs, k=2)
    assert idx.shape == (0, 2)
    idx, dist = knn(walks(rng, 2, 10), [], k=2)
    assert idx.shape == (2, 0)


def test_overflowing_pair_is_never_skipped():
    # |±5e153| squares to 2.5e307: every pair with an ordinary series stays
    # finite, but the two big series together overflow. Their bound says
    # "far apart"; skipping them would turn an error into an answer.
    rng = np.random.default_rng(9)
    small = walks(rng, 60, 4)
    big, neg = np.full(4, 5e153), np.full(4, -5e153)
    series = small + [big, neg]
    for prune in (True, False):
        with pytest.raises(ValueError) as exc:
            nb._all_pairs(series, 0.5, 1, prune=prune)
        assert str(exc.value) == MSG_INFEASIBLE
    with pytest.raises(ValueError) as exc:
        aug.nearest_dtw_neighbors(series, 0.5, 1)
    assert str(exc.value) == MSG_INFEASIBLE
    with pytest.raises(ValueError) as exc:
        knn([big], small + [neg], k=1, window_fraction=0.5)
    assert str(exc.value) == MSG_INFEASIBLE
    # Without the other big series every distance is finite.
    assert nb._all_pairs(small + [big], 0.5, 1) == nb._all_pairs(small + [big], 0.5, 1, prune=False)


@pytest.mark.parametrize(
    "queries, references, wf, k, message",
    [
        ([np.ones(3)], [np.ones(3)], 0.0, 1, MSG_WINDOW),
        ([np.ones(3)], [np.ones(3)], float("nan"), 1, MSG_WINDOW),
        ([np.ones(3)], [np.ones(3)], 1.5, 1, MSG_WINDOW),
        ([np.ones(3)], [np.ones(3)], 0.5, 0, MSG_K),
        ([np.ones(3), np.array([])], [np.array([np.nan])], 0.5, 1, MSG_EMPTY),
        ([np.ones(3)], [np.ones(2), np.array([np.inf])], 0.5, 1, MSG_FINITE),
        ([np.array([1e200])], [np.array([-1e200])], 0.5, 1, MSG_INFEASIBLE),
    ],
)
def test_knn_errors(queries, references, wf, k, message):
    with pytest.raises(ValueError) as exc:
        nb.knn(queries, references, wf, k)
    assert str(exc.value) == message
    if k >= 1:  # the wrapper refuses a bad k itself, naming it (see test_front_validation.py)
        with pytest.raises(ValueError) as exc1:
            knn(queries, references, k=k, window_fraction=wf)
        assert str(exc1.value) == message
    # The all-pairs search checks in the same order with the same messages.
    with pytest.raises(ValueError) as exc2:
        nb._all_pairs(queries + references, wf, k)
    assert str(exc2.value) == message


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda: knn([np.ones(2)], [np.arange(2)], k=1), "references"),
        (lambda: nb.knn([np.ones(2)], [np.ones(2)], 0.1, -1), "n_neighbors"),
        (lambda: knn("ab", [np.ones(2)]), "queries"),
        (lambda: nb._all_pairs([np.ones(2)], 0.5, 1, n_workers=-1), "n_workers"),
    ],
)
def test_argument_conversion_errors(call, param):
    with pytest.raises((TypeError, OverflowError)) as exc:
        call()
    assert exc.value.__notes__ == [f"while processing '{param}'"]


def test_pool_failure_is_a_value_error():
    with pytest.raises(ValueError):
        knn([np.ones(2)], [np.ones(2)], n_workers=1_000_000)


finite = st.floats(-1e6, 1e6, allow_nan=False, allow_infinity=False)


@settings(max_examples=300, deadline=None)
@given(
    a=st.lists(finite, min_size=1, max_size=30),
    b=st.lists(finite, min_size=1, max_size=30),
    window_fraction=st.floats(1e-3, 1.0),
    same_length=st.booleans(),
    grid=st.booleans(),
)
def test_bounds_never_exceed_the_distance(a, b, window_fraction, same_length, grid):
    a, b = np.array(a), np.array(b)
    if grid:  # small integers: exact ties between bound and distance
        a, b = np.round(a) % 4, np.round(b) % 4
    if same_length:
        n = min(len(a), len(b))
        a, b = a[:n].copy(), b[:n].copy()
    distance = aug.dtw_distance(a, b, band_of(len(a), len(b), window_fraction))
    for bound in nb._bounds(a, b, window_fraction):
        if bound is not None:
            assert math.sqrt(bound) <= distance


@settings(max_examples=60, deadline=None)
@given(
    # Over 4,096 pairs, so the second batch runs against full heaps.
    data=st.lists(st.lists(st.integers(-3, 3), min_size=3, max_size=12), min_size=95, max_size=110),
    k=st.integers(1, 4),
    window_fraction=st.sampled_from([1e-9, 0.1, 0.5, 1.0]),
)
def test_small_integer_collections_match_full_enumeration(data, k, window_fraction):
    series = [np.array(x, dtype=float) for x in data]
    assert nb._all_pairs(series, window_fraction, k) == nb._all_pairs(series, window_fraction, k, prune=False)
    idx, dist = knn(series[:5], series, k=k, window_fraction=window_fraction)
    (i2, d2) = nb.knn(series[:5], series, window_fraction, k, prune=False)
    assert idx.ravel().tolist() == i2.tolist() and dist.ravel().tolist() == d2.tolist()


def test_module_is_separate_from_lib():
    assert "knn" not in dir(velmora._lib.augmentation)
    assert nb.knn.__doc__ and nb.knn.__text_signature__ is not None


def test_docstring_example_runs():
    import doctest

    import velmora.neighbors

    assert doctest.testmod(velmora.neighbors).failed == 0
