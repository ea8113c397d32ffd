"""Batch engine scaling: 2,000 random-walk series of 1,000 points with all
three injections, one worker versus two."""

import numpy as np

from _common import best_of
from velmora._lib import batch

N_SERIES, LENGTH = 2000, 1000
CONFIG = {
    "changepoints": True,
    "num_changepoints": 2,
    "changepoint_type": "mixed",
    "anomalies": True,
    "anomaly_types": ["spike", "dip", "level_shift"],
    "anomaly_fraction": 0.01,
    "spike_magnitude": 5.0,
    "dip_magnitude": -5.0,
    "level_shift_magnitude": 2.0,
    "level_shift_duration": 20,
    "missing_data": True,
    "missing_rate": 0.05,
}


def run(n_workers: int) -> None:
    batch.generate_batch(
        0,
        np.array([0.0, 1.0, 0.0, 0.0, 0.0]),
        [],
        np.full(N_SERIES, LENGTH, dtype=np.int32),
        np.arange(N_SERIES, dtype=np.uint64),
        np.arange(3 * N_SERIES, dtype=np.uint64),
        CONFIG,
        n_workers,
    )


def main() -> None:
    one = best_of(lambda: run(1), repeat=3)
    two = best_of(lambda: run(2), repeat=3)
    print(f"{N_SERIES} series x {LENGTH} points, all injections")
    print(f"  n_workers=1: {one * 1e3:8.1f} ms  ({N_SERIES / one:10.0f} series/s)")
    print(f"  n_workers=2: {two * 1e3:8.1f} ms  ({N_SERIES / two:10.0f} series/s)")
    print(f"  speedup 2 vs 1: {one / two:.2f}x")


if __name__ == "__main__":
    main()
