"""A small tour of the generators, printed as a summary table, followed by
the gallery (PNG files and index.html) when matplotlib is installed."""

from __future__ import annotations

import os

import numpy as np

from velmora import batch, statistical

INNOVATIONS = [
    (0, 0.0, "normal"),
    (1, 5.0, "student-t (df=5)"),
    (2, 0.0, "laplace"),
    (3, 0.0, "uniform"),
    (4, 4.0, "skew-normal (alpha=4)"),
]


def _row(name: str, values: np.ndarray) -> str:
    finite = values[np.isfinite(values)]
    return (
        f"{name:<34} {values.size:>6} {finite.mean():>10.4f} {finite.std():>10.4f} "
        f"{finite.min():>10.4f} {finite.max():>10.4f} {values.size - finite.size:>6}"
    )


def summary(seed: int = 42, length: int = 1000) -> None:
    header = f"{'series':<34} {'n':>6} {'mean':>10} {'std':>10} {'min':>10} {'max':>10} {'nan':>6}"
    print(header)
    print("-" * len(header))
    for code, param, label in INNOVATIONS:
        noise = statistical.seasonal(length, 1, 0.0, 0.0, 1.0, 0.0, seed, code, param)
        print(_row(f"noise: {label}", noise))
    for code, param, label in INNOVATIONS:
        walk = statistical.random_walk(length, 0.01, 1.0, 0.0, seed, code, param)
        print(_row(f"random walk: {label}", walk))
    season = statistical.seasonal(length, 24, 3.0, 0.01, 0.5, 10.0, seed)
    print(_row("seasonal (period 24)", season))

    n_series = 4
    results = batch.generate_batch(
        0,
        np.array([0.0, 1.0, 0.0, 0.0, 0.0]),
        [],
        np.full(n_series, length, dtype=np.int32),
        np.arange(seed, seed + n_series, dtype=np.uint64),
        np.arange(3 * n_series, dtype=np.uint64),
        {
            "changepoints": True,
            "num_changepoints": 2,
            "anomalies": True,
            "anomaly_types": ["spike", "dip"],
            "anomaly_fraction": 0.01,
            "spike_magnitude": 8.0,
            "dip_magnitude": -8.0,
            "missing_data": True,
            "missing_rate": 0.05,
        },
    )
    for i, r in enumerate(results):
        label = (
            f"batch #{i}: cp={r['cp_indices'].size} "
            f"an={r['anom_indices'].size} miss={r['miss_indices'].size}"
        )
        print(_row(label, r["values"]))


def run(seed: int = 42, length: int = 1000, out_dir: str = "gallery", gallery: bool = True) -> int:
    summary(seed, length)
    if not gallery:
        return 0
    try:
        import matplotlib  # noqa: F401
    except ImportError:
        print("\nThe gallery needs matplotlib: pip install 'velmora[plot]' (scripts/demo.sh installs it).")
        return 0
    from velmora import gallery as gallery_mod

    g = gallery_mod.build(out_dir, seed)
    print(f"\nGallery: {len(g.figures)} figures and {len(g.tables)} tables in "
          f"{os.path.join(out_dir, 'index.html')}")
    for problem in g.failures:
        print(f"  panel failed: {problem}")
    return 1 if g.failures else 0
