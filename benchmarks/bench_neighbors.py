"""Nearest DTW neighbours: pruned searches against full enumeration and dtaidistance.

    PYTHONPATH=. python benchmarks/bench_neighbors.py [--scale 0.5] [--rounds 2]

All sides run in this process on the same inputs, alternating round by round;
each keeps its best round. Ratios are other time / velmora time (above 1:
velmora's pruned search is faster). The fraction of pairs ruled out by a
lower bound, and of pairs whose DTW stopped early, is printed for every
pruned run. --scale multiplies the numbers of series (1.0: 2,000 series of
256 points; 1,000 queries x 5,000 references of 128 points).

dtaidistance's `window` allows |i - j| < window, velmora's band |i - j| <= band,
so the peer runs with window = band + 1 (checked on one pair below).
"""

from __future__ import annotations

import argparse
import math
import os
import subprocess
import time

import numpy as np

from velmora import _neighbors as nb
from velmora._lib import augmentation as aug
from velmora.neighbors import knn

try:
    from dtaidistance import dtw as dtai
except ImportError:  # pragma: no cover - optional peer
    dtai = None

WINDOW_FRACTION = 0.1


def uptime() -> str:
    try:
        return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return "load average: " + " ".join(f"{x:.2f}" for x in os.getloadavg())


def band(length: int) -> int:
    return max(math.ceil(length * WINDOW_FRACTION), 1)


def alternate(sides: dict, rounds: int) -> dict:
    """Best wall time and last result of every side, the sides taking turns."""
    best = {name: math.inf for name in sides}
    results = {}
    for _ in range(rounds):
        for name, fn in sides.items():
            t0 = time.perf_counter()
            results[name] = fn()
            best[name] = min(best[name], time.perf_counter() - t0)
    return {name: (best[name], results[name]) for name in sides}


def line(label, ours, peer, theirs, note=""):
    print(f"{label:<52} velmora {ours * 1e3:10.1f} ms   {peer:<30} {theirs * 1e3:10.1f} ms"
          f"   ratio {theirs / ours:6.2f}x   {note}", flush=True)


def pruned_note(stats) -> str:
    pairs, skipped, abandoned = stats
    return f"pairs {pairs:,}: skipped {skipped / pairs:.1%}, abandoned {abandoned / pairs:.1%}"


def check_window_convention(rng):
    a, b = rng.standard_normal(256).cumsum(), rng.standard_normal(256).cumsum()
    w = band(256)
    ours = aug.dtw_distance(a, b, w)
    theirs = dtai.distance_fast(a, b, window=w + 1, use_pruning=False)
    print(f"window convention: velmora band {w} = dtaidistance window {w + 1}: "
          f"{ours!r} vs {theirs!r}, agree {math.isclose(ours, theirs, rel_tol=1e-12)}")


def bench_all_pairs(rng, count, rounds):
    length = 256
    series = [rng.standard_normal(length).cumsum() for _ in range(count)]
    dist = {}

    def peer_matrix():
        m = dtai.distance_matrix_fast(series, window=band(length) + 1, parallel=True, use_pruning=False)
        m = np.minimum(m, m.T)
        np.fill_diagonal(m, np.inf)
        dist["m"] = m
        return m

    for k in (1, 10):
        sides = {
            "pruned": lambda: nb._all_pairs(series, WINDOW_FRACTION, k, stats=True),
            "unpruned": lambda: nb._all_pairs(series, WINDOW_FRACTION, k, prune=False),
        }
        if dtai is not None:
            sides["dtaidistance"] = lambda: np.argsort(peer_matrix(), axis=1, kind="stable")[:, :k]
        got = alternate(sides, rounds)
        (t_ours, (ours, stats)), (t_full, full) = got["pruned"], got["unpruned"]
        label = f"all pairs {count} x {length}, wf {WINDOW_FRACTION}, k={k}"
        line(label, t_ours, "unpruned enumeration", t_full,
             f"identical {ours == full}; {pruned_note(stats)}")
        if dtai is not None:
            t_peer, order = got["dtaidistance"]
            m = dist["m"]
            agree = all(
                [q for q, _ in ours[p]] == order[p].tolist()
                and np.allclose([d for _, d in ours[p]], m[p, order[p]], rtol=1e-12)
                for p in range(count)
            )
            line(label, t_ours, "dtaidistance matrix + argsort", t_peer, f"agree {agree}")


def bench_query(rng, n_queries, n_refs, rounds):
    length = 128
    queries = [rng.standard_normal(length).cumsum() for _ in range(n_queries)]
    refs = [rng.standard_normal(length).cumsum() for _ in range(n_refs)]
    both = queries + refs
    sides = {
        "knn": lambda: knn(queries, refs, k=1, window_fraction=WINDOW_FRACTION),
        "unpruned": lambda: nb.knn(queries, refs, WINDOW_FRACTION, 1, prune=False),
        "all pairs": lambda: aug.nearest_dtw_neighbors(both, WINDOW_FRACTION, 1),
    }
    if dtai is not None:
        def peer():
            m = dtai.distance_matrix_fast(both, window=band(length) + 1, parallel=True, use_pruning=False,
                                          block=((0, n_queries), (n_queries, n_queries + n_refs)))
            block = m[:n_queries, n_queries:]
            return np.argmin(block, axis=1), block
        sides["dtaidistance"] = peer
    got = alternate(sides, rounds)
    t_ours, (idx, dist) = got["knn"]
    stats = nb.knn(queries, refs, WINDOW_FRACTION, 1, stats=True)[1]
    label = f"knn {n_queries} queries x {n_refs} references x {length}, k=1"
    t_full, (full_idx, full_dist) = got["unpruned"]
    same = idx.ravel().tolist() == full_idx.tolist() and dist.ravel().tolist() == full_dist.tolist()
    line(label, t_ours, "unpruned enumeration", t_full, f"identical {same}; {pruned_note(stats)}")
    if dtai is not None:
        t_peer, (order, block) = got["dtaidistance"]
        agree = order.tolist() == idx[:, 0].tolist() and np.allclose(
            block[np.arange(n_queries), order], dist[:, 0], rtol=1e-12)
        line(label, t_ours, "dtaidistance matrix route", t_peer, f"agree {agree}")
    t_all, _ = got["all pairs"]
    line(label, t_ours, "all-pairs search", t_all,
         f"(nearest_dtw_neighbors on all {n_queries + n_refs} series, pruned, k=1)")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--scale", type=float, default=1.0, help="multiplies the numbers of series")
    ap.add_argument("--rounds", type=int, default=2)
    args = ap.parse_args()
    rng = np.random.default_rng(2026)
    print(f"scale {args.scale}, {args.rounds} rounds; start: {uptime()}")
    if dtai is not None:
        check_window_convention(rng)
    bench_all_pairs(rng, max(int(2000 * args.scale), 2), args.rounds)
    bench_query(rng, max(int(1000 * args.scale), 1), max(int(5000 * args.scale), 1), args.rounds)
    print(f"end: {uptime()}")


if __name__ == "__main__":
    main()
