import math
import signal

import numpy as np
import pytest

from velmora._lib import augmentation as aug

INF = float("inf")
MSG_BAND = "band must be non-negative when provided"
MSG_EMPTY = "DTW inputs must be non-empty one-dimensional arrays"
MSG_FINITE = "DTW inputs must be finite"
MSG_INFEASIBLE = "DTW alignment is infeasible for the requested band"
MSG_WEIGHTS = "weights must be non-negative and match all input series"


def ref_dtw(a, b, band=None):
    """Plain full-matrix DTW with the diagonal/vertical/horizontal tie order."""
    n, m = len(a), len(b)
    longest = max(n, m)
    w = min(longest, max(longest if band is None else band, abs(n - m)))
    D = [[INF] * (m + 1) for _ in range(n + 1)]
    D[0][0] = 0.0
    code = {}
    for i in range(1, n + 1):
        for j in range(max(1, i - w), min(m, i + w) + 1):
            d, v, h = D[i - 1][j - 1], D[i - 1][j], D[i][j - 1]
            best, c = (v, 1) if d > v else (d, 0)
            if best > h:
                best, c = h, 2
            diff = float(a[i - 1]) - float(b[j - 1])
            D[i][j] = diff * diff + best
            code[i, j] = c
    path, i, j = [], n, m
    while i > 0 and j > 0:
        path.append((i - 1, j - 1))
        c = code[i, j]
        i, j = (i - 1, j - 1) if c == 0 else (i - 1, j) if c == 1 else (i, j - 1)
    return math.sqrt(D[n][m]), path[::-1]


def ref_dba(reference, neighbors, rows, n_iterations, band=None):
    series = [reference] + list(neighbors)
    r = len(reference)
    cache = [ref_dtw(reference, s, band)[1] for s in series]
    copies = [[float(v) for v in reference] for _ in rows]
    for t in range(n_iterations):
        for x, w in zip(copies, rows):
            paths = cache if t == 0 else [ref_dtw(x, s, band)[1] for s in series]
            sums, totals = [0.0] * r, [0.0] * r
            for k, (s, path) in enumerate(zip(series, paths)):
                for i, j in path:
                    sums[i] += float(s[j]) * w[k]
                    totals[i] += w[k]
            for i in range(r):
                if totals[i] > 0.0:
                    x[i] = sums[i] / totals[i]
    return copies


def arr(*values):
    return np.array(values, dtype=np.float64)


# ----------------------------------------------------------------- distance


@pytest.mark.parametrize("seed", range(12))
def test_distance_and_path_match_reference(seed):
    rng = np.random.default_rng(seed)
    n, m = rng.integers(1, 40, size=2)
    # Small integers make ties frequent, so the tie order is exercised.
    if seed % 2:
        a, b = rng.integers(0, 3, n).astype(float), rng.integers(0, 3, m).astype(float)
    else:
        a, b = rng.standard_normal(n), rng.standard_normal(m)
    for band in (None, 0, int(rng.integers(0, 10)), int(rng.integers(0, 50))):
        want_d, want_path = ref_dtw(a, b, band)
        assert aug.dtw_distance(a, b, band) == want_d
        got_d, got_path = aug.dtw_alignment(a, b, band=band)
        assert got_d == want_d
        assert got_path == want_path


def test_long_series_match_reference_bitwise():
    rng = np.random.default_rng(7)
    a, b = rng.standard_normal(150).cumsum(), rng.standard_normal(131).cumsum()
    for band in (None, 25, 40):
        want_d, want_path = ref_dtw(a, b, band)
        assert aug.dtw_distance(a, b, band) == want_d
        assert aug.dtw_alignment(a, b, band) == (want_d, want_path)


