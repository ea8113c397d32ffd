"""Seeded corpora of many series: one batch kind, per-series seeds and lengths,
optional injections, written as Parquet or ``.npz``.

Every series depends only on the corpus settings and its own index, so any
range of indices can be generated anywhere (another process, another machine)
and the pieces put together equal a single run bit for bit.

Seeds of series ``i``: the generator seed is ``(seed + i) mod 2**64``, so a
series can be re-made with a direct call; the three injection seeds are
SplitMix64 mixes of the generator seed, so they never reuse a generator stream.
"""

from __future__ import annotations

import errno
import itertools
import json
import os
import re
import threading
import zlib
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from dataclasses import asdict, dataclass, field, fields
from typing import Any

import numpy as np

from velmora import catalog, columnar

# The file schema (columns and types) of format 1 is unchanged by the codec
# and encoding options below, so files of every velmora version read alike.
FORMAT_VERSION = 1
_GOLDEN = np.uint64(0x9E3779B97F4A7C15)
# Distinct salts for the three injection seeds and the drawn lengths.
_SALTS = tuple(np.uint64(s) for s in (0xC0FFEE0000000001, 0xC0FFEE0000000002, 0xC0FFEE0000000003))
_LENGTH_SALT = np.uint64(0x1E5617B000000000)
INT32_MAX = 2**31 - 1
# Points per chunk: one Parquet row group each, so it bounds the memory of a
# run (about 3 chunks of float64 values live at once) whatever the corpus size.
POINTS_PER_CHUNK = 1_000_000

# Parquet codecs and encodings of the float values. The defaults come from
# benchmarks/bench_corpus.py: BYTE_STREAM_SPLIT makes noisy float series
# compressible (about 0.8x raw instead of 1.0x); with snappy it writes
# 1.1-1.9x faster than with zstd for files only 2-4% larger.
CODECS = ("snappy", "zstd", "lz4", "none")
FLOAT_ENCODINGS = ("byte_stream_split", "plain", "dictionary")
DEFAULT_CODEC = "snappy"
DEFAULT_FLOAT_ENCODING = "byte_stream_split"


class CorpusError(ValueError):
    """A file that is not a whole, valid velmora corpus, or files that are not shards of one corpus.
    The message names the file and what is wrong with it."""


def splitmix64(x: np.ndarray) -> np.ndarray:
    """SplitMix64 output function on a uint64 array (a bijection)."""
    with np.errstate(over="ignore"):
        z = x.astype(np.uint64) + _GOLDEN
        z = (z ^ (z >> np.uint64(30))) * np.uint64(0xBF58476D1CE4E5B9)
        z = (z ^ (z >> np.uint64(27))) * np.uint64(0x94D049BB133111EB)
        return z ^ (z >> np.uint64(31))


@dataclass(frozen=True)
class CorpusSpec:
    """Everything that decides the content of a corpus."""

    kind: str
    scalars: tuple[float, ...]
    arrays: tuple[tuple[float, ...], ...]
    n_series: int
    seed: int = 0
    length: int = 256
    length_max: int | None = None  # set: lengths drawn per series in [length, length_max]
    lengths: tuple[int, ...] | None = None  # set: explicit length of every series
    pi_config: dict[str, Any] = field(default_factory=dict)

    @property
    def code(self) -> int:
        return catalog.KINDS[self.kind].code

    def to_json(self) -> str:
        d = asdict(self)
        d["code"] = self.code
        d["format_version"] = FORMAT_VERSION
        return json.dumps(d, sort_keys=True, allow_nan=True)

    @classmethod
    def from_json(cls, text: str) -> CorpusSpec:
        d = json.loads(text)
        d.pop("code", None)
        d.pop("format_version", None)
        d["scalars"] = tuple(d["scalars"])
        d["arrays"] = tuple(tuple(a) for a in d["arrays"])
        if d.get("lengths") is not None:
            d["lengths"] = tuple(d["lengths"])
        return cls(**d)


def series_seeds(base_seed: int, start: int, stop: int) -> tuple[np.ndarray, np.ndarray]:
    """Generator seeds (one per series) and injection seeds (three per series)."""
    idx = np.arange(start, stop, dtype=np.uint64)
    with np.errstate(over="ignore"):
        gen = idx + np.uint64(base_seed)
    pi = np.empty((stop - start, 3), dtype=np.uint64)
    for j, salt in enumerate(_SALTS):
        pi[:, j] = splitmix64(gen ^ salt)
    return gen, pi.reshape(-1)


def series_lengths(spec: CorpusSpec, start: int, stop: int) -> np.ndarray:
    if spec.lengths is not None:
        return np.asarray(spec.lengths[start:stop], dtype=np.int32)
    if spec.length_max is None:
        return np.full(stop - start, spec.length, dtype=np.int32)
    gen, _ = series_seeds(spec.seed, start, stop)
    span = np.uint64(spec.length_max - spec.length + 1)
    return (np.uint64(spec.length) + splitmix64(gen ^ _LENGTH_SALT) % span).astype(np.int32)


