"""Throughput of the batch-only compositional generators (MAR, TCM, TSI).

Prints series per second for each kind at 1,000 series x 512 points on the
default worker pool (n_workers = 0), best of a few repeats, so that later
changes can be compared against these figures.

    PYTHONPATH=. python3 benchmarks/bench_compositional.py [--series N] [--length L]
"""

import argparse
import time

import numpy as np

from velmora._lib import batch

KINDS = [
    # name, gen_type, scalars, arrays
    ("mar random (K<=3, p<=3, burn-in 100)", 30,
     [3, 3, 0, 1.0, 0.5, 0.5, 1.5, 100, 1, 0, 0, 0.0], []),
    ("mar random seasonal (d=12)", 30,
     [3, 3, 12, 1.0, 0.5, 0.5, 1.5, 100, 1, 0, 0, 0.0], []),
    ("mar fixed (2 components)", 30,
     [1, 1, 0, 1.0, 0.0, 1.0, 1.0, 100, 0, 1, 0, 0.0],
     [[0.6, 0.4], [2, 1], [0.5, -0.2, 0.7], [0.0, 1.0], [1.0, 0.5]]),
    ("tcm (2-5 nodes, lag <= 3, all kinds)", 29,
     [2, 5, 1, 3, 0.2, 0.5, 0.2, 1.0, 1.0, 3.0, 0.5, 1.0, 0.3],
     [[0, 1, 2, 3, 4], [0, 1, 2, 3, 4]]),
    ("tsi (all trends and irregulars)", 28,
     [1, 5, -1, 2, 1, 4, -5, 5, 0, 3, 0.5, 2, 0.3, 0.5, 0.05, 0.3, 0.3, 0.9, 3, 10, 0.3, 0.5, 2],
     [[0, 1, 2, 3, 4, 5], [7, 12, 24, 52], [0, 1, 2, 3, 4]]),
]


def run(gen_type, scalars, arrays, n_series, length):
    lengths = np.full(n_series, length, dtype=np.int32)
    seeds = np.arange(1, n_series + 1, dtype=np.uint64)
    pi_seeds = np.zeros(3 * n_series, dtype=np.uint64)
    scalars = np.asarray(scalars, dtype=np.float64)
    arrays = [np.asarray(a, dtype=np.float64) for a in arrays]
    start = time.perf_counter()
    batch.generate_batch(gen_type, scalars, arrays, lengths, seeds, pi_seeds, {}, 0)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--series", type=int, default=1000)
    parser.add_argument("--length", type=int, default=512)
    parser.add_argument("--repeats", type=int, default=5)
    args = parser.parse_args()

    print(f"{args.series} series x {args.length} points, n_workers = 0, best of {args.repeats}")
    print(f"{'kind':<40} {'ms / batch':>11} {'series / s':>12}")
    for name, gen_type, scalars, arrays in KINDS:
        run(gen_type, scalars, arrays, min(args.series, 50), args.length)  # warm the pool
        best = min(run(gen_type, scalars, arrays, args.series, args.length)
                   for _ in range(args.repeats))
        print(f"{name:<40} {best * 1e3:>11.1f} {args.series / best:>12.0f}")


if __name__ == "__main__":
    main()
