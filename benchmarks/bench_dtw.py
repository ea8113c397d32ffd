"""DTW distance, neighbour search and DBA against dtaidistance and tslearn.

Run with the `bench` extra installed:
    PYTHONPATH=. python benchmarks/bench_dtw.py
Each case runs both sides on the same inputs in this process, checks that the
results agree where the definitions do, and prints the speed ratio
(peer time / velmora time; above 1 means velmora is faster).
"""

import math
import time

import numpy as np

from velmora._lib import augmentation as aug

try:
    from dtaidistance import dtw as dtai
except ImportError:  # pragma: no cover - optional peer
    dtai = None
try:
    from tslearn.barycenters import dtw_barycenter_averaging
    from tslearn.metrics import dtw as ts_dtw
except ImportError:  # pragma: no cover - optional peer
    ts_dtw = None


def best_time(fn, repeat):
    best = math.inf
    result = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def report(case, ours, peer_name, theirs, agree):
    print(
        f"{case:<42} velmora {ours * 1e3:9.2f} ms   {peer_name:<24} {theirs * 1e3:9.2f} ms"
        f"   ratio {theirs / ours:7.2f}x   results agree: {agree}"
    )


def bench_distance(rng):
    a = rng.standard_normal(2000).cumsum()
    b = rng.standard_normal(2000).cumsum()
    for band in (None, 100):
        ours_t, ours = best_time(lambda: aug.dtw_distance(a, b, band), 7)
        label = f"dtw_distance n=m=2000 band={band}"
        if dtai is not None:
            # dtaidistance's window w allows |i - j| <= w - 1.
            kw = {} if band is None else {"window": band + 1}
            peer_t, peer = best_time(lambda: dtai.distance_fast(a, b, use_pruning=False, **kw), 7)
            report(label, ours_t, "dtaidistance (C)", peer_t, math.isclose(ours, peer, rel_tol=1e-12))
        if ts_dtw is not None:
            kw = {} if band is None else {"global_constraint": "sakoe_chiba", "sakoe_chiba_radius": band}
            ts_dtw(a[:10], b[:10], **kw)  # compile outside the timing
            peer_t, peer = best_time(lambda: ts_dtw(a, b, **kw), 3)
            report(label, ours_t, "tslearn", peer_t, math.isclose(ours, peer, rel_tol=1e-12))


def bench_neighbors(rng):
    series = [rng.standard_normal(500).cumsum() for _ in range(300)]
    k = 5
    ours_t, ours = best_time(lambda: aug.nearest_dtw_neighbors(series, 0.1, k), 2)
    if dtai is None:
        return

    def peer():
        # band max(ceil(500 * 0.1), 1) = 50 -> dtaidistance window 51.
        m = dtai.distance_matrix_fast(series, window=51, parallel=True, use_pruning=False)
        m = np.minimum(m, m.T)
        np.fill_diagonal(m, np.inf)
        order = np.argsort(m, axis=1, kind="stable")[:, :k]
        return order, m

    peer_t, (order, m) = best_time(peer, 2)
    agree = all(
        [q for q, _ in ours[p]] == order[p].tolist()
        and np.allclose([d for _, d in ours[p]], m[p, order[p]], rtol=1e-12)
        for p in range(len(series))
    )
    report("nearest_dtw_neighbors 300 x 500, wf=0.1", ours_t, "dtaidistance matrix+sort", peer_t, agree)


def bench_dba(rng):
    X = rng.standard_normal((16, 300)).cumsum(axis=1)
    ref, neighbors = X[0].copy(), [x.copy() for x in X[1:]]
    ours_t, ours = best_time(lambda: aug.dba_barycenter(ref, neighbors, np.ones(16), 10), 5)
    if ts_dtw is None:
        return
    dtw_barycenter_averaging(X[:, :20], max_iter=1, init_barycenter=X[0, :20])  # compile
    peer_t, peer = best_time(
        lambda: dtw_barycenter_averaging(X, max_iter=10, tol=-1.0, init_barycenter=ref), 2
    )
    agree = bool(np.allclose(ours, peer.ravel(), rtol=1e-9, atol=1e-9))
    report("dba_barycenter 16 x 300, 10 iterations", ours_t, "tslearn DBA", peer_t, agree)


def main():
    rng = np.random.default_rng(2024)
    bench_distance(rng)
    bench_neighbors(rng)
    bench_dba(rng)


if __name__ == "__main__":
    main()