@pytest.mark.parametrize(
    "a, b, band, distance, path",
    [
        (arr(2.5), arr(-1.0), None, 3.5, [(0, 0)]),
        (arr(1.0), arr(1.0, 2.0, 4.0), None, math.sqrt(10.0), [(0, 0), (0, 1), (0, 2)]),
        (arr(1.0, 2.0, 4.0), arr(1.0), 0, math.sqrt(10.0), [(0, 0), (1, 0), (2, 0)]),
        (arr(0.0, 1.0, 0.0), arr(0.0, 1.0, 0.0), None, 0.0, [(0, 0), (1, 1), (2, 2)]),
        # Equal lengths, band 0: the Euclidean distance along the diagonal.
        (arr(0.0, 1.0, 5.0), arr(1.0, 1.0, 0.0), 0, math.sqrt(26.0), [(0, 0), (1, 1), (2, 2)]),
    ],
)
def test_edge_shapes(a, b, band, distance, path):
    assert aug.dtw_distance(a, b, band) == distance
    assert aug.dtw_alignment(a, b, band) == (distance, path)


def test_band_is_widened_to_length_difference_and_clamped():
    rng = np.random.default_rng(3)
    a, b = rng.standard_normal(3), rng.standard_normal(5)
    assert aug.dtw_alignment(a, b, 0) == aug.dtw_alignment(a, b, 2)
    assert aug.dtw_distance(a, b, 1) == aug.dtw_distance(a, b, 2)
    a, b = rng.standard_normal(6), rng.standard_normal(9)
    assert aug.dtw_alignment(a, b, 10**15) == aug.dtw_alignment(a, b, None)
    assert aug.dtw_distance(a, b, 2**63 - 1) == aug.dtw_distance(a, b)


@pytest.mark.parametrize("fn", [aug.dtw_distance, aug.dtw_alignment])
@pytest.mark.parametrize(
    "a, b, band, message",
    [
        (arr(), arr(), -1, MSG_BAND),
        (arr(1.0), arr(1.0), -5, MSG_BAND),
        (arr(), arr(1.0), 3, MSG_EMPTY),
        (arr(1.0), np.arange(10.0)[4:4], None, MSG_EMPTY),
        # Emptiness of b is reported before a NaN in a.
        (arr(np.nan), arr(), None, MSG_EMPTY),
        (arr(1.0, np.nan), arr(1.0), None, MSG_FINITE),
        (arr(1.0), arr(-np.inf), None, MSG_FINITE),
        (arr(1e200), arr(-1e200), None, MSG_INFEASIBLE),
    ],
)
def test_validation_messages(fn, a, b, band, message):
    with pytest.raises(ValueError) as exc:
        fn(a, b, band)
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "kwargs, exc_type, param",
    [
        (dict(a=[1.0, 2.0], b=arr(1.0)), TypeError, "a"),
        (dict(a=arr(1.0), b=np.arange(3)), TypeError, "b"),
        (dict(a=arr(1.0), b=np.arange(6.0)[::2]), TypeError, "b"),
        (dict(a=arr(1.0), b=arr(1.0), band=1.5), TypeError, "band"),
        (dict(a=arr(1.0), b=arr(1.0), band=2**63), OverflowError, "band"),
    ],
)
def test_argument_errors_name_the_argument(kwargs, exc_type, param):
    with pytest.raises(exc_type) as exc:
        aug.dtw_distance(**kwargs)
    assert exc.value.__notes__ == [f"while processing '{param}'"]


def test_strided_views_refused_and_inputs_untouched():
    base = np.arange(10.0)
    for view in (base[::-1], base[::2]):
        with pytest.raises(TypeError, match="The given array is not contiguous or is misaligned."):
            aug.dtw_alignment(view, base)
    ro = np.arange(4.0)
    ro.setflags(write=False)
    assert aug.dtw_distance(ro, ro) == 0.0


def test_path_size_limit_checked_after_the_recurrence():
    n = 3_000_000
    a = np.zeros(n)
    b = np.full(n, 0.5)
    with pytest.raises(ValueError, match="^DTW path exceeds 64 MiB$"):
        aug.dtw_alignment(a, b, 0)
    assert aug.dtw_distance(a, b, 0) == math.sqrt(n * 0.25)
    # An infeasible cost is reported before the path size.
    b[-1] = 1e300
    with pytest.raises(ValueError, match=f"^{MSG_INFEASIBLE}$"):
        aug.dtw_alignment(np.full(n, -1e300), b, 0)


