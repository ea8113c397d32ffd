"""Element-wise distribution functions: velmora against scipy.stats.

10**6 values each; prints the timings, the ratio and the largest absolute
difference from SciPy.

    pip install numpy scipy
    PYTHONPATH=. python benchmarks/bench_distributions.py
"""

import time

import numpy as np
from scipy import stats

from velmora._lib import distributions as d

N = 10**6


def best_of(fn, repeats=5):
    best, result = float("inf"), None
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - t0)
    return best, result


def main():
    rng = np.random.default_rng(0)
    x = rng.normal(0.0, 3.0, N)
    u = rng.uniform(1e-9, 1.0 - 1e-9, N)
    cases = [
        ("norm_cdf", lambda: d.norm_cdf(x), lambda: stats.norm.cdf(x)),
        ("norm_ppf", lambda: d.norm_ppf(u), lambda: stats.norm.ppf(u)),
        ("t_cdf df=5", lambda: d.t_cdf(x, 5.0), lambda: stats.t.cdf(x, 5.0)),
        ("gamma_ppf a=2.5", lambda: d.gamma_ppf(u, 2.5, 1.0), lambda: stats.gamma.ppf(u, 2.5)),
    ]
    for name, ours_fn, peer_fn in cases:
        ours, a = best_of(ours_fn)
        peer, b = best_of(peer_fn)
        diff = float(np.max(np.abs(a - b)))
        print(f"{name:<16} velmora {ours * 1e3:8.2f} ms   scipy {peer * 1e3:8.2f} ms   "
              f"speed-up {peer / ours:6.2f}x   max |diff| {diff:.2e}")


if __name__ == "__main__":
    main()
