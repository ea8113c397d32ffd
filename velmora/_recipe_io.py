"""Recipe corpora on disk: one Parquet file, a dataset directory of part files
written in parallel, a Dask run, and the ``velmora generate --recipe`` command.

Every file carries the recipe (TOML) and the seed in its metadata, so
``velmora generate --recipe corpus.parquet`` makes the same file again.
"""

from __future__ import annotations

import errno
import os
import re
import threading
from collections.abc import Iterator, Sequence
from concurrent.futures import ThreadPoolExecutor, wait
from typing import Any

import numpy as np

from velmora import _recipe_core as recipes, columnar, corpus  # the core: the recipes facade imports this module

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
                  cancel: threading.Event | None = None, span: tuple[int, int] | None = None) -> int:
    """Series ``start`` … ``stop - 1`` as one Parquet file, one row group per chunk; the next chunk is
    generated while the current one is written. ``span``: the range of the whole run the file is a part
    of (its metadata names it). Returns the row count. A set ``cancel`` stops the run at the next chunk
    (raising :class:`Cancelled`, the file not written)."""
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
                if cancel is not None and cancel.is_set():
                    raise Cancelled
                table = b.to_arrow()
                if writer is None:
                    options = _parquet_options(codec, float_encoding, table.schema)
                    writer = pq.ParquetWriter(tmp, _signed(table.schema), **options)
                writer.write_table(table.replace_schema_metadata(writer.schema.metadata),
                                   row_group_size=max(1, table.num_rows))
                rows += table.num_rows
            if writer is None:  # an empty range still makes a file with the schema
                empty = recipes.generate(recipe, 0, seed=seed, length=length, start=start)
                empty.span = span or (start, start)
                table = empty.to_arrow()
                writer = pq.ParquetWriter(tmp, _signed(table.schema),
                                          **_parquet_options(codec, float_encoding, table.schema))
                writer.write_table(table.replace_schema_metadata(writer.schema.metadata))
            if cancel is not None and cancel.is_set():
                raise Cancelled
        finally:
            if prefetch:
                source.close()  # type: ignore[attr-defined]
            if writer is not None:
                writer.close()
    return rows


def _signed(schema: Any) -> Any:
    """The schema with a digest of its velmora metadata, which the reader checks."""
    return schema.with_metadata(corpus.with_digest(dict(schema.metadata or {})))


class Cancelled(Exception):
    """A part stopped by :func:`write_dataset`'s cancellation (its temporary file removed)."""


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


def _positive(name: str, value: Any) -> int:
    return recipes.positive_int(name, value)


_PART_RE = re.compile(r"part-(\d{12})-(\d{12})\.parquet")


def _overlapping_parts(directory: str, start: int, stop: int) -> list[str]:
    """Part files already in ``directory`` that share ids with start … stop - 1 under other bounds."""
    out = []
    for name in sorted(os.listdir(directory)):
        m = _PART_RE.fullmatch(name)
        if m and int(m[1]) < stop and start < int(m[2]) and (int(m[1]), int(m[2])) != (start, stop):
            out.append(name)
    return out