@dataclass
class Chunk:
    """Consecutive series start … start + len(seeds) - 1 of a corpus, as one columnar batch."""

    start: int
    seeds: np.ndarray
    lengths: np.ndarray
    batch: columnar.ColumnarBatch

    def __len__(self) -> int:
        return len(self.batch)

    @property
    def results(self) -> list[dict[str, np.ndarray]]:
        """Per-series dicts as ``velmora.batch.generate_batch`` returns them (copies)."""
        return self.batch.to_list()


def generate(spec: CorpusSpec, start: int = 0, stop: int | None = None, *, n_workers: int = 0,
             chunk_series: int | None = None, chunk_points: int = POINTS_PER_CHUNK,
             on_progress: Callable[[int], None] | None = None) -> Iterator[Chunk]:
    """Generate series ``start`` … ``stop - 1`` chunk by chunk (chunking never changes a value).

    ``chunk_series`` defaults to about ``chunk_points`` points per chunk."""
    stop = spec.n_series if stop is None else stop
    if not 0 <= start <= stop <= spec.n_series:
        raise ValueError(f"series range {start}:{stop} is outside 0:{spec.n_series}")
    scalars = np.asarray(spec.scalars, dtype=np.float64)
    arrays = [np.asarray(a, dtype=np.float64) for a in spec.arrays]
    if chunk_series is None:
        mean_len = max(1, spec.length if spec.length_max is None else (spec.length + spec.length_max) // 2)
        chunk_series = max(1, chunk_points // mean_len)
    for lo in range(start, stop, chunk_series):
        hi = min(stop, lo + chunk_series)
        gen, pi = series_seeds(spec.seed, lo, hi)
        lengths = series_lengths(spec, lo, hi)
        cb = columnar.generate_batch(spec.code, scalars, arrays, lengths, gen, pi, spec.pi_config, n_workers)
        if on_progress is not None:
            on_progress(hi - lo)
        yield Chunk(lo, gen, lengths, cb)


_INDEX_KEYS = ("cp_indices", "anom_indices", "miss_indices")


# Temporary files are named ".<output>.<host>.<pid>.<n>.velmora-tmp" so that a
# later run on the same output can tell a killed run's leftover (same host, dead
# pid) from the file of a run still going.
_TMP_SUFFIX = ".velmora-tmp"
_tmp_counter = itertools.count()
_tmp_lock = threading.Lock()


def _host_tag() -> str:
    import socket  # imported here: a small run should not pay for it at start

    return re.sub(r"[^A-Za-z0-9_-]", "_", socket.gethostname())[:64] or "host"


def _pid_alive(pid: int) -> bool:
    if pid <= 0:
        return True  # never signal a process group: treat as alive, keep the file
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:  # e.g. another user's process
        return True
    return True


def stale_temp_files(path: str | os.PathLike[str]) -> list[str]:
    """Temporary files beside ``path`` left by killed runs on this host (their pid is gone)."""
    path = os.path.abspath(os.fspath(path))
    directory, base = os.path.split(path)
    prefix = "." + base + "."
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    host = _host_tag()
    stale = []
    for name in names:
        if not (name.startswith(prefix) and name.endswith(_TMP_SUFFIX)):
            continue
        parts = name[len(prefix):-len(_TMP_SUFFIX)].split(".")
        if len(parts) == 3 and parts[0] == host and parts[1].isdigit() and parts[2].isdigit():
            if not _pid_alive(int(parts[1])):
                stale.append(os.path.join(directory, name))
    return stale


def own_temp_files(directory: str | os.PathLike[str]) -> list[str]:
    """Temporary files in ``directory`` of this process (this host and pid)."""
    directory = os.fspath(directory)
    try:
        names = os.listdir(directory)
    except OSError:
        return []
    mine = (_host_tag(), str(os.getpid()))
    out = []
    for name in names:
        if name.startswith(".") and name.endswith(_TMP_SUFFIX):
            parts = name[:-len(_TMP_SUFFIX)].rsplit(".", 3)
            if len(parts) == 4 and (parts[1], parts[2]) == mine:
                out.append(os.path.join(directory, name))
    return out


_creating = threading.local()


def _create_temp(path: str) -> str:
    directory, base = os.path.split(os.path.abspath(path))
    while True:
        with _tmp_lock:
            n = next(_tmp_counter)
        tmp = os.path.join(directory, f".{base}.{_host_tag()}.{os.getpid()}.{n}{_TMP_SUFFIX}")
        _creating.name = tmp  # for the clean-up of an interrupt that comes before this returns
        try:
            # 0o666 minus the umask, the mode any new file gets (mkstemp would force 0600).
            fd = os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
        os.close(fd)
        return tmp


@contextmanager
def atomic_path(path: str | os.PathLike[str]) -> Iterator[str]:
    """A temporary file beside ``path`` that replaces it only on success.

    Leftovers of killed runs on the same output are removed first."""
    path = os.fspath(path)
    if os.path.isdir(path):
        raise IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR), path)
    for old in stale_temp_files(path):
        try:
            os.unlink(old)
        except OSError:
            pass
    tmp = None
    _creating.name = None
    try:
        tmp = _create_temp(path)
        yield tmp
        _fsync(tmp)
        os.replace(tmp, path)
        _fsync(os.path.dirname(os.path.abspath(path)), directory=True)
    except BaseException:
        # The name is this process's own (pid and counter): safe to remove even if the open never finished.
        name = tmp if tmp is not None else _creating.name
        if name is not None:
            try:
                os.unlink(name)
            except OSError:
                pass
        raise


