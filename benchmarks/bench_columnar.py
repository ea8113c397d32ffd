"""Columnar batches against the list-returning batch, direct calls and NumPy,
and the corpus writer against pyarrow writing the same table from memory.

Every comparison runs its sides in this one process, alternating round by
round, and prints the best time of each side and their ratio. A control of
two threads of plain CPU work (SHA-256 over a buffer, which releases the
interpreter lock) shows whether a second core was free for the scaling rows.

    python benchmarks/bench_columnar.py                # everything, 1e8-point corpus rows
    python benchmarks/bench_columnar.py --corpus-points 2e7 --skip-rss
    python benchmarks/bench_columnar.py --only-scaling --rounds 9
"""

from __future__ import annotations

import argparse
import hashlib
import os
import resource
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

from velmora import _columnar, catalog, columnar, corpus
from velmora._lib import batch, statistical

RW = np.array([0.0, 1.0, 0.0, 0.0, 0.0])


def uptime() -> str:
    try:
        return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()
    except OSError:
        return "uptime unavailable"


def alternate(sides: dict[str, callable], rounds: int, after_round: callable = None) -> dict[str, float]:
    """Best time of each side over `rounds` rounds, the sides alternating inside a round; `after_round`
    runs between rounds (a control measured in the same conditions)."""
    for fn in sides.values():
        fn()  # warm-up
    best = {name: float("inf") for name in sides}
    for r in range(rounds):
        order = list(sides.items())
        if r % 2:
            order.reverse()
        for name, fn in order:
            t0 = time.perf_counter()
            fn()
            best[name] = min(best[name], time.perf_counter() - t0)
        if after_round is not None:
            after_round()
    return best


def batch_args(n: int, length: int, n_workers: int) -> tuple:
    return (0, RW, [], np.full(n, length, np.int32), np.arange(n, dtype=np.uint64),
            np.zeros(3 * n, np.uint64), {}, n_workers)


def per_series(rounds: int) -> None:
    n, length = 100_000, 10
    print(f"\n1e5 random walks x 10 points, 1 worker ({rounds} rounds):")
    t = alternate({
        "columnar": lambda: _columnar.generate_batch(*batch_args(n, length, 1)),
        "generate_batch": lambda: batch.generate_batch(*batch_args(n, length, 1)),
        "python loop": lambda: [statistical.random_walk(length, 0.0, 1.0, 0.0, s, 0, 0.0) for s in range(n)],
    }, rounds)
    for name, sec in t.items():
        print(f"  {name:<16} {sec / n * 1e6:6.3f} us/series")
    print(f"  ratio generate_batch / columnar: {t['generate_batch'] / t['columnar']:.2f}x  (goal: columnar <= 0.8 us)")


def long_series(rounds: int) -> None:
    n, length = 10_000, 1000
    print(f"\n1e4 random walks x 1000 points, 1 worker, against one direct call of 1e7 points ({rounds} rounds):")
    t = alternate({
        "columnar": lambda: _columnar.generate_batch(*batch_args(n, length, 1)),
        "direct": lambda: statistical.random_walk(n * length, 0.0, 1.0, 0.0, 1, 0, 0.0),
    }, rounds)
    print(f"  columnar {t['columnar'] * 1e3:8.1f} ms   direct {t['direct'] * 1e3:8.1f} ms   "
          f"columnar / direct: {t['columnar'] / t['direct']:.2f}x  (goal <= 1.1x)")


