"""Recipe corpora: speed against homogeneous batches, Parquet writing, memory and GluonTS.

    python benchmarks/bench_recipes.py [--points 4e6] [--rounds 3] [--rss-points 1e8] [--skip-rss]

1. In memory: a recipe over 14 kinds (examples/recipes/general.toml) against homogeneous columnar
   batches of the same kinds, parameters (each component's first draw) and lengths (goal >= 0.8x).
2. Writing on 2 cores: the simple-mix corpus (examples/recipes/simple.toml, cheap kinds, so that
   writing is the bound) as part files written in parallel (``-o DIR/``) and as one
   file, against pyarrow writing the same, already generated table single-threaded to one file
   (goal >= 1.5x for the parallel writer), with pyarrow's defaults and with velmora's file options;
   plus generation alone and the two-core bound (see bench_write).
3. Memory: peak RSS of ``velmora generate --recipe`` for a corpus of --rss-points points.
4. GluonTS: the artificial-dataset recipe ``LinearTrend + SmoothSeasonality + RandomGaussian`` against
   a velmora recipe of the same mix (the ``seasonal`` kind: trend, seasonal wave, Gaussian noise).

Both sides alternate round by round in one process; a two-thread control (plain CPU work) shows how
much of two cores the machine gives. Figures are points per second, best of the rounds.
"""

from __future__ import annotations

import argparse
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

from velmora import _recipe_io, catalog, columnar, recipes, sim

HERE = os.path.dirname(os.path.abspath(__file__))
GENERAL = os.path.join(HERE, os.pardir, "examples", "recipes", "general.toml")
SIMPLE = os.path.join(HERE, os.pardir, "examples", "recipes", "simple.toml")


def uptime() -> str:
    return subprocess.run(["uptime"], capture_output=True, text=True).stdout.strip()


