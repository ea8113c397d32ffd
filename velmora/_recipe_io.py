"""Recipe corpora on disk: one Parquet file, a dataset directory of part files
written in parallel, a Dask run, and the ``velmora generate --recipe`` command.

Every file carries the recipe (TOML) and the seed in its metadata, so
``velmora generate --recipe corpus.parquet`` makes the same file again.
"""

from __future__ import annotations

import os
from collections.abc import Iterator, Sequence
from concurrent.futures import ThreadPoolExecutor
from typing import Any

from velmora import _recipe_core as recipes, corpus  # the core: the recipes facade imports this module

PART_NAME = "part-{start:012d}-{stop:012d}.parquet"


def _parquet_options(codec: str | None, float_encoding: str | None, schema: Any = None) -> dict[str, Any]:
    """The corpus writer's options; columns that are dictionaries in Arrow (component, kind, named
    choices) stay dictionary-encoded in the file: their dictionary pages are written as they are, which
    is smaller and faster than spelling out every string."""
    options = corpus.parquet_options(codec or corpus.DEFAULT_CODEC, float_encoding or corpus.DEFAULT_FLOAT_ENCODING)
    if schema is not None and options["use_dictionary"] is False:
        import pyarrow as pa

        options["use_dictionary"] = [f.name for f in schema if pa.types.is_dictionary(f.type)]
    return options


def write_parquet(path: str | os.PathLike[str], recipe: recipes.Recipe, start: int, stop: int, *, seed: int = 0,
                  length: Any = None, n_workers: int = 0, chunk_series: int | None = None,
                  codec: str | None = None, float_encoding: str | None = None, prefetch: bool = True,
                  span: tuple[int, int] | None = None) -> int:
    """Series ``start`` … ``stop - 1`` as one Parquet file, one row group per chunk; the next chunk is
    generated while the current one is written. ``span``: the range of the whole run the file is a part
    of (its metadata names it). Returns the row count."""
    corpus.require_pyarrow()
    import pyarrow.parquet as pq

    _parquet_options(codec, float_encoding)  # bad options fail before any work
    chunks: Iterator[recipes.RecipeBatch] = recipes.chunks(recipe, start, max(start, stop), seed=seed, length=length,
                                                           n_workers=n_workers, chunk_series=chunk_series, span=span)
    rows = 0
    with corpus.atomic_path(path) as tmp:
        writer = None
        source = corpus._prefetched(chunks) if prefetch else chunks
        try:
            for b in source:
                table = b.to_arrow()
                if writer is None:
                    options = _parquet_options(codec, float_encoding, table.schema)
                    writer = pq.ParquetWriter(tmp, table.schema, **options)
                writer.write_table(table, row_group_size=max(1, table.num_rows))
                rows += table.num_rows
            if writer is None:  # an empty range still makes a file with the schema
                empty = recipes.generate(recipe, 0, seed=seed, length=length, start=start)
                empty.span = span or (start, start)
                table = empty.to_arrow()
                writer = pq.ParquetWriter(tmp, table.schema, **_parquet_options(codec, float_encoding, table.schema))
                writer.write_table(table)
        finally:
            if prefetch:
                source.close()  # type: ignore[attr-defined]
            if writer is not None:
                writer.close()
    return rows


def split(start: int, stop: int, parts: int) -> list[tuple[int, int]]:
    """``parts`` consecutive ranges covering start … stop - 1 (the first ones one longer)."""
    n = stop - start
    parts = max(1, min(parts, n)) if n else 1
    q, r = divmod(n, parts)
    out, a = [], start
    for k in range(parts):
        b = a + q + (1 if k < r else 0)
        out.append((a, b))
        a = b
    return out


