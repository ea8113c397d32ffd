"""Cost of the corpus checksums: Parquet writes and reads with and without page
checksums (the corpus default codec and encoding), and the CRC-32 of every
.npz entry against the time np.savez / np.load take. Sides alternate round by
round in one process; best of the rounds.

    python benchmarks/bench_corpus_integrity.py [--points 1e7] [--rounds 5]
"""

from __future__ import annotations

import argparse
import io
import os
import subprocess
import tempfile
import time

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq

from velmora import catalog, corpus


def best_of(rounds: int, sides: dict[str, callable]) -> dict[str, float]:
    best = {name: float("inf") for name in sides}
    names = list(sides)
    for r in range(rounds):
        for name in names if r % 2 == 0 else reversed(names):
            t0 = time.perf_counter()
            sides[name]()
            best[name] = min(best[name], time.perf_counter() - t0)
    return best


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=float, default=1e7)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    print("uptime at start:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())
    length = 1000
    kind = catalog.KINDS["random_walk"]
    flat = catalog.flatten(kind, catalog.kind_example_params(kind))
    spec = corpus.CorpusSpec(kind=kind.name, scalars=tuple(flat.scalars.tolist()),
                             arrays=tuple(tuple(a.tolist()) for a in flat.arrays),
                             n_series=int(args.points) // length, length=length)
    tables = [corpus._arrow_table(pa, ch) for ch in corpus.generate(spec)]
    tmp = tempfile.mkdtemp(prefix="velmora-crc-")
    paths = {on: os.path.join(tmp, f"c{int(on)}.parquet") for on in (False, True)}

    def write(on: bool) -> None:
        options = corpus.parquet_options() | {"write_page_checksum": on}
        with pq.ParquetWriter(paths[on], tables[0].schema, **options) as w:
            for t in tables:
                w.write_table(t, row_group_size=t.num_rows)

    w = best_of(args.rounds, {"without": lambda: write(False), "with": lambda: write(True)})
    r = best_of(args.rounds, {
        "without": lambda: pq.ParquetFile(paths[False]).read(),
        "with": lambda: pq.ParquetFile(paths[True], page_checksum_verification=True).read(),
    })
    print(f"Parquet, {args.points:.0e} points: write {w['without']:.3f} s -> {w['with']:.3f} s with page checksums "
          f"(x{w['with'] / w['without']:.2f}); read {r['without']:.3f} s -> {r['with']:.3f} s verified "
          f"(x{r['with'] / r['without']:.2f})")

    values = np.concatenate([t.column("values").combine_chunks().values.to_numpy() for t in tables])
    buf = io.BytesIO()
    np.savez(buf, values=values)
    npz = best_of(args.rounds, {
        "savez": lambda: np.savez(io.BytesIO(), values=values),
        "load": lambda: np.load(io.BytesIO(buf.getvalue()))["values"],
        "crc32": lambda: corpus._array_checksum(values),
    })
    print(f".npz values ({values.nbytes / 1e6:.0f} MB): savez {npz['savez']:.3f} s, load {npz['load']:.3f} s, "
          f"CRC-32 {npz['crc32']:.3f} s (x{(npz['savez'] + npz['crc32']) / npz['savez']:.2f} on a write, "
          f"x{(npz['load'] + npz['crc32']) / npz['load']:.2f} on a read)")
    print("uptime at end:", subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip())


if __name__ == "__main__":
    main()