def _fsync(path: str, *, directory: bool = False) -> None:
    """Data on disk before the rename makes it visible, and the rename itself after it (a crash then
    leaves the old file or the new one, never an empty one)."""
    try:
        fd = os.open(path, (os.O_RDONLY | getattr(os, "O_DIRECTORY", 0)) if directory else os.O_RDONLY)
    except OSError:
        if directory:
            return  # some systems cannot open a directory
        raise
    try:
        os.fsync(fd)
    except OSError as exc:
        if not (directory and exc.errno in (errno.EINVAL, errno.EBADF)):
            raise
    finally:
        os.close(fd)


def require_pyarrow() -> Any:
    try:
        import pyarrow as pa
        import pyarrow.parquet  # noqa: F401
    except ImportError as exc:  # pragma: no cover - depends on the environment
        raise RuntimeError("writing Parquet needs pyarrow: pip install 'velmora[cli]'") from exc
    return pa


def _numpy_array(pa: Any, values: np.ndarray, typ: Any) -> Any:
    # From the buffer: pa.array() on a NumPy array first imports pandas to test for its types (a
    # third of a second of a small run).
    values = np.ascontiguousarray(values)
    return pa.Array.from_buffers(typ, values.size, [None, pa.py_buffer(values)], null_count=0)


def _arrow_table(pa: Any, chunk: Chunk) -> Any:
    # The list columns share the chunk's buffers: no copy before the writer.
    n = len(chunk)
    columns = {
        "series": _numpy_array(pa, np.arange(chunk.start, chunk.start + n, dtype=np.int64), pa.int64()),
        "seed": _numpy_array(pa, np.asarray(chunk.seeds, dtype=np.uint64), pa.uint64()),
        "length": _numpy_array(pa, np.asarray(chunk.lengths, dtype=np.int32), pa.int32()),
    }
    for key in columnar.COLUMNS:
        columns[key] = chunk.batch.arrow_column(key)
    return pa.table(columns)


def _empty_chunk(spec: CorpusSpec) -> Chunk:
    # No lengths: the engine returns an empty batch before checking anything else.
    none = np.empty(0, np.uint64)
    empty = columnar.generate_batch(spec.code, np.empty(0), [], np.empty(0, np.int32), none, none, {}, 0)
    return Chunk(0, none, np.empty(0, np.int32), empty)


def parquet_options(codec: str = DEFAULT_CODEC, float_encoding: str = DEFAULT_FLOAT_ENCODING) -> dict[str, Any]:
    """Keyword arguments of ``pyarrow.parquet.ParquetWriter`` for a codec and an encoding of the values."""
    if codec not in CODECS:
        raise ValueError(f"codec must be one of {', '.join(CODECS)}, got {codec!r}")
    if float_encoding not in FLOAT_ENCODINGS:
        raise ValueError(f"float encoding must be one of {', '.join(FLOAT_ENCODINGS)}, got {float_encoding!r}")
    # Min/max statistics are kept for the per-series columns (a reader can skip
    # row groups by series index); those of the list items cost about 15% of
    # the write and select nothing.
    # Page checksums (CRC-32) let the reader turn a damaged page into an error.
    options: dict[str, Any] = {"compression": codec, "use_dictionary": float_encoding == "dictionary",
                               "write_statistics": ["series", "seed", "length"], "write_page_checksum": True}
    if float_encoding == "byte_stream_split":
        options["use_byte_stream_split"] = ["values.list.element"]
    return options


def _prefetched(chunks: Iterator[Chunk]) -> Iterator[Chunk]:
    """The chunks, the next one generated on a helper thread while the caller
    writes the current one (both release the interpreter lock)."""
    from concurrent.futures import ThreadPoolExecutor

    done = object()
    with ThreadPoolExecutor(max_workers=1, thread_name_prefix="velmora-corpus") as ex:
        future = ex.submit(next, chunks, done)
        while True:
            chunk = future.result()
            if chunk is done:
                return
            future = ex.submit(next, chunks, done)
            yield chunk