def write_dataset(directory: str | os.PathLike[str], recipe: recipes.Recipe, start: int, stop: int, *,
                  seed: int = 0, length: Any = None, n_workers: int = 0, parts: int | None = None,
                  series_per_part: int | None = None, codec: str | None = None,
                  float_encoding: str | None = None, grace: float | None = None) -> list[str]:
    """Series ``start`` … ``stop - 1`` as part files ``part-<start>-<stop>.parquet`` in ``directory``,
    encoded in parallel (one writer thread per part at a time, ``n_workers`` of them, each generating
    with one worker). The rows equal those of :func:`write_parquet` over the same range.

    Parts already in the directory that overlap the range under other bounds are refused (they would
    read as series twice). On an interrupt (KeyboardInterrupt, or the CLI's termination signals) the
    running parts stop at their next chunk and are removed, finished parts stay, and the exception
    carries ``dataset``: the directory, the range and the (path, start, stop) of every part kept.
    ``grace`` bounds the wait for the running parts (seconds; None waits for them): past it their
    temporary files are removed at once and the threads are left to stop at their next chunk, for a
    caller that ends the process right away (the command line)."""
    if parts is not None:
        parts = _positive("parts", parts)
    if series_per_part is not None:
        series_per_part = _positive("series_per_part", series_per_part)
    directory = os.fspath(directory)
    os.makedirs(directory, exist_ok=True)
    threads = n_workers if n_workers > 0 else (os.cpu_count() or 1)
    if series_per_part is not None:
        ranges = [(a, min(a + series_per_part, stop)) for a in range(start, stop, series_per_part)] or [(start, stop)]
    else:
        ranges = split(start, stop, parts if parts is not None else threads)
    clash = _overlapping_parts(directory, start, stop) if stop > start else []
    if clash:
        shown = ", ".join(clash[:3]) + (f" and {len(clash) - 3} more" if len(clash) > 3 else "")
        raise ValueError(f"{directory} already holds parts of series {start} to {stop - 1} under other bounds "
                         f"({shown}), which would read as series twice; remove them or write to another directory")
    cancel = threading.Event()

    def one(r: tuple[int, int]) -> str:
        if cancel.is_set():
            raise Cancelled
        path = os.path.join(directory, PART_NAME.format(start=r[0], stop=r[1]))
        try:
            write_parquet(path, recipe, r[0], r[1], seed=seed, length=length, n_workers=1, codec=codec,
                          float_encoding=float_encoding, prefetch=False, cancel=cancel,
                          span=(start, stop))
        except OSError as exc:  # name the part, not its hidden temporary file
            raise OSError(exc.errno, f"cannot write {path}: {exc.strerror or exc}") from None
        return path

    ex = ThreadPoolExecutor(max_workers=threads, thread_name_prefix="velmora-recipe")
    futures = [ex.submit(one, r) for r in ranges]
    try:
        out = [f.result() for f in futures]
    except BaseException as exc:
        cancel.set()
        for f in futures:
            f.cancel()
        _, running = wait(futures, timeout=grace)  # each running part stops at its next chunk
        ex.shutdown(wait=not running)
        if running:  # a chunk is still being made: its part is unfinished, remove it now
            for tmp in corpus.own_temp_files(directory):
                try:
                    os.unlink(tmp)
                except OSError:
                    pass
        if isinstance(exc, KeyboardInterrupt):
            exc.dataset = (directory, start, stop,  # type: ignore[attr-defined]
                           [(f.result(), a, b) for f, (a, b) in zip(futures, ranges)
                            if f.done() and not f.cancelled() and f.exception() is None])
        raise
    ex.shutdown(wait=True)
    return out


def _meta_seed(path: str, raw: bytes) -> int:
    text = raw.decode("ascii", "replace")
    if not re.fullmatch(r"[0-9]{1,20}", text) or int(text) >= 2**64:
        raise corpus.CorpusError(f"{path}: the seed in its metadata is {text!r}, not an integer in [0, 2**64 - 1]")
    return int(text)


def _meta_recipe(path: str, meta: dict[bytes, bytes]) -> tuple[recipes.Recipe, int]:
    """The stored recipe and seed, checked against the digest written with them."""
    if b"velmora.recipe" not in meta:
        raise corpus.CorpusError(f"{path}: holds no recipe in its metadata: not a recipe corpus")
    seed = _meta_seed(path, meta.get(b"velmora.seed", b"0"))
    try:
        text = meta[b"velmora.recipe"].decode("utf-8")
    except UnicodeDecodeError:
        raise corpus.CorpusError(f"{path}: the recipe in its metadata is not UTF-8 text") from None
    try:
        recipe = recipes.loads(text)
    except (ValueError, RecursionError) as exc:
        raise corpus.CorpusError(f"{path}: the recipe in its metadata does not load: {exc}") from None
    corpus.check_digest(path, meta, required=True)
    return recipe, seed