def write_dataset(directory: str | os.PathLike[str], recipe: recipes.Recipe, start: int, stop: int, *,
                  seed: int = 0, length: Any = None, n_workers: int = 0, parts: int | None = None,
                  series_per_part: int | None = None, codec: str | None = None,
                  float_encoding: str | None = None) -> list[str]:
    """Series ``start`` … ``stop - 1`` as part files ``part-<start>-<stop>.parquet`` in ``directory``,
    encoded in parallel (one writer thread per part at a time, ``n_workers`` of them, each generating
    with one worker). The rows equal those of :func:`write_parquet` over the same range."""
    directory = os.fspath(directory)
    os.makedirs(directory, exist_ok=True)
    threads = n_workers if n_workers > 0 else (os.cpu_count() or 1)
    if series_per_part is not None:
        ranges = [(a, min(a + series_per_part, stop)) for a in range(start, stop, series_per_part)] or [(start, stop)]
    else:
        ranges = split(start, stop, parts if parts is not None else threads)

    def one(r: tuple[int, int]) -> str:
        path = os.path.join(directory, PART_NAME.format(start=r[0], stop=r[1]))
        write_parquet(path, recipe, r[0], r[1], seed=seed, length=length, n_workers=1, codec=codec,
                      float_encoding=float_encoding, prefetch=False, span=(start, stop))
        return path

    with ThreadPoolExecutor(max_workers=threads, thread_name_prefix="velmora-recipe") as ex:
        return list(ex.map(one, ranges))


def read_recipe(path: str | os.PathLike[str]) -> tuple[recipes.Recipe, int]:
    """The recipe and seed stored in a corpus file's metadata."""
    corpus.require_pyarrow()
    import pyarrow.parquet as pq

    meta = pq.read_schema(path).metadata or {}
    if b"velmora.recipe" not in meta:
        raise recipes.RecipeError(f"{os.fspath(path)} holds no recipe in its metadata")
    return recipes.loads(meta[b"velmora.recipe"].decode()), int(meta.get(b"velmora.seed", b"0"))


def dask_dataset(directory: str | os.PathLike[str], recipe: recipes.Recipe, n_series: int, *, seed: int = 0,
                 length: Any = None, series_per_task: int = 100_000, client: Any = None) -> list[str]:
    """The corpus on Dask: one task per range of series ids, each writing its own part file (the
    same names and rows as :func:`write_dataset` with ``series_per_part``). Returns the paths."""
    import dask

    directory = os.fspath(directory)
    os.makedirs(directory, exist_ok=True)
    text = recipe.to_toml()
    tasks = [dask.delayed(_dask_part)(directory, text, a, min(a + series_per_task, n_series), seed, length, n_series)
             for a in range(0, n_series, series_per_task)]
    if client is not None:
        return list(client.gather(client.compute(tasks)))
    return list(dask.compute(*tasks))


def _dask_part(directory: str, text: str, start: int, stop: int, seed: int, length: Any, n_series: int) -> str:
    # The recipe travels as TOML: a worker rebuilds and re-validates it.
    recipe = recipes.loads(text)
    path = os.path.join(directory, PART_NAME.format(start=start, stop=stop))
    write_parquet(path, recipe, start, stop, seed=seed, length=length, n_workers=1, prefetch=False,
                  span=(0, n_series))
    return path


# ------------------------------------------------------------- command line

def parse_length(text: str | None, error: type[Exception]) -> int | tuple[int, int] | None:
    if text is None:
        return None
    try:
        if ":" in text:
            lo, hi = (int(x) for x in text.split(":", 1))
            if not 1 <= lo <= hi <= 2**31 - 1:
                raise ValueError
            return lo, hi
        v = int(text)
        if not 1 <= v <= 2**31 - 1:
            raise ValueError
        return v
    except ValueError:
        raise error(f"--length must be L or MIN:MAX with 1 <= MIN <= MAX <= 2**31 - 1, got {text!r}") from None


def _int(name: str, text: Any, lo: int, hi: int, error: type[Exception]) -> int:
    try:
        v = int(text)
    except (TypeError, ValueError):
        raise error(f"--{name} must be an integer, got {text!r}") from None
    if not lo <= v <= hi:
        raise error(f"--{name} must be in [{lo}, {hi}], got {v}")
    return v