def write_parquet(path: str | os.PathLike[str], spec: CorpusSpec, chunks: Iterator[Chunk], *,
                  codec: str = DEFAULT_CODEC, float_encoding: str = DEFAULT_FLOAT_ENCODING,
                  prefetch: bool = True) -> int:
    """Write the chunks as one Parquet file (one row per series, one row group per chunk);
    returns the row count. Memory stays bounded by a few chunks, whatever the corpus size."""
    pa = require_pyarrow()
    import pyarrow.parquet as pq

    options = parquet_options(codec, float_encoding)
    rows = 0
    with atomic_path(path) as tmp:
        writer = None
        source = _prefetched(iter(chunks)) if prefetch else chunks
        try:
            for chunk in source:
                table = _arrow_table(pa, chunk)
                if writer is None:
                    schema = table.schema.with_metadata(with_digest({b"velmora": spec.to_json().encode()}))
                    writer = pq.ParquetWriter(tmp, schema, **options)
                writer.write_table(table.replace_schema_metadata(writer.schema.metadata),
                                   row_group_size=max(1, table.num_rows))
                rows += table.num_rows
            if writer is None:  # empty range: still a valid file with the schema
                table = _arrow_table(pa, _empty_chunk(spec))
                schema = table.schema.with_metadata(with_digest({b"velmora": spec.to_json().encode()}))
                writer = pq.ParquetWriter(tmp, schema, **options)
                writer.write_table(table.replace_schema_metadata(writer.schema.metadata))
        finally:
            if prefetch:
                source.close()
            if writer is not None:
                writer.close()
    return rows


def write_npz(path: str | os.PathLike[str], spec: CorpusSpec, chunks: Iterator[Chunk]) -> int:
    """Write the chunks as flat arrays plus offsets in one ``.npz``; returns the series count.

    An ``.npz`` is assembled in memory: use Parquet for corpora near the size of RAM."""
    with atomic_path(path) as tmp:  # first, so a bad output fails before any generation
        series, seeds, lengths = [], [], []
        parts: dict[str, list[np.ndarray]] = {key: [] for key in columnar.COLUMNS}
        offsets: dict[str, list[np.ndarray]] = {key: [np.zeros(1, np.int64)] for key in columnar.COLUMNS}
        for chunk in chunks:
            series.append(np.arange(chunk.start, chunk.start + len(chunk), dtype=np.int64))
            seeds.append(chunk.seeds)
            lengths.append(chunk.lengths)
            for key in columnar.COLUMNS:
                flat = getattr(chunk.batch, key)
                base = offsets[key][-1][-1]
                parts[key].append(flat)
                offsets[key].append(getattr(chunk.batch, _offsets_name(key))[1:] + base)
        out: dict[str, np.ndarray] = {
            "series": np.concatenate(series) if series else np.empty(0, np.int64),
            "seed": np.concatenate(seeds) if seeds else np.empty(0, np.uint64),
            "length": np.concatenate(lengths) if lengths else np.empty(0, np.int32),
            "spec": np.array(spec.to_json()),
        }
        for key in columnar.COLUMNS:
            dtype = np.float64 if key == "values" else np.int64
            out[key] = np.concatenate(parts[key]) if parts[key] else np.empty(0, dtype)
            out[_offsets_name(key)] = np.concatenate(offsets[key])
        out[_NPZ_CHECKSUMS] = np.array(json.dumps({name: _array_checksum(a) for name, a in out.items()},
                                                  sort_keys=True))
        with open(tmp, "wb") as fh:
            np.savez(fh, **out)
    return int(out["series"].size)


# Name of the .npz entry holding a CRC-32 of every other entry (dtype, shape and
# bytes): numpy checks the zip's own CRC only when it reads a member to its end.
_NPZ_CHECKSUMS = "checksums"


def _array_checksum(a: np.ndarray) -> str:
    a = np.ascontiguousarray(a)
    crc = zlib.crc32(f"{a.dtype.str}{a.shape}".encode())
    crc = zlib.crc32(a.reshape(-1).view(np.uint8), crc)
    return f"crc32:{crc:08x}"


def _offsets_name(key: str) -> str:
    return "offsets" if key == "values" else key.replace("indices", "offsets")


def write(path: str | os.PathLike[str], spec: CorpusSpec, chunks: Iterator[Chunk], **parquet: Any) -> int:
    """Write by suffix; ``parquet`` holds write_parquet's options (codec, float_encoding)."""
    suffix = os.fspath(path).lower()
    if suffix.endswith(".parquet"):
        return write_parquet(path, spec, chunks, **parquet)
    if suffix.endswith(".npz"):
        return write_npz(path, spec, chunks)
    raise ValueError(f"output must end in .parquet or .npz, got {os.fspath(path)!r}")


