"""Small timing helpers shared by the benchmark scripts (not tests)."""

from __future__ import annotations

import time
from typing import Callable


def best_of(fn: Callable[[], object], repeat: int = 5, number: int = 1) -> float:
    """Best wall time in seconds of `number` calls, over `repeat` rounds."""
    best = float("inf")
    fn()  # warm-up: first-call costs (pool start, page faults) are not the steady state
    for _ in range(repeat):
        t0 = time.perf_counter()
        for _ in range(number):
            fn()
        best = min(best, (time.perf_counter() - t0) / number)
    return best


def report(rows: list[tuple[str, float, float]]) -> None:
    """Print name, our time, peer time and the speed ratio (peer / ours)."""
    print(f"{'benchmark':<48} {'velmora':>12} {'peer':>12} {'ratio':>8}")
    for name, ours, peer in rows:
        print(f"{name:<48} {ours * 1e3:>10.3f}ms {peer * 1e3:>10.3f}ms {peer / ours:>7.2f}x")