def control() -> float:
    """Speed-up of two threads of plain CPU work (hashing) over one: near 2.0 on two free cores."""
    import hashlib

    data = b"x" * (1 << 20)

    def work():
        for _ in range(60):
            hashlib.sha256(data).digest()

    t = time.perf_counter()
    work()
    one = time.perf_counter() - t
    t = time.perf_counter()
    threads = [threading.Thread(target=work) for _ in range(2)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    two = time.perf_counter() - t
    return 2 * one / two


def homogeneous_specs(r: recipes.Recipe, b: recipes.RecipeBatch) -> list[tuple]:
    """Per component: one generate_batch call with its first series' parameters, all its lengths and seeds."""
    specs = []
    for ci, c in enumerate(r.components):
        members = np.flatnonzero(b.component == ci)
        if members.size == 0:
            continue
        kind = catalog.KINDS[c.kind]
        build = sim._BUILDERS[c.kind][1]
        args = {**recipes._defaults(c.kind), **b.arguments_of(int(members[0]))}
        flat = catalog.flatten(kind, build(**args))
        specs.append((kind.code, flat.scalars, flat.arrays, b.lengths[members].astype(np.int32),
                      np.ascontiguousarray(b.seeds[members]), np.zeros(3 * members.size, np.uint64)))
    return specs


def fixed_recipe(r: recipes.Recipe, b: recipes.RecipeBatch) -> recipes.Recipe:
    """The same components with every parameter fixed at its first drawn value: then the homogeneous
    batches make exactly the same series, and the comparison isolates the recipe machinery."""
    d = r.to_dict()
    for ci, comp in enumerate(d["component"]):
        members = np.flatnonzero(b.component == ci)
        params = b.arguments_of(int(members[0])) if members.size else {}
        comp["params"] = {k: (v.tolist() if isinstance(v, np.ndarray) else v) for k, v in params.items()}
        comp.pop("injections", None)
    return recipes.load(d)


def bench_memory(r: recipes.Recipe, n: int, rounds: int, workers: int, label: str = "") -> None:
    b = recipes.generate(r, n, seed=1, n_workers=workers)
    specs = homogeneous_specs(r, b)
    points = b.values.size
    best = {"recipe": np.inf, "homogeneous": np.inf}
    times: dict[str, list[float]] = {side: [] for side in best}
    for k in range(rounds):
        order = ("recipe", "homogeneous") if k % 2 == 0 else ("homogeneous", "recipe")
        for side in order:
            t = time.perf_counter()
            if side == "recipe":
                recipes.generate(r, n, seed=1, n_workers=workers)
            else:
                for s in specs:
                    columnar.generate_batch(*s, {}, workers)
            times[side].append(time.perf_counter() - t)
            best[side] = min(best[side], times[side][-1])
    rec, hom = points / best["recipe"], points / best["homogeneous"]
    med = float(np.median(times["homogeneous"]) / np.median(times["recipe"]))
    print(f"in memory{label}, {len(r.components)} kinds, {n} series, {points} points, {workers or 'all'} workers:")
    print(f"  recipe       {rec / 1e6:8.2f} M points/s")
    print(f"  homogeneous  {hom / 1e6:8.2f} M points/s")
    print(f"  ratio        {rec / hom:8.2f}x (goal >= 0.8x); of the medians {med:.2f}x")


def bench_write(r: recipes.Recipe, n: int, rounds: int, tmp: str) -> None:
    """Writing the corpus. The goal's baseline is pyarrow writing the finished table to one file as a
    user would (``pq.write_table(table, path)``, pyarrow's defaults: snappy, dictionary attempts on every
    column, statistics everywhere). A stricter row gives pyarrow velmora's own file options (snappy,
    BYTE_STREAM_SPLIT values, dictionaries only for the name columns, statistics on the per-series
    columns), so both files are encoded alike. More rows split velmora's work: generation alone
    (one worker, in memory), what one core gives when it generates and then encodes,
    1 / (1/generation + 1/encoding), and twice that: two cores with generation and encoding
    overlapped perfectly."""
    import pyarrow.parquet as pq

    table = recipes.generate(r, n, seed=1).to_arrow()
    tuned = _recipe_io._parquet_options(None, None, table.schema)
    points = len(table.column("values").combine_chunks().values)
    best = {"pyarrow defaults, 1 file": np.inf, "pyarrow velmora's options": np.inf,
            "velmora generation only, 1 worker": np.inf,
            "velmora -o DIR/ -w 2": np.inf, "velmora -o FILE -w 2": np.inf}
    times: dict[str, list[float]] = {side: [] for side in best}
    for k in range(rounds):
        sides = list(best) if k % 2 == 0 else list(reversed(best))
        for side in sides:
            out = os.path.join(tmp, f"w{k}")
            t = time.perf_counter()
            if side.startswith("pyarrow defaults"):
                pq.write_table(table, out + ".parquet")
            elif side.startswith("pyarrow"):
                pq.write_table(table, out + ".parquet", row_group_size=max(1, table.num_rows // 4), **tuned)
            elif "generation only" in side:
                for _ in recipes.chunks(r, 0, n, seed=1, n_workers=1):
                    pass
            elif "DIR" in side:
                _recipe_io.write_dataset(out, r, 0, n, seed=1, n_workers=2)
            else:
                _recipe_io.write_parquet(out + ".parquet", r, 0, n, seed=1, n_workers=2)
            times[side].append(time.perf_counter() - t)
            best[side] = min(best[side], times[side][-1])
            shutil.rmtree(out, ignore_errors=True)
            if os.path.exists(out + ".parquet"):
                os.unlink(out + ".parquet")
    base = points / best["pyarrow defaults, 1 file"]
    rate = {side: points / t for side, t in best.items()}
    serial = 1 / (1 / rate["velmora generation only, 1 worker"] + 1 / rate["pyarrow velmora's options"])
    rate["bound: 1 core, generate then encode"] = serial
    rate["bound: 2 cores, perfect overlap"] = 2 * serial
    median = {side: points / float(np.median(ts)) for side, ts in times.items()}
    print(f"writing {n} series, {points} points (velmora generates as well; pyarrow only writes);"
          " best of the rounds, then the medians:")
    for side, v in rate.items():
        m = f"{median[side] / 1e6:8.2f} M points/s  {median[side] / median['pyarrow defaults, 1 file']:6.2f}x" \
            if side in median else ""
        print(f"  {side:<36} {v / 1e6:8.2f} M points/s  {v / base:6.2f}x   {m}")
    print("  goal: velmora -o DIR/ -w 2 >= 1.5x of pyarrow defaults")
    bound = rate["bound: 2 cores, perfect overlap"]
    print(f"  velmora -o DIR/ -w 2 reaches {rate['velmora -o DIR/ -w 2'] / bound:.0%} of the two-core bound "
          f"2/(1/G + 1/W) (best), {median['velmora -o DIR/ -w 2'] / bound:.0%} (median); goal >= 90%")


def bench_rss(points: float, tmp: str) -> None:
    r = recipes.load(GENERAL)
    mean = recipes._mean_length(r, None)
    n = int(points // mean)
    out = os.path.join(tmp, "rss.parquet")
    t = time.perf_counter()
    before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    subprocess.run([sys.executable, "-m", "velmora", "generate", "--recipe", GENERAL, "-n", str(n), "-o", out,
                    "-w", "2", "--no-progress"], check=True)
    dt = time.perf_counter() - t
    rss = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
    import pyarrow.parquet as pq

    meta = pq.read_metadata(out)
    print(f"velmora generate --recipe general.toml -n {n} (~{points:.0e} points): peak RSS {rss / 1024:.0f} MiB "
          f"(before {before / 1024:.0f}), {dt:.1f} s, {meta.num_rows} rows, {os.path.getsize(out) / 2**30:.2f} GiB")
    os.unlink(out)


def bench_gluonts(n: int, length: int, rounds: int) -> None:
    import pandas as pd
    from gluonts.dataset.artificial import recipe as rcp

    gl = {"target": rcp.Add([rcp.LinearTrend(slope=0.01), rcp.SmoothSeasonality(period=12, phase=0.0),
                              rcp.RandomGaussian(stddev=0.5)])}
    ours = recipes.load({"name": "gluonts-mix", "component": [{"name": "stl", "kind": "seasonal", "params": {
        "seasonality_period": {"prior": "choice", "values": [12]}, "trend": {"prior": "uniform", "low": 0.0,
                                                                             "high": 0.02},
        "seasonality_amplitude": 1.0, "noise_level": 0.5, "base_level": 0.0}}]})
    start = pd.Period("2000-01-01", freq="D")
    best = {"velmora": np.inf, "gluonts": np.inf}
    for k in range(rounds):
        for side in (("velmora", "gluonts") if k % 2 == 0 else ("gluonts", "velmora")):
            t = time.perf_counter()
            if side == "velmora":
                recipes.generate(ours, n, seed=k, length=length)
            else:
                for _ in rcp.generate(length, gl, start, seed=k):
                    pass  # generate() is infinite: take n entries
                    break
            best[side] = min(best[side], time.perf_counter() - t)
    # gluonts' generate yields forever; time n entries.
    t = time.perf_counter()
    it = rcp.generate(length, gl, start, seed=0)
    for _ in range(n):
        next(it)
    best["gluonts"] = time.perf_counter() - t
    v, g = n * length / best["velmora"], n * length / best["gluonts"]
    print(f"GluonTS artificial recipe (trend + seasonality + Gaussian noise), {n} series x {length}:")
    print(f"  velmora recipe  {v / 1e6:10.3f} M points/s")
    print(f"  gluonts recipe  {g / 1e6:10.3f} M points/s")
    print(f"  ratio           {v / g:10.1f}x")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--points", type=float, default=4e6)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--rss-points", type=float, default=1e8)
    ap.add_argument("--skip-rss", action="store_true")
    ap.add_argument("--write-only", action="store_true", help="only the writing rows (and the control)")
    args = ap.parse_args()
    print("uptime at start:", uptime())
    print(f"control: two threads of plain CPU work run {control():.2f}x one thread")
    if args.write_only:
        tmp = tempfile.mkdtemp(prefix="velmora-recipes-")
        try:
            simple = recipes.load(SIMPLE)
            bench_write(simple, int(args.points // recipes._mean_length(simple, None)), args.rounds, tmp)
        finally:
            shutil.rmtree(tmp, ignore_errors=True)
        print(f"control: two threads of plain CPU work run {control():.2f}x one thread")
        print("uptime at end:", uptime())
        return
    r = recipes.load(GENERAL)
    n = int(args.points // recipes._mean_length(r, None))
    tmp = tempfile.mkdtemp(prefix="velmora-recipes-")
    try:
        fixed = fixed_recipe(r, recipes.generate(r, n, seed=1))
        for w in (1, 2):
            bench_memory(r, n, args.rounds, w, " (drawn parameters)")
            bench_memory(fixed, n, args.rounds, w, " (parameters fixed per component: the same series both sides)")
        simple = recipes.load(SIMPLE)
        bench_write(simple, int(args.points // recipes._mean_length(simple, None)), args.rounds, tmp)
        bench_gluonts(2000, 256, args.rounds)
        if not args.skip_rss:
            bench_rss(args.rss_points, tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"control: two threads of plain CPU work run {control():.2f}x one thread")
    print("uptime at end:", uptime())


if __name__ == "__main__":
    main()