def write_shard(spec: CorpusSpec, start: int, stop: int, path: str, n_workers: int = 0, *,
                codec: str = DEFAULT_CODEC, float_encoding: str = DEFAULT_FLOAT_ENCODING) -> str:
    """Generate series ``start`` … ``stop - 1`` into one Parquet file; returns the path.

    A plain function of picklable arguments, so a cluster scheduler can ship it.
    """
    write_parquet(path, spec, generate(spec, start, stop, n_workers=n_workers), codec=codec,
                  float_encoding=float_encoding)
    return path


def input_files(paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]]) -> list[str]:
    """The files of a corpus: each path given, a directory standing for its ``.parquet`` and ``.npz``
    files in name order (names starting with ``.`` or ``_``, such as temporary files, are skipped)."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    out: list[str] = []
    for p in paths:
        p = os.fspath(p)
        if os.path.isdir(p):
            names = sorted(n for n in os.listdir(p)
                           if n.lower().endswith((".parquet", ".npz")) and not n.startswith((".", "_")))
            if not names:
                raise CorpusError(f"{p} holds no .parquet files or .npz files, so it is not a corpus directory")
            for n in names:
                if os.path.isdir(os.path.join(p, n)):
                    raise CorpusError(f"{os.path.join(p, n)}: a directory inside a corpus directory (part files "
                                      "are plain files beside each other)")
            out += [os.path.join(p, n) for n in names]
        elif not os.path.exists(p):
            raise CorpusError(f"no corpus at {p}: no such file or directory")
        else:
            out.append(p)
    if not out:
        raise CorpusError("no input files given")
    return out


def _file_layout(path: str) -> str:
    """"recipe" or "kind" (a corpus of one batch kind), from the file's metadata."""
    if path.lower().endswith(".npz"):
        return "kind"
    meta = _parquet_schema(path).metadata or {}
    return "recipe" if b"velmora.recipe" in meta else "kind"


def _layout(files: list[str]) -> str:
    layouts = [_file_layout(p) for p in files]
    for p, layout in zip(files, layouts):
        if layout != layouts[0]:
            what = {"recipe": "a recipe corpus", "kind": "a corpus of one kind"}
            raise CorpusError(f"{p}: {what[layout]}, but {files[0]} is {what[layouts[0]]}: "
                              "not part of the same corpus")
    return layouts[0]


def read(paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]]) -> Any:
    """Read a corpus: one file, a directory of part files, or a list of shards of one corpus.

    A corpus of one kind (``velmora generate KIND``) gives ``(spec, rows)``, the settings and one dict
    per series in the order given; a recipe corpus (``velmora generate --recipe``) gives the batch
    :func:`velmora.recipes.generate` returns. Every file is checked (page or array checksums, schema,
    settings and their digest, lengths against the values, seeds, injection positions inside their
    series); a file that fails, or files that overlap, leave gaps or belong to different corpora,
    raise :class:`CorpusError` naming the file."""
    files = input_files(paths)
    if _layout(files) == "recipe":
        from velmora import _recipe_io

        return _recipe_io.read_files(files)
    spec, parts = _read_kind_files(files)
    rows: list[dict[str, Any]] = []
    for _, (series, seeds, lengths, flat) in parts:
        for i in range(series.size):
            row: dict[str, Any] = {"series": int(series[i]), "seed": int(seeds[i]), "length": int(lengths[i])}
            for key, (values, offsets) in flat.items():
                row[key] = values[offsets[i]:offsets[i + 1]]
            rows.append(row)
    return spec, rows


def read_table(paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]]) -> tuple[Any, list[str]]:
    """The checked corpus as one pyarrow Table in series order, with the files it came from; the
    table's metadata is the files' (the settings, or the recipe and seed). The checks are
    :func:`read`'s."""
    files = input_files(paths)
    if _layout(files) == "recipe":
        from velmora import _recipe_io

        return _recipe_io.read_table(files)[0], files
    pa = require_pyarrow()
    spec, parts = _read_kind_files(files)
    parts = sorted(parts, key=lambda part: int(part[1][0][0]) if part[1][0].size else -1)
    columns: dict[str, list[Any]] = {"series": [], "seed": [], "length": [], **{k: [] for k in columnar.COLUMNS}}
    for _, (series, seeds, lengths, flat) in parts:
        columns["series"].append(pa.array(series, pa.int64()))
        columns["seed"].append(pa.array(seeds, pa.uint64()))
        columns["length"].append(pa.array(lengths, pa.int32()))
        for key, (values, offsets) in flat.items():
            # Rebased: a file's offsets may index a larger child array.
            columns[key].append(pa.LargeListArray.from_arrays(pa.array(offsets - offsets[0], pa.int64()),
                                                              pa.array(values[offsets[0]:offsets[-1]])))
    table = pa.table({k: pa.chunked_array(v, v[0].type) for k, v in columns.items()})
    return table.replace_schema_metadata(with_digest({b"velmora": spec.to_json().encode()})), files


