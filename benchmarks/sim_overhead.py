"""Cost of the keyword front door (velmora.sim) over the positional native call.

Both sides run in this process, alternating round by round; the figure is the
best round of each. The front door converts and checks its arguments in Python,
so the fixed cost per call matters for short series and vanishes for long ones.

    python benchmarks/sim_overhead.py
"""

from __future__ import annotations

import os
import time

import numpy as np

from velmora import sim, statistical, stochastic

ROUNDS = 7


def _round(fn, number):
    t0 = time.perf_counter()
    for _ in range(number):
        fn()
    return (time.perf_counter() - t0) / number


def compare(label, front, native, number):
    best_f = best_n = float("inf")
    front(), native()  # warm-up
    for _ in range(ROUNDS):
        best_f = min(best_f, _round(front, number))
        best_n = min(best_n, _round(native, number))
    print(f"{label:<40} native {best_n * 1e6:>10.2f} us   sim {best_f * 1e6:>10.2f} us   "
          f"sim/native {best_f / best_n:>5.2f}x   (+{(best_f - best_n) * 1e6:.2f} us per call)")


def main():
    print("uptime:", open("/proc/loadavg").read().strip(), f"(cpus: {os.cpu_count()})")
    alpha, beta = np.array([0.1]), np.array([0.85])
    for n, number in ((10, 20000), (1000, 2000), (100_000, 20)):
        compare(f"random_walk, length {n}",
                lambda n=n: sim.random_walk(n, seed=7),
                lambda n=n: statistical.random_walk(n, 0.01, 1.0, 100.0, 7, 0, 0.0), number)
        compare(f"garch, length {n}",
                lambda n=n: sim.garch(n, arch=[0.1], garch=[0.85], seed=7),
                lambda n=n: stochastic.garch(n, 1, 1, 0.05, alpha, beta, 0.0, 1.0, 7, 0, 0.0), number)


if __name__ == "__main__":
    main()
