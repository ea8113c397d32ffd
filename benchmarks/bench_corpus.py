"""Parquet codecs and encodings for corpus files: size and write/read speed of
each option on the same chunks, alternating round by round in one process.
The corpus default (velmora.corpus.DEFAULT_CODEC / DEFAULT_FLOAT_ENCODING) is
chosen from these figures.

    python benchmarks/bench_corpus.py [--points 1e7] [--rounds 3]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import tempfile
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

from velmora import catalog, corpus

OPTIONS = [(codec, enc) for enc in corpus.FLOAT_ENCODINGS for codec in corpus.CODECS]


def spec_for(kind_name: str, n_series: int, length: int) -> corpus.CorpusSpec:
    kind = catalog.KINDS[kind_name]
    flat = catalog.flatten(kind, catalog.kind_example_params(kind))
    return corpus.CorpusSpec(kind=kind_name, scalars=tuple(flat.scalars.tolist()),
                             arrays=tuple(tuple(a.tolist()) for a in flat.arrays), n_series=n_series, length=length)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=float, default=1e7)
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    print("uptime at start:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    length = 1000
    tmp = tempfile.mkdtemp(prefix="velmora-enc-")
    path = os.path.join(tmp, "c.parquet")
    for kind in ("random_walk", "seasonal"):
        spec = spec_for(kind, int(args.points) // length, length)
        tables = [corpus._arrow_table(pa, ch) for ch in corpus.generate(spec)]
        raw = sum(t.column("values").combine_chunks().values.nbytes for t in tables)
        best_w = {o: float("inf") for o in OPTIONS}
        best_r = {o: float("inf") for o in OPTIONS}
        size = {}
        for r in range(args.rounds):
            for opt in OPTIONS if r % 2 == 0 else reversed(OPTIONS):
                options = corpus.parquet_options(*opt)
                t0 = time.perf_counter()
                with pq.ParquetWriter(path, tables[0].schema, **options) as w:
                    for t in tables:
                        w.write_table(t, row_group_size=t.num_rows)
                best_w[opt] = min(best_w[opt], time.perf_counter() - t0)
                size[opt] = os.path.getsize(path)
                t0 = time.perf_counter()
                pq.read_table(path)
                best_r[opt] = min(best_r[opt], time.perf_counter() - t0)
        points = int(args.points)
        print(f"\n{kind}, {points:.0e} points, values {raw / 2**20:.0f} MiB raw float64 ({args.rounds} rounds):")
        print(f"  {'codec':<8} {'float encoding':<18} {'size MiB':>9} {'x raw':>6} {'write Mpts/s':>13} "
              f"{'read Mpts/s':>12}")
        for opt in OPTIONS:
            print(f"  {opt[0]:<8} {opt[1]:<18} {size[opt] / 2**20:9.1f} {size[opt] / raw:6.3f} "
                  f"{points / best_w[opt] / 1e6:13.1f} {points / best_r[opt] / 1e6:12.1f}")
        base = ("snappy", "dictionary")  # pyarrow's own default, what the corpus wrote before
        dflt = (corpus.DEFAULT_CODEC, corpus.DEFAULT_FLOAT_ENCODING)
        print(f"  default {dflt[0]} + {dflt[1]} against pyarrow's snappy + dictionary: size "
              f"{size[dflt] / size[base]:.3f}x, write speed {best_w[base] / best_w[dflt]:.2f}x, "
              f"read speed {best_r[base] / best_r[dflt]:.2f}x")
    os.unlink(path)
    os.rmdir(tmp)
    print("\nuptime at end:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
