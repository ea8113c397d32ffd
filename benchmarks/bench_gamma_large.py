"""gamma_ppf at large shapes (1e3 ... 1e7) against scipy.stats.gamma.ppf.

For each shape: N values of u, uniform on (1e-9, 1 - 1e-9), and the same
count in the far tails (u = 10^-U(10, 300) and 1 - 10^-U(7, 15)). Both sides
run in this process, alternating round by round; each line gives the median
times per value, the ratio of the medians (peer / velmora, above 1: velmora
is faster), the range of the per-round ratios, the times per value and the
largest relative difference from SciPy. velmora splits inputs of 1024 values or more over its
worker pool, so the script also gives processor time over all threads and
prints `uptime` and a control (two threads of plain CPU work against one)
before and after the rounds.

    pip install numpy scipy
    PYTHONPATH=. python benchmarks/bench_gamma_large.py [--rounds 7] [--n 20000]
"""

from __future__ import annotations

import argparse
import statistics
import subprocess

import numpy as np
from bench_distributions import alternate, control
from scipy import stats

from velmora._lib import distributions as d

SHAPES = [1e3, 1e4, 1e5, 1e6, 1e7]


def uptime() -> str:
    return subprocess.run(["uptime"], capture_output=True, text=True, check=False).stdout.strip()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--n", type=int, default=20000)
    args = parser.parse_args()

    rng = np.random.default_rng(0)
    inputs = {
        "uniform": rng.uniform(1e-9, 1.0 - 1e-9, args.n),
        "tails": np.concatenate([10.0 ** -rng.uniform(10, 300, args.n // 2),
                                 1.0 - 10.0 ** -rng.uniform(7, 15, args.n - args.n // 2)]),
    }
    print(f"before: {uptime()}; control two threads / one = {control():.2f} (1.0: a second core is free, 2.0: none)")
    for kind, u in inputs.items():
        for shape in SHAPES:
            def ours_fn(u=u, shape=shape):
                return d.gamma_ppf(u, shape, 1.0)

            def peer_fn(u=u, shape=shape):
                return stats.gamma.ppf(u, shape)

            ours_t, peer_t, ours_cpu, peer_cpu, a, b = alternate(ours_fn, peer_fn, args.rounds)
            ratios = [p / o for o, p in zip(ours_t, peer_t)]
            ours, peer = statistics.median(ours_t), statistics.median(peer_t)
            cpu = statistics.median(peer_cpu) / statistics.median(ours_cpu)
            diff = float(np.max(np.abs(a - b) / b))
            print(f"gamma_ppf a={shape:.0e} {kind:<7}  velmora {ours * 1e3:7.2f} ms   scipy {peer * 1e3:7.2f} ms   "
                  f"ratio {peer / ours:5.2f}x (rounds {min(ratios):.2f}-{max(ratios):.2f}, processor time "
                  f"{cpu:.2f}x)   per value {ours / u.size * 1e6:.2f} / {peer / u.size * 1e6:.2f} us   "
                  f"max rel diff {diff:.1e}")
    print(f"after: {uptime()}; control two threads / one = {control():.2f}")


if __name__ == "__main__":
    main()
