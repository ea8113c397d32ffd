"""What marking missing values as Arrow nulls costs.

The Arrow columns of velmora keep the NumPy values buffer and add a validity
bitmap packed from ``isnan`` (one bit per value). This script compares, in one
process with the sides alternating round by round (best round of each):

- making the Arrow array with the bitmap, without it, and with pyarrow's own
  NaN-to-null conversion (``pa.array(values, from_pandas=True)``);
- writing one corpus chunk to Parquet with nulls and with NaN values;
- the long table of a panel through pandas and through Arrow.

Single-threaded throughout, so no scaling control is needed.

    python benchmarks/bench_tabular.py [--points 1e7]
"""

from __future__ import annotations

import argparse
import io

import numpy as np
from bench_columnar import alternate  # the script's folder is on sys.path

from velmora import catalog, columnar, corpus, sim


def show(title: str, best: dict[str, float], base: str, points: int) -> None:
    print(title)
    for name, t in best.items():
        print(f"  {name:<34} {t * 1e3:9.2f} ms  {points / t / 1e6:8.1f} M values/s  {t / best[base]:5.2f}x of {base}")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=float, default=1e7)
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()
    import pyarrow as pa
    import pyarrow.parquet as pq

    print("load:", open("/proc/loadavg").read().strip())
    n = int(args.points)
    rng = np.random.default_rng(0)
    for rate in (0.0, 0.02):
        values = rng.standard_normal(n)
        values[rng.random(n) < rate] = np.nan
        best = alternate({
            "float_array (bitmap, no copy)": lambda: columnar.float_array(values),
            "float_array(nulls=False)": lambda: columnar.float_array(values, nulls=False),
            "pa.array(from_pandas=True)": lambda: pa.array(values, from_pandas=True),
        }, args.rounds)
        show(f"Arrow float64 array of {n:.0e} values, {rate:.0%} NaN", best, "float_array(nulls=False)", n)

    kind = catalog.KINDS["seasonal"]
    flat = catalog.flatten(kind, catalog.kind_example_params(kind))
    spec = corpus.CorpusSpec("seasonal", tuple(flat.scalars), tuple(tuple(a) for a in flat.arrays), 4000,
                             length=250, pi_config={"missing_data": True, "missing_rate": 0.02})
    chunk = next(corpus.generate(spec))
    points = chunk.batch.values.size
    options = corpus.parquet_options()

    def write(nulls: bool) -> None:
        cols = {"series": pa.array(np.arange(len(chunk), dtype=np.int64))}
        cols.update((k, chunk.batch.arrow_column(k, nulls=nulls)) for k in columnar.COLUMNS)
        pq.write_table(pa.table(cols), io.BytesIO(), **options)

    best = alternate({"Parquet chunk, nulls": lambda: write(True), "Parquet chunk, NaN": lambda: write(False)},
                     args.rounds)
    show(f"One corpus chunk ({points:.0e} points, 2% missing) to Parquet in memory", best, "Parquet chunk, NaN",
         points)

    p = sim.panel("seasonal", 2000, 500, params={"seasonality_period": 12},
                  injections={"missing_data": True, "missing_rate": 0.02})
    best = alternate({"to_arrow (long)": lambda: p.to_arrow(freq="h"),
                      "to_pandas (long)": lambda: p.to_pandas(freq="h"),
                      "to_pandas(flags=True)": lambda: p.to_pandas(freq="h", flags=True)}, args.rounds)
    show(f"Long table of a panel ({p.values.size:.0e} points)", best, "to_pandas (long)", p.values.size)
    print("load:", open("/proc/loadavg").read().strip())


if __name__ == "__main__":
    main()
