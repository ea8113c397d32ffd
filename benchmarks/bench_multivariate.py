"""Fractional Gaussian noise: velmora against the `fbm` package, side by side.

Davies-Harte at n = 2**16 and Hosking at n = 4000. Each repetition builds a
fresh FBM object so that the package cannot reuse cached eigenvalues.

    pip install numpy fbm
    PYTHONPATH=. python benchmarks/bench_multivariate.py
"""

import time

from fbm import FBM

from velmora._lib import multivariate as mv


def best_of(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - t0)
    return best


def compare(label, n, method_code, method_name, repeats, hurst=0.7):
    ours = best_of(lambda: mv.fbm(n, hurst, 1.0, 0.0, False, method_code, 42), repeats)
    peer = best_of(lambda: FBM(n=n, hurst=hurst, length=1, method=method_name).fgn(), repeats)
    print(f"{label:<28} n={n:<7} velmora {ours * 1e3:9.2f} ms   fbm {peer * 1e3:9.2f} ms   "
          f"speed-up {peer / ours:7.1f}x")
    return peer / ours


def main():
    dh = compare("fGn Davies-Harte", 2**16, 2, "daviesharte", repeats=20)
    hk = compare("fGn Hosking", 4000, 1, "hosking", repeats=3)
    print(f"goals: Davies-Harte >= 1x ({'met' if dh >= 1 else 'NOT met'}), "
          f"Hosking >= 50x ({'met' if hk >= 50 else 'NOT met'})")


if __name__ == "__main__":
    main()
