"""Element-wise distribution functions: velmora against scipy.stats.

10**6 values each. Both sides run in this process, alternating round by
round; each line gives the median times, the ratio of the medians (peer /
velmora, above 1: velmora is faster), the range of the per-round ratios and
the largest difference from SciPy. The functions run on the default worker
pool above a size threshold, so the figures depend on a free second core:
the script prints the load average and a control (two threads of plain CPU
work against one) before and after the rounds.

    pip install numpy scipy
    PYTHONPATH=. python benchmarks/bench_distributions.py [--rounds 9]
"""

from __future__ import annotations

import argparse
import os
import statistics
import threading
import time

import numpy as np
from scipy import stats

from velmora._lib import distributions as d

N = 10**6


def load() -> str:
    one, five, fifteen = os.getloadavg()
    return f"load average {one:.2f} {five:.2f} {fifteen:.2f} on {os.cpu_count()} cores"


def _spin(block: np.ndarray, repeats: int) -> None:
    for _ in range(repeats):
        np.exp(block)  # releases the interpreter lock while it computes


def control(repeats: int = 200) -> float:
    """Wall time of two threads of plain CPU work over that of one: about 1.0
    when a second core is free, about 2.0 when it is not."""
    block = np.linspace(0.0, 1.0, 50_000)
    _spin(block, 10)
    t0 = time.perf_counter()
    _spin(block, repeats)
    one = time.perf_counter() - t0
    threads = [threading.Thread(target=_spin, args=(block, repeats)) for _ in range(2)]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return (time.perf_counter() - t0) / one


def timed(fn):
    """Wall time, processor time of all threads, result."""
    t0, c0 = time.perf_counter(), time.process_time()
    result = fn()
    return time.perf_counter() - t0, time.process_time() - c0, result


def alternate(ours_fn, peer_fn, rounds: int):
    """Both sides round by round after a warm-up: wall and processor times of
    each, and the last results."""
    ours_fn(), peer_fn()  # warm-up: pool start, first-call costs
    ours_t, peer_t, ours_cpu, peer_cpu = [], [], [], []
    for _ in range(rounds):
        t, c, a = timed(ours_fn)
        ours_t.append(t)
        ours_cpu.append(c)
        t, c, b = timed(peer_fn)
        peer_t.append(t)
        peer_cpu.append(c)
    return ours_t, peer_t, ours_cpu, peer_cpu, a, b


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--rounds", type=int, default=9)
    rounds = parser.parse_args().rounds

    rng = np.random.default_rng(0)
    x = rng.normal(0.0, 3.0, N)
    u = rng.uniform(1e-9, 1.0 - 1e-9, N)
    cases = [
        ("norm_cdf", lambda: d.norm_cdf(x), lambda: stats.norm.cdf(x)),
        ("norm_ppf", lambda: d.norm_ppf(u), lambda: stats.norm.ppf(u)),
        ("t_cdf df=5", lambda: d.t_cdf(x, 5.0), lambda: stats.t.cdf(x, 5.0)),
        ("gamma_ppf a=2.5", lambda: d.gamma_ppf(u, 2.5, 1.0), lambda: stats.gamma.ppf(u, 2.5)),
        ("gamma_ppf a=0.5", lambda: d.gamma_ppf(u, 0.5, 1.0), lambda: stats.gamma.ppf(u, 0.5)),
        ("expon_ppf", lambda: d.expon_ppf(u, 2.0), lambda: stats.expon.ppf(u, scale=2.0)),
    ]
    print(f"before: {load()}; control two threads / one = {control():.2f} (1.0: a second core is free, 2.0: none)")
    for name, ours_fn, peer_fn in cases:
        ours_t, peer_t, ours_cpu, peer_cpu, a, b = alternate(ours_fn, peer_fn, rounds)
        ratios = [p / o for o, p in zip(ours_t, peer_t)]
        ours, peer = statistics.median(ours_t), statistics.median(peer_t)
        # Processor time over all threads: its ratio does not depend on free
        # cores, so it shows what one core does against SciPy.
        cpu = statistics.median(peer_cpu) / statistics.median(ours_cpu)
        diff = float(np.max(np.abs(a - b)))
        print(f"{name:<16} velmora {ours * 1e3:8.2f} ms   scipy {peer * 1e3:8.2f} ms   "
              f"ratio {peer / ours:5.2f}x (rounds {min(ratios):.2f}-{max(ratios):.2f}, "
              f"processor time {cpu:.2f}x)   max |diff| {diff:.2e}")
    print(f"after: {load()}; control two threads / one = {control():.2f}")


if __name__ == "__main__":
    main()