def read_recipe(path: str | os.PathLike[str]) -> tuple[recipes.Recipe, int]:
    """The recipe and seed stored in a corpus file's metadata (checked against their digest)."""
    path = os.fspath(path)
    if os.path.isdir(path):
        path = corpus.input_files(path)[0]
    return _meta_recipe(path, dict(corpus._parquet_schema(path).metadata or {}))


def _list_type(t: Any, value: Any) -> bool:
    import pyarrow as pa

    return (pa.types.is_list(t) or pa.types.is_large_list(t)) and t.value_type == value


def _check_schema(path: str, schema: Any) -> None:
    import pyarrow as pa

    plain = {"series": pa.int64(), "seed": pa.uint64(), "length": pa.int32()}
    for name in ("series", "component", "kind", "seed", "length", *columnar.COLUMNS):
        if schema.get_field_index(name) < 0:
            raise corpus.CorpusError(f"{path}: column {name!r} is missing")
        t = schema.field(name).type
        if name in plain:
            ok, want = t == plain[name], str(plain[name])
        elif name in columnar.COLUMNS:
            value = pa.float64() if name == "values" else pa.int64()
            ok, want = _list_type(t, value), f"a list of {value}"
        else:
            ok = pa.types.is_string(t) or (pa.types.is_dictionary(t) and pa.types.is_string(t.value_type))
            want = "text"
        if not ok:
            raise corpus.CorpusError(f"{path}: column {name!r} is {t}, expected {want}")


def _codes(table: Any, name: str, names: list[str]) -> np.ndarray:
    """Positions of a text column's entries in ``names`` (-1 for one not there)."""
    import pyarrow as pa
    import pyarrow.compute as pc

    col = table.column(name).cast(pa.string())
    return pc.fill_null(pc.index_in(col, value_set=pa.array(names, pa.string())), -1).to_numpy().astype(np.int64)


class _Part:
    """One checked file of a recipe corpus."""

    def __init__(self, path: str, table: Any, meta: dict[bytes, bytes], recipe: recipes.Recipe, seed: int):
        self.path, self.table, self.meta, self.recipe, self.seed = path, table, meta, recipe, seed
        ids = table.column("series").to_numpy()
        self.lo, self.hi = (int(ids[0]), int(ids[-1]) + 1) if ids.size else (0, 0)


