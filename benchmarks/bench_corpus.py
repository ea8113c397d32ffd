"""Parquet codecs and encodings for corpus files: size and write/read speed of
each option on the same chunks, alternating round by round in one process.
The corpus default (velmora.corpus.DEFAULT_CODEC / DEFAULT_FLOAT_ENCODING) is
chosen from these figures.

``--cli`` instead times the command, ``velmora generate`` in a fresh interpreter,
against pyarrow writing the same finished table with the same options (page
checksums on) from memory, alternating round by round: the command's fixed cost
(1 series of 10 points) and, past that cost, 1e5 x 1000 and 1e6 x 10 points.

    python benchmarks/bench_corpus.py [--points 1e7] [--rounds 3]
    python benchmarks/bench_corpus.py --cli [--rounds 5]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import sys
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


def uptime() -> str:
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def command(n: int, length: int, out: str) -> float:
    """Wall time of ``velmora generate random_walk`` in a fresh interpreter, as a user runs it: with the
    bytecode cache (an installed package has one; this checkout's environment may disable writing it)."""
    env = {k: v for k, v in os.environ.items() if k != "PYTHONDONTWRITEBYTECODE"}
    env.setdefault("PYTHONPYCACHEPREFIX", os.path.join(tempfile.gettempdir(), "velmora-bench-pyc"))
    t = time.perf_counter()
    subprocess.run([sys.executable, "-m", "velmora", "generate", "random_walk", "-n", str(n), "--length", str(length),
                    "-o", out, "--force", "--no-progress"], check=True, env=env, capture_output=True)
    return time.perf_counter() - t


def cli_against_pyarrow(rounds: int) -> None:
    tmp = tempfile.mkdtemp(prefix="velmora-cli-")
    out = os.path.join(tmp, "c.parquet")
    command(1, 10, out)  # fills the bytecode cache
    shapes = [(100_000, 1000), (1_000_000, 10)]
    tables = {}
    for n, length in shapes:
        spec = spec_for("random_walk", n, length)
        tables[n, length] = [corpus._arrow_table(pa, ch) for ch in corpus.generate(spec)]
    options = corpus.parquet_options()
    assert options["write_page_checksum"]

    def pyarrow_write(key: tuple[int, int]) -> float:
        t = time.perf_counter()
        with pq.ParquetWriter(out, tables[key][0].schema, **options) as w:
            for tb in tables[key]:
                w.write_table(tb, row_group_size=tb.num_rows)
        return time.perf_counter() - t

    sides = {"fixed": lambda: command(1, 10, out)}
    for key in shapes:
        sides[f"velmora {key}"] = lambda key=key: command(*key, out)
        sides[f"pyarrow {key}"] = lambda key=key: pyarrow_write(key)
    times: dict[str, list[float]] = {side: [] for side in sides}
    loads = []
    for r in range(rounds):
        for side in sides if r % 2 == 0 else reversed(list(sides)):
            times[side].append(sides[side]())
        loads.append(uptime())
        print(f"  round {r + 1}: {loads[-1]}")
    best = {side: min(ts) for side, ts in times.items()}
    med = {side: float(np.median(ts)) for side, ts in times.items()}
    print(f"\nvelmora generate (fresh process) against pyarrow writing the same table, {options['compression']}, "
          f"page checksums on ({rounds} rounds; best, then median):")
    print(f"  fixed cost, 1 series of 10 points: {best['fixed']:.3f} s, median {med['fixed']:.3f} s (goal <= 0.2 s)")
    for key in shapes:
        for stat, t in (("best", best), ("median", med)):
            past = t[f"velmora {key}"] - t["fixed"]
            print(f"  {key[0]:.0e} x {key[1]:<5} {stat:<6} velmora {t[f'velmora {key}']:7.2f} s (past the fixed cost "
                  f"{past:6.2f} s), pyarrow {t[f'pyarrow {key}']:6.2f} s: {past / t[f'pyarrow {key}']:.2f}x "
                  "(goal <= 1.2x)")
    os.unlink(out)
    os.rmdir(tmp)


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=float, default=1e7)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--cli", action="store_true", help="time the command against pyarrow instead")
    args = ap.parse_args()
    if args.cli:
        print("uptime at start:", uptime())
        cli_against_pyarrow(args.rounds)
        print("uptime at end:", uptime())
        return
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