def run_cli(args: Any, error: type[Exception]) -> int:
    """``velmora generate --recipe FILE``: FILE is a recipe (.toml) or a corpus (.parquet) whose
    metadata holds one. -o OUT.parquet writes one file; -o DIR/ (or an existing directory) writes
    part files in parallel."""
    import sys

    clash = [opt for opt, value in (("KIND", args.kind), ("--config", args.config), ("--lengths", args.lengths),
                                    ("--param", args.param), ("--scalars", args.scalars), ("--array", args.array),
                                    ("--inject", args.inject), ("--row-group-points", args.row_group_points))
             if value]
    if clash:
        raise error(f"--recipe sets the kinds, parameters and injections itself; drop {', '.join(clash)}")
    source = args.recipe
    stored_seed = None
    stored: dict[str, Any] = {"length": None, "start": None, "stop": None}
    if source.lower().endswith(".parquet"):
        recipe, stored_seed = read_recipe(source)
        import pyarrow.parquet as pq

        # A corpus file re-makes itself: its length override and range of ids unless given again.
        stored = recipes.provenance(pq.read_schema(source).metadata or {})
    else:
        if not os.path.isfile(source):
            raise error(f"recipe file {source!r} does not exist")
        recipe = recipes.load(source)
    seed = _int("seed", args.seed, 0, 2**64 - 1, error) if args.seed is not None else (stored_seed or 0)
    if args.n_series is None and stored["stop"] is None:
        raise error("--recipe needs -n N (the corpus size)")
    n = _int("n-series", args.n_series, 0, 2**62, error) if args.n_series is not None else stored["stop"]
    length = parse_length(args.length, error) if args.length is not None else stored["length"]
    # Without -n the stored range is the default; -n N means ids 0 … N - 1 as for a recipe file.
    start = _int("start", args.start, 0, n, error) if args.start is not None else \
        ((stored["start"] or 0) if args.n_series is None else 0)
    stop = n if args.stop is None else _int("stop", args.stop, 0, n, error)
    if start > stop:
        raise error(f"start {start} is after stop {stop}")
    workers = _int("workers", args.workers, 0, 4096, error)
    out = args.output
    to_dir = out.endswith(("/", os.sep)) or os.path.isdir(out)
    if not to_dir and not out.lower().endswith(".parquet"):
        raise error(f"with --recipe the output is a .parquet file or a directory (ending in /), got {out!r}")
    corpus.require_pyarrow()
    if to_dir:
        files = write_dataset(out, recipe, start, stop, seed=seed, length=length, n_workers=workers,
                              codec=args.codec, float_encoding=args.float_encoding)
        print(f"wrote {stop - start} series of recipe {recipe.name!r} to {len(files)} files in {out}",
              file=sys.stderr)
        return 0
    if os.path.exists(out) and not args.force:
        raise error(f"{out} exists; pass --force to replace it")
    if not os.path.isdir(os.path.dirname(os.path.abspath(out))):
        raise error(f"directory of {out} does not exist")
    rows = write_parquet(out, recipe, start, stop, seed=seed, length=length, n_workers=workers,
                         codec=args.codec, float_encoding=args.float_encoding)
    print(f"wrote {rows} series of recipe {recipe.name!r} to {out}", file=sys.stderr)
    return 0


def shipped() -> Sequence[str]:
    """Paths of the shipped recipes: installed beside the package, or examples/recipes of a source checkout."""
    package = os.path.dirname(os.path.abspath(__file__))
    for here in (os.path.join(package, "_recipes"), os.path.join(os.path.dirname(package), "examples", "recipes")):
        if os.path.isdir(here):
            return sorted(os.path.join(here, f) for f in os.listdir(here) if f.endswith(".toml"))
    return []