def _read_part(path: str) -> _Part:
    pa = corpus.require_pyarrow()
    import pyarrow.parquet as pq

    def damaged(exc: BaseException) -> corpus.CorpusError:
        return corpus.CorpusError(f"{path}: damaged ({exc})")

    try:
        pf = pq.ParquetFile(path, page_checksum_verification=True)
    except pa.ArrowInvalid as exc:
        raise corpus.CorpusError(f"{path}: this file is not a Parquet file ({exc})") from None
    meta = dict(pf.schema_arrow.metadata or {})
    recipe, seed = _meta_recipe(path, meta)
    _check_schema(path, pf.schema_arrow)
    try:
        table = pf.read()
    except pa.ArrowInvalid as exc:
        raise damaged(exc) from None
    except OSError as exc:
        if exc.errno is not None:  # a real I/O error, not a failed check
            raise
        raise damaged(exc) from None
    for name in ("series", "component", "kind", "seed", "length", *columnar.COLUMNS):
        if table.column(name).null_count:
            raise corpus.CorpusError(f"{path}: column {name!r} has null entries")
    ids = table.column("series").to_numpy()
    n = ids.size
    if n and (ids[0] < 0 or not np.array_equal(ids, np.arange(ids[0], ids[0] + n, dtype=np.int64))):
        raise corpus.CorpusError(f"{path}: the series ids are not a range of consecutive ids")
    lengths = table.column("length").to_numpy()
    flat = {key: corpus._list_column(table.column(key), np.float64 if key == "values" else np.int64)
            for key in columnar.COLUMNS}
    held = np.diff(flat["values"][1])
    bad = np.flatnonzero((held != lengths) | (lengths < 1))
    if bad.size:
        i = int(bad[0])
        raise corpus.CorpusError(f"{path}: series {int(ids[i])} has length {int(lengths[i])} but holds "
                                 f"{int(held[i])} values")
    corpus.check_positions(path, ids, lengths, flat)
    component, gen_seeds, _ = recipes._head(recipe, seed, ids.astype(np.uint64))
    codes = _codes(table, "component", recipe.component_names)
    bad = np.flatnonzero(codes != component)
    if bad.size:
        i = int(bad[0])
        got = table.column("component")[i].as_py()
        raise corpus.CorpusError(f"{path}: series {int(ids[i])} is of component {got!r}, its recipe and seed give "
                                 f"{recipe.component_names[component[i]]!r}")
    kinds = [c.kind for c in recipe.components]
    bad = np.flatnonzero(_codes(table, "kind", kinds) != np.asarray([kinds.index(k) for k in kinds])[component])
    if bad.size:
        i = int(bad[0])
        raise corpus.CorpusError(f"{path}: series {int(ids[i])} is of kind {table.column('kind')[i].as_py()!r}, "
                                 f"its component is {kinds[component[i]]!r}")
    bad = np.flatnonzero(table.column("seed").to_numpy() != gen_seeds)
    if bad.size:
        i = int(bad[0])
        raise corpus.CorpusError(f"{path}: series {int(ids[i])} has seed {table.column('seed')[i].as_py()}, its "
                                 f"recipe and seed give {int(gen_seeds[i])}")
    return _Part(path, table, meta, recipe, seed)


# Metadata that says where a file comes from, not what it holds: the writer's version, the digest and the
# range of ids of the run that wrote it (a resumed run's parts name another range).
_NOT_CONTENT = (b"velmora.version", corpus.DIGEST_KEY, b"velmora.start", b"velmora.stop")


def _provenance(meta: dict[bytes, bytes]) -> dict[bytes, bytes]:
    # What decides the content: the recipe, the seed and every other override stored.
    return {k: v for k, v in meta.items() if k.startswith(b"velmora") and k not in _NOT_CONTENT}


def read_table(files: Sequence[str]) -> tuple[Any, recipes.Recipe, int]:
    """The checked files of one recipe corpus as one table in id order, its recipe and seed."""
    import pyarrow as pa

    parts = []
    for p in files:
        part = _read_part(p)
        if parts:
            first = parts[0]
            if _provenance(part.meta) != _provenance(first.meta):
                what = [k.decode().removeprefix("velmora.") for k in
                        sorted(set(_provenance(part.meta)) | set(_provenance(first.meta)))
                        if part.meta.get(k) != first.meta.get(k)]
                raise corpus.CorpusError(f"{p}: not part of the same corpus as {first.path} (its "
                                         f"{', '.join(what)} differ{'s' if len(what) == 1 else ''})")
            if not part.table.schema.equals(first.table.schema, check_metadata=False):
                raise corpus.CorpusError(f"{p}: not part of the same corpus as {first.path} (its columns differ)")
        parts.append(part)
    corpus.check_ranges([(q.lo, q.hi, q.path) for q in parts if q.hi > q.lo])
    parts.sort(key=lambda q: q.lo)
    meta = parts[0].meta
    tables = [q.table.replace_schema_metadata(meta) for q in parts]
    return pa.concat_tables(tables), parts[0].recipe, parts[0].seed


def read_files(files: Sequence[str]) -> recipes.RecipeBatch:
    table, recipe, seed = read_table(files)
    return batch_from_table(table, recipe, seed)