def _read_kind_files(files: list[str]) -> tuple[CorpusSpec, list[tuple[str, _Columns]]]:
    spec: CorpusSpec | None = None
    parts: list[tuple[str, _Columns]] = []
    for p in files:
        if p.lower().endswith(".npz"):
            file_spec, cols = _read_npz(p)
        else:
            file_spec, cols = _read_parquet(p)
        if spec is None:
            spec = file_spec
        elif file_spec.to_json() != spec.to_json():  # not ==: a NaN parameter equals itself here
            diff = [f.name for f in fields(CorpusSpec) if getattr(file_spec, f.name) != getattr(spec, f.name)]
            raise CorpusError(f"{p}: not a shard of the same corpus as {files[0]} (settings differ in "
                              f"{', '.join(diff)})")
        series, seeds, lengths, flat = cols
        _check_rows(p, file_spec, series, seeds, lengths, flat["values"][1])
        check_positions(p, series, lengths, flat)
        if not p.lower().endswith(".npz"):  # an .npz checksums its settings entry with the rest
            check_digest(p, dict(_parquet_schema(p).metadata or {}), required=False)
        parts.append((p, cols))
    check_ranges([(int(c[0][0]), int(c[0][-1]) + 1, p) for p, c in parts if c[0].size])
    assert spec is not None
    return spec, parts


def check_ranges(ranges: list[tuple[int, int, str]]) -> None:
    """Series ranges ``[lo, hi)`` of the files of one corpus: no two overlap and none is missing between."""
    ranges = sorted(ranges)
    for (_, hi, first), (lo, hi2, second) in zip(ranges, ranges[1:]):
        if lo < hi:
            raise CorpusError(f"{second}: series {lo} to {min(hi, hi2) - 1} are also in {first} "
                              "(overlapping shards)")
        if lo > hi:
            raise CorpusError(f"{second}: series {hi} to {lo - 1} are missing between {first} and this file "
                              "(a gap between shards)")


def check_positions(path: str, series: np.ndarray, lengths: np.ndarray,
                    flat: dict[str, tuple[np.ndarray, np.ndarray]]) -> None:
    """Every injection position lies inside its series."""
    for key in columnar.INDEX_KEYS:
        values, offsets = flat[key]
        counts = np.diff(offsets)
        if not counts.any():
            continue
        owner = np.repeat(np.arange(counts.size), counts)
        got = values[offsets[0]:offsets[-1]]
        bad = np.flatnonzero((got < 0) | (got >= lengths[owner]))
        if bad.size:
            j = int(bad[0])
            i = int(owner[j])
            raise CorpusError(f"{path}: series {int(series[i])} has {key} entry {int(got[j])} outside its "
                              f"{int(lengths[i])} points")


# Metadata key of a digest over the other velmora metadata entries: an edited recipe, seed or settings
# no longer matches it.
DIGEST_KEY = b"velmora.digest"


def metadata_digest(meta: dict[bytes, bytes]) -> bytes:
    import hashlib

    h = hashlib.sha256()
    for k in sorted(k for k in meta if k.startswith(b"velmora") and k != DIGEST_KEY):
        v = meta[k]
        h.update(len(k).to_bytes(8, "little") + k + len(v).to_bytes(8, "little") + v)
    return b"sha256:" + h.hexdigest().encode()


def with_digest(meta: dict[bytes, bytes]) -> dict[bytes, bytes]:
    out = {k: v for k, v in meta.items() if k != DIGEST_KEY}
    out[DIGEST_KEY] = metadata_digest(out)
    return out


def check_digest(path: str, meta: dict[bytes, bytes], *, required: bool) -> None:
    if DIGEST_KEY not in meta:
        if required:
            raise CorpusError(f"{path}: the metadata carries no digest ({DIGEST_KEY.decode()}): not written by "
                              "this velmora, or edited")
        return
    if meta[DIGEST_KEY] != metadata_digest(meta):
        raise CorpusError(f"{path}: the velmora metadata does not match the digest written with it "
                          "(the recipe, seed or settings were edited)")


def _parquet_schema(path: str) -> Any:
    pa = require_pyarrow()
    import pyarrow.parquet as pq

    try:
        return pq.read_schema(path)
    except pa.ArrowInvalid as exc:
        raise CorpusError(f"{path}: this file is not a Parquet file ({exc})") from None
    except OSError as exc:
        if exc.errno is not None:
            raise
        raise CorpusError(f"{path}: this file is not a Parquet file ({exc})") from None


_Columns = tuple[np.ndarray, np.ndarray, np.ndarray, dict[str, tuple[np.ndarray, np.ndarray]]]