def test_step_code_limit_boundary():
    ok = np.zeros(8192)
    distance, path = aug.dtw_alignment(ok, ok)
    assert distance == 0.0 and len(path) == 8192 and path[-1] == (8191, 8191)
    big = np.zeros(8193)
    with pytest.raises(ValueError) as exc:
        aug.dtw_alignment(big, big)
    assert str(exc.value) == (
        "DTW alignment exceeds the 64 MiB parent-storage limit; shorten series or reduce the band"
    )
    assert aug.dtw_distance(big, big) == 0.0


# ---------------------------------------------------------------------- DBA


def test_dba_matches_reference_implementation():
    rng = np.random.default_rng(11)
    ref = rng.standard_normal(14).cumsum()
    neighbors = [rng.standard_normal(k).cumsum() for k in (14, 9, 17)]
    rows = [[1.0, 0.5, 2.0, 0.25], [0.0, 1.0, 1.0, 3.0]]
    for band in (None, 3):
        want = ref_dba(ref, neighbors, rows, 4, band)
        got = aug.dba_barycenters(ref, neighbors, rows, 4, band)
        assert [g.tolist() for g in got] == want
        single = aug.dba_barycenter(ref, neighbors, np.array(rows[1]), 4, band=band)
        assert single.tolist() == want[1]


def test_dba_many_copies_equal_single_copy_runs():
    # More than one group of copies; copies never influence each other.
    rng = np.random.default_rng(5)
    ref = rng.standard_normal(30)
    neighbors = [rng.standard_normal(25 + k) for k in range(9)]
    rows = rng.uniform(0.0, 1.0, size=(11, 10))
    rows[4] = rows[2]
    got = aug.dba_barycenters(ref, neighbors, rows, 3)
    assert len(got) == 11
    np.testing.assert_array_equal(got[4], got[2])
    for i in (0, 7, 10):
        np.testing.assert_array_equal(got[i], aug.dba_barycenter(ref, neighbors, rows[i], 3))


@pytest.mark.parametrize("n_iterations", [1, 7, 1000])
def test_dba_fixed_points(n_iterations):
    rng = np.random.default_rng(2)
    ref = rng.standard_normal(12)
    other = rng.standard_normal(12)
    np.testing.assert_array_equal(aug.dba_barycenter(ref, [], arr(1.0), n_iterations), ref)
    np.testing.assert_array_equal(
        aug.dba_barycenter(ref, [other, rng.standard_normal(5)], arr(1.0, 0.0, 0.0), n_iterations), ref
    )
    np.testing.assert_array_equal(
        aug.dba_barycenter(ref, [other], arr(0.0, 1.0), n_iterations, band=0), other
    )
    # -0.0 counts as a non-negative weight.
    np.testing.assert_array_equal(aug.dba_barycenter(ref, [other], arr(1.0, -0.0), n_iterations), ref)


def test_dba_result_is_independent_of_inputs():
    ref = arr(1.0, 2.0, 3.0)
    out = aug.dba_barycenter(ref, [], arr(1.0), 1)
    out[0] = 99.0
    assert ref[0] == 1.0 and out.flags.writeable