def read(paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]]) -> recipes.RecipeBatch:
    """A recipe corpus (a file, a directory of part files, or a list of them) as the batch
    :func:`generate` returns, after the checks of :func:`velmora.corpus.read`."""
    files = corpus.input_files(paths)
    if corpus._layout(files) != "recipe":
        raise corpus.CorpusError(f"{files[0]}: a corpus of one kind, not a recipe corpus: read it with "
                                 "velmora.corpus.read")
    return read_files(files)


def _text_column(col: Any) -> np.ndarray:
    """A (dictionary) text column as a NumPy text array, '' for nulls: decoded once per dictionary."""
    import pyarrow as pa

    parts = []
    for chunk in col.chunks:
        if not pa.types.is_dictionary(chunk.type):
            chunk = chunk.dictionary_encode()
        names = np.asarray([*chunk.dictionary.cast(pa.string()).to_pylist(), ""], dtype=str)
        codes = chunk.indices.fill_null(len(names) - 1).to_numpy(zero_copy_only=False)
        parts.append(names[codes])
    if not parts:
        return np.empty(0, dtype="U1")
    width = max(p.dtype.itemsize // 4 for p in parts) or 1
    return np.concatenate([p.astype(f"U{width}") for p in parts])


_KNOWN = {"series", "component", "kind", "seed", "length", *columnar.COLUMNS}


def batch_from_table(table: Any, recipe: recipes.Recipe, seed: int) -> recipes.RecipeBatch:
    """The batch of a checked table: the columns :meth:`RecipeBatch.to_arrow` writes, and the others
    kept as they are (``extra``)."""
    import pyarrow as pa

    n = table.num_rows
    ids = table.column("series").to_numpy()
    arrays: dict[str, np.ndarray] = {}
    for key in columnar.COLUMNS:
        values, offsets = corpus._list_column(table.column(key), np.float64 if key == "values" else np.int64)
        arrays[key] = np.ascontiguousarray(values[offsets[0]:offsets[-1]])
        arrays[corpus._offsets_name(key)] = offsets - offsets[0]
    component, gen_seeds, pi = recipes._head(recipe, seed, ids.astype(np.uint64))
    params: dict[str, Any] = {}
    injected: dict[str, np.ndarray] = {}
    extra: dict[str, Any] = {}
    for name in table.column_names:
        if name in _KNOWN:
            continue
        col = table.column(name)
        t = col.type
        if name.startswith("inject.") and name[len("inject."):] in recipes.INJECTIONS and pa.types.is_boolean(t):
            injected[name[len("inject."):]] = col.to_numpy(zero_copy_only=False).astype(bool)
            continue
        if not name.startswith(("param.", "inject.")):
            extra[name] = col.combine_chunks()
            continue
        key = name[len("param."):] if name.startswith("param.") else name
        if pa.types.is_dictionary(t) or pa.types.is_string(t):
            params[key] = _text_column(col)
        elif pa.types.is_list(t) or pa.types.is_large_list(t):
            arr = col.combine_chunks().cast(pa.large_list(pa.float64()))
            valid = ~np.asarray(arr.is_null().to_numpy(zero_copy_only=False), dtype=bool)
            offsets = arr.offsets.to_numpy()
            values = np.asarray(arr.values.to_numpy(zero_copy_only=False), dtype=np.float64)
            params[key] = recipes.Ragged(values[offsets[0]:offsets[-1]].copy(), offsets - offsets[0], valid)
        elif pa.types.is_integer(t) or pa.types.is_floating(t) or pa.types.is_boolean(t):
            params[key] = col.cast(pa.float64()).to_numpy(zero_copy_only=False).astype(np.float64)
        else:
            extra[name] = col.combine_chunks()
    stored = recipes.provenance(table.schema.metadata or {})
    span = (stored["start"], stored["stop"]) if stored["start"] is not None else None
    return recipes.RecipeBatch(recipe=recipe, seed=seed, start=int(ids[0]) if n else 0,
                               batch=columnar.ColumnarBatch(arrays), component=component, seeds=gen_seeds,
                               pi_seeds=pi.reshape(-1), params=params, injected=injected, extra=extra,
                               length=stored["length"], span=span)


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


# Seconds a stopped directory run of the command waits for its running parts to reach their next chunk.
STOP_GRACE = 0.25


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
    try:
        if os.path.isdir(source):
            if not any(f.lower().endswith(".parquet") and not f.startswith((".", "_")) for f in os.listdir(source)):
                raise error(f"recipe {source!r} is a directory without recipe corpus files: give a recipe "
                            ".toml file, a recipe corpus .parquet file or the directory of its parts")
            source = corpus.input_files(source)[0]
        if source.lower().endswith(".parquet"):
            recipe, stored_seed = read_recipe(source)
            # A corpus file re-makes itself: its length override and range of ids unless given again.
            stored = recipes.provenance(corpus._parquet_schema(source).metadata or {})
        else:
            if not os.path.exists(source):
                raise error(f"recipe file {source!r} does not exist")
            recipe = recipes.load(source)
    except (corpus.CorpusError, recipes.RecipeError) as exc:
        raise error(str(exc)) from None
    except OSError as exc:
        raise error(f"cannot read recipe {source!r}: {exc.strerror or exc}") from None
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
    from velmora.cli import _check_memory, _write_error

    longest, owner = max((_longest(recipes._length_prior(recipe, c, length)), c.name) for c in recipe.components)
    try:
        _check_memory(longest)
    except MemoryError as exc:
        if length is not None:  # --length: the option says it all
            raise
        raise MemoryError(f"{exc}; the length prior of component {owner!r} reaches {longest}") from None
    if to_dir:
        if os.path.exists(out) and not os.path.isdir(out):
            raise _write_error(out, NotADirectoryError(errno.ENOTDIR, os.strerror(errno.ENOTDIR)))
        if os.path.isdir(out):
            clash = _overlapping_parts(out, start, stop) if stop > start else []
            if clash and not args.force:
                raise error(f"{out} already holds parts of series {start} to {stop - 1} under other bounds "
                            f"({', '.join(clash[:3])}{', ...' if len(clash) > 3 else ''}); pass --force to "
                            "replace them")
            for name in clash:
                os.unlink(os.path.join(out, name))
        # The command ends the process at once after an interrupt: a chunk still being made is not awaited.
        files = write_dataset(out, recipe, start, stop, seed=seed, length=length, n_workers=workers,
                              codec=args.codec, float_encoding=args.float_encoding, grace=STOP_GRACE)
        print(f"wrote {stop - start} series of recipe {recipe.name!r} to {len(files)} files in {out}",
              file=sys.stderr)
        return 0
    if os.path.exists(out) and not args.force:
        raise error(f"{out} exists; pass --force to replace it")
    if not os.path.isdir(os.path.dirname(os.path.abspath(out))):
        raise error(f"directory of {out} does not exist")
    try:
        rows = write_parquet(out, recipe, start, stop, seed=seed, length=length, n_workers=workers,
                             codec=args.codec, float_encoding=args.float_encoding)
    except OSError as exc:
        if isinstance(exc, BrokenPipeError):
            raise
        raise _write_error(out, exc) from None
    print(f"wrote {rows} series of recipe {recipe.name!r} to {out}", file=sys.stderr)
    return 0


def _longest(prior: recipes.Prior) -> int:
    """The largest length a (validated) length prior draws."""
    if prior.fixed:
        return int(prior.settings["value"])
    if prior.kind == "int_range":
        return int(prior.settings["high"])
    return int(max(prior.settings["values"]))


def shipped() -> Sequence[str]:
    """Paths of the shipped recipes: installed beside the package, or examples/recipes of a source checkout."""
    package = os.path.dirname(os.path.abspath(__file__))
    for here in (os.path.join(package, "_recipes"), os.path.join(os.path.dirname(package), "examples", "recipes")):
        if os.path.isdir(here):
            return sorted(os.path.join(here, f) for f in os.listdir(here) if f.endswith(".toml"))
    return []