def _parse_spec(path: str, text: str) -> CorpusSpec:
    try:
        d = json.loads(text)
    except ValueError:
        raise CorpusError(f"{path}: the velmora settings are not valid JSON") from None
    if not isinstance(d, dict):
        raise CorpusError(f"{path}: the velmora settings are not a JSON object")
    version = d.get("format_version")
    if not isinstance(version, int) or not 1 <= version <= FORMAT_VERSION:
        raise CorpusError(f"{path}: corpus format version {version!r} is not one this velmora reads "
                          f"(1 to {FORMAT_VERSION}); a newer velmora may read it")
    kind = catalog.KINDS.get(d.get("kind")) if isinstance(d.get("kind"), str) else None
    if kind is None or d.get("code") != kind.code:
        raise CorpusError(f"{path}: unknown batch kind {d.get('kind')!r} (code {d.get('code')!r}) in the settings")
    try:
        spec = CorpusSpec.from_json(text)
    except (TypeError, ValueError, KeyError) as exc:
        raise CorpusError(f"{path}: the velmora settings are not valid: {exc}") from None
    ints = [spec.n_series, spec.seed, spec.length] + ([spec.length_max] if spec.length_max is not None else [])
    if not all(isinstance(v, int) and not isinstance(v, bool) and v >= 0 for v in ints) or spec.seed >= 2**64:
        raise CorpusError(f"{path}: the velmora settings hold an invalid n_series, seed or length")
    return spec


def _check_rows(path: str, spec: CorpusSpec, series: np.ndarray, seeds: np.ndarray, lengths: np.ndarray,
                value_offsets: np.ndarray) -> None:
    """Series indices, seeds and lengths as the settings make them, and as many values as the lengths say."""
    n = series.size
    if seeds.size != n or lengths.size != n or value_offsets.size != n + 1:
        raise CorpusError(f"{path}: the columns hold different numbers of series")
    if n == 0:
        return
    lo = int(series[0])
    if not 0 <= lo <= spec.n_series - n or not np.array_equal(series, np.arange(lo, lo + n, dtype=series.dtype)):
        raise CorpusError(f"{path}: the series indices are not a range within 0 to {spec.n_series - 1}")
    bad = np.flatnonzero(np.diff(value_offsets) != lengths)
    if bad.size:
        i = int(bad[0])
        raise CorpusError(f"{path}: series {lo + i} has length {int(lengths[i])} but holds "
                          f"{int(value_offsets[i + 1] - value_offsets[i])} values")
    bad = np.flatnonzero(lengths != series_lengths(spec, lo, lo + n))
    if bad.size:
        i = int(bad[0])
        raise CorpusError(f"{path}: series {lo + i} has length {int(lengths[i])}, its settings give "
                          f"{int(series_lengths(spec, lo + i, lo + i + 1)[0])}")
    bad = np.flatnonzero(seeds != series_seeds(spec.seed, lo, lo + n)[0])
    if bad.size:
        raise CorpusError(f"{path}: series {lo + int(bad[0])} has seed {int(seeds[bad[0]])}, its settings give "
                          f"{int(series_seeds(spec.seed, lo + int(bad[0]), lo + int(bad[0]) + 1)[0][0])}")


_NPZ_DTYPES = {"series": np.int64, "seed": np.uint64, "length": np.int32}


def _read_npz(path: str) -> tuple[CorpusSpec, _Columns]:
    import zipfile

    try:
        with np.load(path) as npz:
            z = {name: npz[name] for name in npz.files}  # each npz[name] reads the file again
    except (zipfile.BadZipFile, EOFError, ValueError, zlib.error) as exc:
        raise CorpusError(f"{path}: not a readable .npz archive, or a damaged one ({exc})") from None
    except OSError as exc:
        if exc.errno is not None:
            raise
        raise CorpusError(f"{path}: not a readable .npz archive, or a damaged one ({exc})") from None
    if "spec" not in z:
        raise CorpusError(f"{path}: no velmora settings ('spec' entry): not a velmora corpus")
    if _NPZ_CHECKSUMS in z:
        try:
            sums = json.loads(str(z[_NPZ_CHECKSUMS]))
        except ValueError:
            raise CorpusError(f"{path}: the checksums entry is damaged") from None
        for name, a in z.items():
            if name != _NPZ_CHECKSUMS and (not isinstance(sums, dict) or sums.get(name) != _array_checksum(a)):
                raise CorpusError(f"{path}: entry {name!r} does not match its checksum (the file is damaged)")
    spec = _parse_spec(path, str(z["spec"]))
    dtypes = dict(_NPZ_DTYPES)
    for key in columnar.COLUMNS:
        dtypes[key] = np.float64 if key == "values" else np.int64
        dtypes[_offsets_name(key)] = np.int64
    for name, dtype in dtypes.items():
        if name not in z:
            raise CorpusError(f"{path}: entry {name!r} is missing")
        if z[name].dtype != dtype or z[name].ndim != 1:
            raise CorpusError(f"{path}: entry {name!r} is {z[name].dtype}[{z[name].ndim}d], expected "
                              f"{np.dtype(dtype)}[1d]")
    n = z["series"].size
    flat = {}
    for key in columnar.COLUMNS:
        name, off = _offsets_name(key), z[_offsets_name(key)]
        if off.size != n + 1 or off[0] != 0 or np.any(np.diff(off) < 0) or off[-1] != z[key].size:
            raise CorpusError(f"{path}: {name!r} do not describe the {z[key].size} entries of {key!r} for {n} series "
                              f"(need {n + 1} rising offsets from 0 to {z[key].size})")
        flat[key] = (z[key], off)
    return spec, (z["series"], z["seed"], z["length"], flat)