@pytest.mark.parametrize(
    "reference, neighbors, weights, n_iterations, band, message",
    [
        (arr(1.0), [], [[1.0]], 0, None, "n_iterations must be in [1, 1000]"),
        (arr(1.0), [], [[1.0]], 1001, None, "n_iterations must be in [1, 1000]"),
        (arr(1.0), [], [], 1, None, "DBA requires between 1 and 1000 copies"),
        (arr(1.0), [], [[1.0]] * 1001, 1, None, "DBA requires between 1 and 1000 copies"),
        (np.zeros(8389), [], [[1.0]] * 1000, 1, None,
         "DBA output exceeds 64 MiB; reduce copies or series length"),
        (arr(), [], [[1.0]], 1, None, MSG_EMPTY),
        (arr(1.0), [arr()], [[1.0, 1.0]], 1, None, MSG_EMPTY),
        (arr(1.0), [arr(np.inf)], [[1.0, 1.0]], 1, None, MSG_FINITE),
        (arr(1.0), [arr(2.0)], [[1.0]], 1, None, MSG_WEIGHTS),
        (arr(1.0), [arr(2.0)], [[1.0, 1.0], [1.0, -1.0]], 1, None, MSG_WEIGHTS),
        (arr(1.0), [arr(2.0)], [[0.0, 0.0]], 1, None, MSG_WEIGHTS),
        (arr(1.0), [arr(2.0)], [[1.0, np.nan]], 1, None, MSG_WEIGHTS),
        (arr(1.0), [arr(2.0)], [[np.inf, 1.0]], 1, None, MSG_WEIGHTS),
        (arr(1.0), [arr(2.0)], [[1e308, 1e308]], 1, None, MSG_WEIGHTS),
        (arr(1.0), [arr(1.0)], [[1.0, 1.0]], 1, -1, MSG_BAND),
        (np.zeros(3000), [np.zeros(3000)] * 699, [[1.0] * 700], 1, None,
         "DBA alignment cache exceeds 64 MiB; shorten series or reduce neighbors"),
        # An alignment's own limit surfaces unchanged.
        (np.zeros(8193), [], [[1.0]], 1, None,
         "DTW alignment exceeds the 64 MiB parent-storage limit; shorten series or reduce the band"),
        (arr(1e200), [arr(-1e200)], [[1.0, 1.0]], 1, None, MSG_INFEASIBLE),
    ],
)
def test_dba_validation_messages(reference, neighbors, weights, n_iterations, band, message):
    with pytest.raises(ValueError) as exc:
        aug.dba_barycenters(reference, neighbors, weights, n_iterations, band)
    assert str(exc.value) == message


def test_dba_cache_limit_boundary_is_inclusive():
    # 4,194,304 cached pairs exactly: accepted.
    out = aug.dba_barycenter(np.zeros(2048), [np.zeros(2048)] * 1023, np.ones(1024), 1, band=0)
    assert out.shape == (2048,)


@pytest.mark.parametrize(
    "call, param",
    [
        (lambda: aug.dba_barycenter(arr(1.0), "ab", arr(1.0), 1), "neighbors"),
        (lambda: aug.dba_barycenter(arr(1.0), [[1.0]], arr(1.0, 1.0), 1), "neighbors"),
        (lambda: aug.dba_barycenter(arr(1.0), [], [1.0], 1), "weights"),
        (lambda: aug.dba_barycenters(arr(1.0), [], [["x"]], 1), "weights"),
        (lambda: aug.dba_barycenters(arr(1.0), [], 1.0, 1), "weights"),
        (lambda: aug.dba_barycenter(arr(1.0), [], arr(1.0), -1), "n_iterations"),
        (lambda: aug.nearest_dtw_neighbors([arr(1.0), np.arange(2)], 0.5, 1), "series"),
        (lambda: aug.nearest_dtw_neighbors([arr(1.0)], 0.5, -1), "n_neighbors"),
    ],
)
def test_sequence_argument_errors(call, param):
    with pytest.raises((TypeError, OverflowError)) as exc:
        call()
    assert exc.value.__notes__ == [f"while processing '{param}'"]


def test_signal_handler_exception_stops_dba():
    # A repeating timer whose handler raises only on its third run: that can
    # happen inside the call only if the run lets handlers in between groups
    # (ticks that arrive while no handler can run collapse into one).
    class Stop(Exception):
        pass

    calls = []

    def handler(signum, frame):
        calls.append(signum)
        if len(calls) == 3:
            raise Stop()

    rng = np.random.default_rng(0)
    ref = rng.standard_normal(300)
    neighbors = [rng.standard_normal(300) for _ in range(15)]
    rows = [np.ones(16)] * 16
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.02, 0.02)
        with pytest.raises(Stop):
            aug.dba_barycenters(ref, neighbors, rows, 1000)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert len(calls) >= 3
    # The module keeps working after an interrupted run.
    np.testing.assert_array_equal(aug.dba_barycenter(ref, [], arr(1.0), 2), ref)


# -------------------------------------------------------------- neighbours


def brute_neighbors(series, window_fraction, k):
    out = []
    for p, a in enumerate(series):
        cands = []
        for q, b in enumerate(series):
            if q == p:
                continue
            w = math.ceil(max(len(a), len(b)) * window_fraction)
            band = max(w, abs(len(a) - len(b)) + 1)
            cands.append((aug.dtw_distance(a, b, band), q))
        out.append([(q, d) for d, q in sorted(cands)[:k]])
    return out