def cpu_control(seconds_of_work: int = 64) -> tuple[float, float]:
    data = os.urandom(8 << 20)

    def work(k: int) -> None:
        for _ in range(k):
            hashlib.sha256(data).digest()

    t0 = time.perf_counter()
    work(seconds_of_work)
    one = time.perf_counter() - t0
    threads = [threading.Thread(target=work, args=(seconds_of_work // 2,)) for _ in range(2)]
    t0 = time.perf_counter()
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    two = time.perf_counter() - t0
    return one, two


def scaling(rounds: int) -> None:
    print(f"\n2 workers against 1 ({rounds} rounds), with the plain-CPU control of two threads "
          "(one control round between the rounds of each size):")
    for n, length in [(100_000, 10), (100_000, 100), (10_000, 1000)]:
        one, two = batch_args(n, length, 1), batch_args(n, length, 2)
        sides = {"1": lambda: _columnar.generate_batch(*one), "2": lambda: _columnar.generate_batch(*two)}
        control = []

        def measure_control():
            c1, c2 = cpu_control(16)
            control.append(c1 / c2)

        best = alternate(sides, rounds, measure_control)
        print(f"  {n} x {length}: 1 worker {best['1'] * 1e3:7.1f} ms, 2 workers {best['2'] * 1e3:7.1f} ms, "
              f"speedup {best['1'] / best['2']:.2f}x (goal >= 1.85x) | control: two SHA-256 threads "
              f"{min(control):.2f}-{max(control):.2f}x | {uptime()}")


def streams(rounds: int) -> None:
    n = 10_000_000
    g = np.random.default_rng(1)
    print(f"\nn = 1e7 ({rounds} rounds):")
    t = alternate({
        "random_walk": lambda: statistical.random_walk(n, 0.0, 1.0, 0.0, 1, 0, 0.0),
        "numpy cumsum": lambda: g.standard_normal(n).cumsum(),
        "normal stream": lambda: statistical.seasonal(n, 1, 0.0, 0.0, 1.0, 0.0, 7, 0, 0.0),
        "numpy normal": lambda: g.standard_normal(n),
    }, rounds)
    print(f"  random_walk n=1e7: velmora {t['random_walk'] * 1e3:.1f} ms | NumPy standard_normal(n).cumsum() "
          f"{t['numpy cumsum'] * 1e3:.1f} ms   ratio {t['numpy cumsum'] / t['random_walk']:.2f}x (goal >= 2.5x)")
    print(f"  normal stream n=1e7: velmora {t['normal stream'] * 1e3:.1f} ms | NumPy standard_normal(n) "
          f"{t['numpy normal'] * 1e3:.1f} ms   ratio {t['numpy normal'] / t['normal stream']:.2f}x (goal >= 2.5x)")


def list_writer(path: str, spec: corpus.CorpusSpec, n_workers: int) -> None:
    """The corpus writer before the columnar path: per-series dicts from
    generate_batch, concatenated per chunk of 500,000 points, default options."""
    import pyarrow as pa
    import pyarrow.parquet as pq

    scalars = np.asarray(spec.scalars)
    chunk = max(1, 500_000 // spec.length)
    writer = None
    for lo in range(0, spec.n_series, chunk):
        hi = min(spec.n_series, lo + chunk)
        gen, pi = corpus.series_seeds(spec.seed, lo, hi)
        lengths = corpus.series_lengths(spec, lo, hi)
        rows = batch.generate_batch(spec.code, scalars, [], lengths, gen, pi, spec.pi_config, n_workers)

        def lists(key, t):
            parts = [r[key] for r in rows]
            off = np.zeros(len(parts) + 1, np.int64)
            np.cumsum([p.size for p in parts], out=off[1:])
            return pa.LargeListArray.from_arrays(pa.array(off), pa.array(np.concatenate(parts), type=t))

        table = pa.table({"series": pa.array(np.arange(lo, hi, dtype=np.int64)), "seed": pa.array(gen, pa.uint64()),
                          "length": pa.array(lengths, pa.int32()), "values": lists("values", pa.float64()),
                          **{k: lists(k, pa.int64()) for k in columnar.INDEX_KEYS}})
        if writer is None:
            writer = pq.ParquetWriter(path, table.schema)
        writer.write_table(table)
    writer.close()


def corpus_rows(points: int, rounds: int) -> None:
    import pyarrow as pa
    import pyarrow.parquet as pq

    length = 1000
    kind = catalog.KINDS["random_walk"]
    spec = corpus.CorpusSpec(kind="random_walk", scalars=tuple(RW), arrays=(), n_series=points // length,
                             length=length)
    assert kind.code == spec.code
    tmp = tempfile.mkdtemp(prefix="velmora-bench-")
    out = os.path.join(tmp, "c.parquet")
    # The same table in memory, one row group per chunk, for pyarrow alone.
    tables = [corpus._arrow_table(pa, ch) for ch in corpus.generate(spec)]
    options = corpus.parquet_options()

    def pyarrow_only() -> None:
        with pq.ParquetWriter(out, tables[0].schema, **options) as w:
            for t in tables:
                w.write_table(t, row_group_size=t.num_rows)

    print(f"\ncorpus of {points:.0e} random-walk points (n_workers=0, {rounds} rounds), default options "
          f"({corpus.DEFAULT_CODEC} + {corpus.DEFAULT_FLOAT_ENCODING}):")
    t = alternate({
        "velmora": lambda: corpus.write_parquet(out, spec, corpus.generate(spec)),
        "pyarrow": pyarrow_only,
        "list writer": lambda: list_writer(out, spec, 0),
    }, rounds)
    del tables
    for name, sec in t.items():
        print(f"  {name:<12} {sec:7.2f} s  {points / sec / 1e6:7.1f} M points/s")
    print(f"  velmora / list writer speed: {t['list writer'] / t['velmora']:.2f}x (goal >= 4x)   "
          f"velmora / pyarrow from memory: {t['velmora'] / t['pyarrow']:.2f}x (goal <= 1.3x)")
    os.unlink(out)
    os.rmdir(tmp)


def peak_rss(points_list: list[int]) -> None:
    # Measured by /usr/bin/time around a fresh interpreter: a child forked from
    # this process would report this process's resident size too.
    print("\npeak RSS of the velmora command writing a random-walk corpus (length 1000):")
    timer = "/usr/bin/time"
    if not os.path.exists(timer):
        print("  /usr/bin/time not found: skipped")
        return
    for points in points_list:
        with tempfile.TemporaryDirectory(prefix="velmora-rss-") as tmp:
            out = os.path.join(tmp, "c.parquet")
            cmd = [timer, "-f", "%M", sys.executable, "-m", "velmora", "generate", "random_walk", "-n",
                   str(points // 1000), "--length", "1000", "--no-progress", "-o", out]
            t0 = time.perf_counter()
            res = subprocess.run(cmd, capture_output=True, text=True, check=True,
                                 env=dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path)))
            sec = time.perf_counter() - t0
            size = os.path.getsize(out)
            print(f"  {points:.0e} points: peak RSS {int(res.stderr.split()[-1]) / 1024:7.1f} MiB, "
                  f"{sec:6.1f} s ({points / sec / 1e6:.1f} M points/s), file {size / 2**20:.0f} MiB")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--corpus-points", type=float, default=1e8)
    ap.add_argument("--corpus-rounds", type=int, default=2)
    ap.add_argument("--rss-points", default="1e7,1e8", help="comma-separated corpus sizes for the RSS rows")
    ap.add_argument("--skip-rss", action="store_true")
    ap.add_argument("--only-scaling", action="store_true", help="run only the 1-against-2-workers rows")
    args = ap.parse_args()
    print("uptime at start:", uptime())
    if args.only_scaling:
        scaling(args.rounds)
        print("\nuptime at end:", uptime())
        return
    if not args.skip_rss:
        peak_rss([int(float(x)) for x in args.rss_points.split(",")])
    per_series(args.rounds)
    long_series(args.rounds)
    streams(args.rounds)
    scaling(args.rounds)
    corpus_rows(int(args.corpus_points), args.corpus_rounds)
    print("\nuptime at end:", uptime())


if __name__ == "__main__":
    main()