def _read_parquet(path: str) -> tuple[CorpusSpec, _Columns]:
    pa = require_pyarrow()
    import pyarrow.parquet as pq

    try:
        pf = pq.ParquetFile(path, page_checksum_verification=True)
    except pa.ArrowInvalid as exc:
        raise CorpusError(f"{path}: this file is not a Parquet file ({exc})") from None
    metadata = pf.schema_arrow.metadata
    if not metadata:
        raise CorpusError(f"{path}: a Parquet file without metadata: not a velmora corpus")
    if b"velmora" not in metadata:
        raise CorpusError(f"{path}: a Parquet file without velmora settings in its metadata: "
                          "not a velmora corpus")
    spec = _parse_spec(path, metadata[b"velmora"].decode("utf-8", "replace"))
    schema = pf.schema_arrow
    expected = {"series": pa.int64(), "seed": pa.uint64(), "length": pa.int32()}
    for key in columnar.COLUMNS:
        expected[key] = pa.float64() if key == "values" else pa.int64()
    for name, typ in expected.items():
        if schema.get_field_index(name) < 0:
            raise CorpusError(f"{path}: column {name!r} is missing")
        got = schema.field(name).type
        is_list = pa.types.is_list(got) or pa.types.is_large_list(got)
        ok = got.value_type == typ if name in columnar.COLUMNS and is_list else got == typ
        if not ok:
            want = f"a list of {typ}" if name in columnar.COLUMNS else str(typ)
            raise CorpusError(f"{path}: column {name!r} is {got}, expected {want}")
    try:
        table = pf.read(columns=list(expected))
    except pa.ArrowInvalid as exc:
        raise CorpusError(f"{path}: damaged ({exc})") from None
    except OSError as exc:
        if exc.errno is not None:  # a real I/O error, not a failed check
            raise
        raise CorpusError(f"{path}: damaged ({exc})") from None
    for name in expected:
        if table.column(name).null_count:
            raise CorpusError(f"{path}: column {name!r} has null entries")
    flat = {key: _list_column(table.column(key), np.float64 if key == "values" else np.int64)
            for key in columnar.COLUMNS}
    return spec, (table.column("series").to_numpy(), table.column("seed").to_numpy(),
                  table.column("length").to_numpy(), flat)


def _list_column(column: Any, dtype: Any) -> tuple[np.ndarray, np.ndarray]:
    """Flat values and offsets of a (large) list column read from a file."""
    import pyarrow as pa

    arr = column.combine_chunks() if column.num_chunks != 1 else column.chunk(0)
    if not pa.types.is_large_list(arr.type):
        arr = arr.cast(pa.large_list(arr.type.value_type))
    offsets = arr.offsets.to_numpy()
    values = np.asarray(arr.values.to_numpy(zero_copy_only=False), dtype=dtype)
    return values, offsets  # offsets index the whole child array, as .values returns it


def shard_ranges(n_series: int, shard_size: int) -> list[tuple[int, int]]:
    """Consecutive series ranges of at most ``shard_size`` covering 0 … n_series - 1."""
    if shard_size < 1:
        raise ValueError("shard_size must be >= 1")
    return [(lo, min(n_series, lo + shard_size)) for lo in range(0, n_series, shard_size)]


def shard_path(out_dir: str, start: int, stop: int) -> str:
    # Zero-padded so that sorting the names puts the shards in series order.
    return os.path.join(out_dir, f"part-{start:012d}-{stop:012d}.parquet")


def generate_sharded(client: Any, spec: CorpusSpec, out_dir: str, shard_size: int, n_workers: int = 1, *,
                     codec: str = DEFAULT_CODEC, float_encoding: str = DEFAULT_FLOAT_ENCODING) -> list[str]:
    """Write one Parquet shard per series range through a scheduler client
    (anything with ``map`` and ``gather``, e.g. ``dask.distributed.Client``).

    ``out_dir`` must be reachable under the same path from every worker. Each
    shard is written atomically by the worker that generates it, streaming
    row groups, so a worker holds a few chunks at a time whatever the shard size.
    """
    parquet_options(codec, float_encoding)  # reject bad options before submitting anything
    ranges = shard_ranges(spec.n_series, shard_size)
    paths = [shard_path(out_dir, lo, hi) for lo, hi in ranges]
    futures = client.map(write_shard, [spec] * len(ranges), [lo for lo, _ in ranges], [hi for _, hi in ranges],
                         paths, [n_workers] * len(ranges), pure=False, codec=codec, float_encoding=float_encoding)
    return list(client.gather(futures))