@pytest.mark.parametrize("count, k, wf", [(100, 3, 0.3), (9, 20, 1.0), (17, 16, 0.05)])
def test_neighbors_match_brute_force(count, k, wf):
    rng = np.random.default_rng(count)
    # Few distinct short series: many exact ties, and 4,950 pairs span two batches.
    pool = [rng.integers(0, 3, int(rng.integers(2, 9))).astype(float) for _ in range(12)]
    series = [pool[int(i)] for i in rng.integers(0, len(pool), count)]
    got = aug.nearest_dtw_neighbors(series, wf, k)
    assert got == brute_neighbors(series, wf, k)
    assert all(len(entry) == min(count - 1, k) for entry in got)


def test_neighbors_small_collections_and_ties():
    x = arr(1.0, 2.0, 3.0)
    assert aug.nearest_dtw_neighbors([], 0.5, 3) == []
    assert aug.nearest_dtw_neighbors([x], 0.5, 3) == [[]]
    assert aug.nearest_dtw_neighbors([x, x.copy(), x.copy()], 0.5, 5) == [
        [(1, 0.0), (2, 0.0)],
        [(0, 0.0), (2, 0.0)],
        [(0, 0.0), (1, 0.0)],
    ]
    y = arr(1.0, 2.0, 4.0)
    assert aug.nearest_dtw_neighbors([x, y, x.copy(), y.copy()], 1.0, 2)[0] == [(2, 0.0), (1, 1.0)]


@pytest.mark.parametrize("n, m, wf, band", [(20, 22, 0.3, 7), (20, 30, 0.1, 11)])
def test_neighbor_band_rule(n, m, wf, band):
    # Seeds picked so that the bands on either side give other distances.
    rng = np.random.default_rng(1 if m == 22 else 2)
    a, b = rng.standard_normal(n).cumsum(), rng.standard_normal(m).cumsum()
    want = aug.dtw_distance(a, b, band)
    assert want != aug.dtw_distance(a, b, band - 1) and want != aug.dtw_distance(a, b, band + 1)
    assert aug.nearest_dtw_neighbors([a, b], wf, 1) == [[(1, want)], [(0, want)]]


def test_window_fraction_one_is_unconstrained():
    rng = np.random.default_rng(4)
    a, b = rng.standard_normal(15).cumsum(), rng.standard_normal(15).cumsum()
    assert aug.nearest_dtw_neighbors([a, b], 1.0, 1)[0] == [(1, aug.dtw_distance(a, b))]


@pytest.mark.parametrize(
    "series, wf, k, message",
    [
        ([arr(1.0)], 0.0, 1, "window_fraction must satisfy 0 < value <= 1"),
        ([arr(1.0)], -0.5, 1, "window_fraction must satisfy 0 < value <= 1"),
        ([arr(1.0)], float("nan"), 1, "window_fraction must satisfy 0 < value <= 1"),
        ([arr(1.0)], 1.5, 1, "window_fraction must satisfy 0 < value <= 1"),
        ([arr(1.0)], 0.5, 0, "n_neighbors must be >= 1"),
        ([arr(1.0), arr()], 0.5, 1, MSG_EMPTY),
        ([arr(1.0), arr(np.nan)], 0.5, 1, MSG_FINITE),
        ([arr(1e200), arr(-1e200)], 0.5, 1, MSG_INFEASIBLE),
    ],
)
def test_neighbor_validation_messages(series, wf, k, message):
    with pytest.raises(ValueError) as exc:
        aug.nearest_dtw_neighbors(series, wf, k)
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "name, signature",
    [
        ("dtw_alignment", "(a, b, band=None)"),
        ("dtw_distance", "(a, b, band=None)"),
        ("nearest_dtw_neighbors", "(series, window_fraction, n_neighbors)"),
        ("dba_barycenter", "(reference, neighbors, weights, n_iterations, band=None)"),
        ("dba_barycenters", "(reference, neighbors, weights, n_iterations, band=None)"),
    ],
)
def test_signatures(name, signature):
    fn = getattr(aug, name)
    assert fn.__text_signature__ == signature
    assert fn.__doc__ is None
