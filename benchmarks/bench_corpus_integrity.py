"""Cost of the corpus checksums: Parquet writes and reads with and without page
checksums (the corpus default codec and encoding), and the CRC-32 of every
.npz entry against the time np.savez / np.load take. Sides alternate round by
round in one process (bench_columnar.alternate); best of the rounds.

    python benchmarks/bench_corpus_integrity.py [--points 1e7] [--rounds 5]
"""

from __future__ import annotations

import argparse
import io
import os
import shutil
import tempfile

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
from bench_columnar import alternate, uptime  # the script's folder is on sys.path
from bench_corpus import spec_for

from velmora import corpus


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=float, default=1e7)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    print("uptime at start:", uptime())
    spec = spec_for("random_walk", int(args.points) // 1000, 1000)
    tables = [corpus._arrow_table(pa, ch) for ch in corpus.generate(spec)]
    tmp = tempfile.mkdtemp(prefix="velmora-crc-")
    paths = {on: os.path.join(tmp, f"c{int(on)}.parquet") for on in (False, True)}

    def write(on: bool) -> None:
        options = corpus.parquet_options() | {"write_page_checksum": on}
        with pq.ParquetWriter(paths[on], tables[0].schema, **options) as w:
            for t in tables:
                w.write_table(t, row_group_size=t.num_rows)

    w = alternate({"without": lambda: write(False), "with": lambda: write(True)}, args.rounds)
    r = alternate({
        "without": lambda: pq.ParquetFile(paths[False]).read(),
        "with": lambda: pq.ParquetFile(paths[True], page_checksum_verification=True).read(),
    }, args.rounds)
    print(f"Parquet, {args.points:.0e} points: write {w['without']:.3f} s -> {w['with']:.3f} s with page checksums "
          f"(x{w['with'] / w['without']:.2f}); read {r['without']:.3f} s -> {r['with']:.3f} s verified "
          f"(x{r['with'] / r['without']:.2f})")

    values = np.concatenate([t.column("values").combine_chunks().values.to_numpy() for t in tables])
    buf = io.BytesIO()
    np.savez(buf, values=values)
    npz = alternate({
        "savez": lambda: np.savez(io.BytesIO(), values=values),
        "load": lambda: np.load(io.BytesIO(buf.getvalue()))["values"],
        "crc32": lambda: corpus._array_checksum(values),
    }, args.rounds)
    print(f".npz values ({values.nbytes / 1e6:.0f} MB): savez {npz['savez']:.3f} s, load {npz['load']:.3f} s, "
          f"CRC-32 {npz['crc32']:.3f} s (x{(npz['savez'] + npz['crc32']) / npz['savez']:.2f} on a write, "
          f"x{(npz['load'] + npz['crc32']) / npz['load']:.2f} on a read)")
    shutil.rmtree(tmp)
    print("uptime at end:", uptime())


if __name__ == "__main__":
    main()
