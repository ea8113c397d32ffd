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

import json
import os
import tempfile
from collections.abc import Callable, Iterator, Sequence
from contextlib import contextmanager
from dataclasses import asdict, dataclass, field
from typing import Any

import numpy as np

from velmora import catalog
from velmora._lib import batch

FORMAT_VERSION = 1
_GOLDEN = np.uint64(0x9E3779B97F4A7C15)
# Distinct salts for the three injection seeds and the drawn lengths.
_SALTS = tuple(np.uint64(s) for s in (0xC0FFEE0000000001, 0xC0FFEE0000000002, 0xC0FFEE0000000003))
_LENGTH_SALT = np.uint64(0x1E5617B000000000)
INT32_MAX = 2**31 - 1
POINTS_PER_CHUNK = 500_000  # small enough for a lively progress bar, large enough to fill the pool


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
    """Consecutive series start … start + len(seeds) - 1 of a corpus."""

    start: int
    seeds: np.ndarray
    lengths: np.ndarray
    results: list[dict[str, np.ndarray]]


def generate(spec: CorpusSpec, start: int = 0, stop: int | None = None, *, n_workers: int = 0,
             chunk_series: int | None = None, on_progress: Callable[[int], None] | None = None) -> Iterator[Chunk]:
    """Generate series ``start`` … ``stop - 1`` chunk by chunk (chunking never changes a value)."""
    stop = spec.n_series if stop is None else stop
    if not 0 <= start <= stop <= spec.n_series:
        raise ValueError(f"series range {start}:{stop} is outside 0:{spec.n_series}")
    scalars = np.asarray(spec.scalars, dtype=np.float64)
    arrays = [np.asarray(a, dtype=np.float64) for a in spec.arrays]
    if chunk_series is None:
        mean_len = max(1, spec.length if spec.length_max is None else (spec.length + spec.length_max) // 2)
        chunk_series = max(1, POINTS_PER_CHUNK // mean_len)
    for lo in range(start, stop, chunk_series):
        hi = min(stop, lo + chunk_series)
        gen, pi = series_seeds(spec.seed, lo, hi)
        lengths = series_lengths(spec, lo, hi)
        results = batch.generate_batch(spec.code, scalars, arrays, lengths, gen, pi, spec.pi_config, n_workers)
        if on_progress is not None:
            on_progress(hi - lo)
        yield Chunk(lo, gen, lengths, results)


def _offsets(parts: Sequence[np.ndarray]) -> np.ndarray:
    out = np.zeros(len(parts) + 1, dtype=np.int64)
    np.cumsum([p.size for p in parts], out=out[1:])
    return out


_INDEX_KEYS = ("cp_indices", "anom_indices", "miss_indices")


@contextmanager
def atomic_path(path: str | os.PathLike[str]) -> Iterator[str]:
    """A temporary file beside ``path`` that replaces it only on success."""
    path = os.fspath(path)
    directory = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", suffix=".tmp", dir=directory)
    os.close(fd)
    try:
        yield tmp
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except FileNotFoundError:
            pass
        raise


def require_pyarrow() -> Any:
    try:
        import pyarrow as pa
        import pyarrow.parquet  # noqa: F401
    except ImportError as exc:  # pragma: no cover - depends on the environment
        raise RuntimeError("writing Parquet needs pyarrow: pip install 'velmora[cli]'") from exc
    return pa


def _arrow_table(pa: Any, chunk: Chunk) -> Any:
    n = len(chunk.results)

    def list_column(key: str, value_type: Any) -> Any:
        parts = [r[key] for r in chunk.results]
        flat = np.concatenate(parts) if parts else np.empty(0)
        return pa.LargeListArray.from_arrays(pa.array(_offsets(parts)), pa.array(flat, type=value_type))

    columns = {
        "series": pa.array(np.arange(chunk.start, chunk.start + n, dtype=np.int64)),
        "seed": pa.array(chunk.seeds, type=pa.uint64()),
        "length": pa.array(chunk.lengths, type=pa.int32()),
        "values": list_column("values", pa.float64()),
    }
    for key in _INDEX_KEYS:
        columns[key] = list_column(key, pa.int64())
    return pa.table(columns)


def write_parquet(path: str | os.PathLike[str], spec: CorpusSpec, chunks: Iterator[Chunk]) -> int:
    """Write the chunks as one Parquet file (one row per series); returns the row count."""
    pa = require_pyarrow()
    import pyarrow.parquet as pq

    rows = 0
    with atomic_path(path) as tmp:
        writer = None
        try:
            for chunk in chunks:
                table = _arrow_table(pa, chunk)
                if writer is None:
                    schema = table.schema.with_metadata({"velmora": spec.to_json()})
                    writer = pq.ParquetWriter(tmp, schema)
                writer.write_table(table.replace_schema_metadata(writer.schema.metadata))
                rows += table.num_rows
            if writer is None:  # empty range: still a valid file with the schema
                empty = Chunk(0, np.empty(0, np.uint64), np.empty(0, np.int32), [])
                table = _arrow_table(pa, empty)
                writer = pq.ParquetWriter(tmp, table.schema.with_metadata({"velmora": spec.to_json()}))
                writer.write_table(table.replace_schema_metadata(writer.schema.metadata))
        finally:
            if writer is not None:
                writer.close()
    return rows


def write_npz(path: str | os.PathLike[str], spec: CorpusSpec, chunks: Iterator[Chunk]) -> int:
    """Write the chunks as flat arrays plus offsets in one ``.npz``; returns the series count."""
    series, seeds, lengths = [], [], []
    parts: dict[str, list[np.ndarray]] = {"values": [], **{k: [] for k in _INDEX_KEYS}}
    for chunk in chunks:
        series.append(np.arange(chunk.start, chunk.start + len(chunk.results), dtype=np.int64))
        seeds.append(chunk.seeds)
        lengths.append(chunk.lengths)
        for r in chunk.results:
            for key, bucket in parts.items():
                bucket.append(r[key])
    out: dict[str, np.ndarray] = {
        "series": np.concatenate(series) if series else np.empty(0, np.int64),
        "seed": np.concatenate(seeds) if seeds else np.empty(0, np.uint64),
        "length": np.concatenate(lengths) if lengths else np.empty(0, np.int32),
        "spec": np.array(spec.to_json()),
    }
    for key, bucket in parts.items():
        dtype = np.float64 if key == "values" else np.int64
        out[key] = np.concatenate(bucket) if bucket else np.empty(0, dtype)
        out[key.replace("indices", "offsets") if key != "values" else "offsets"] = _offsets(bucket)
    with atomic_path(path) as tmp:
        with open(tmp, "wb") as fh:
            np.savez(fh, **out)
    return int(out["series"].size)


def write(path: str | os.PathLike[str], spec: CorpusSpec, chunks: Iterator[Chunk]) -> int:
    suffix = os.fspath(path).lower()
    if suffix.endswith(".parquet"):
        return write_parquet(path, spec, chunks)
    if suffix.endswith(".npz"):
        return write_npz(path, spec, chunks)
    raise ValueError(f"output must end in .parquet or .npz, got {os.fspath(path)!r}")


def write_shard(spec: CorpusSpec, start: int, stop: int, path: str, n_workers: int = 0) -> str:
    """Generate series ``start`` … ``stop - 1`` into one Parquet file; returns the path.

    A plain function of picklable arguments, so a cluster scheduler can ship it.
    """
    write_parquet(path, spec, generate(spec, start, stop, n_workers=n_workers))
    return path


def read(paths: str | os.PathLike[str] | Sequence[str | os.PathLike[str]]) -> tuple[CorpusSpec, list[dict[str, Any]]]:
    """Read one corpus file, or several Parquet shards in order, as per-series dicts."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    rows: list[dict[str, Any]] = []
    spec: CorpusSpec | None = None
    for path in paths:
        p = os.fspath(path)
        if p.lower().endswith(".npz"):
            with np.load(p) as z:
                spec = CorpusSpec.from_json(str(z["spec"]))
                for i in range(z["series"].size):
                    row: dict[str, Any] = {"series": int(z["series"][i]), "seed": int(z["seed"][i]),
                                           "length": int(z["length"][i])}
                    lo, hi = z["offsets"][i], z["offsets"][i + 1]
                    row["values"] = z["values"][lo:hi]
                    for key in _INDEX_KEYS:
                        off = z[key.replace("indices", "offsets")]
                        row[key] = z[key][off[i]:off[i + 1]]
                    rows.append(row)
            continue
        require_pyarrow()
        import pyarrow.parquet as pq

        table = pq.read_table(p)
        spec = CorpusSpec.from_json(table.schema.metadata[b"velmora"].decode())
        cols = {name: table.column(name) for name in table.column_names}
        for i in range(table.num_rows):
            row = {"series": cols["series"][i].as_py(), "seed": cols["seed"][i].as_py(),
                   "length": cols["length"][i].as_py(),
                   "values": np.asarray(cols["values"][i].values.to_numpy(zero_copy_only=False), dtype=np.float64)}
            for key in _INDEX_KEYS:
                row[key] = np.asarray(cols[key][i].values.to_numpy(zero_copy_only=False), dtype=np.int64)
            rows.append(row)
    assert spec is not None, "no input files"
    return spec, rows


def shard_ranges(n_series: int, shard_size: int) -> list[tuple[int, int]]:
    """Consecutive series ranges of at most ``shard_size`` covering 0 … n_series - 1."""
    if shard_size < 1:
        raise ValueError("shard_size must be >= 1")
    return [(lo, min(n_series, lo + shard_size)) for lo in range(0, n_series, shard_size)]


def shard_path(out_dir: str, start: int, stop: int) -> str:
    # Zero-padded so that sorting the names puts the shards in series order.
    return os.path.join(out_dir, f"part-{start:012d}-{stop:012d}.parquet")


def generate_sharded(client: Any, spec: CorpusSpec, out_dir: str, shard_size: int, n_workers: int = 1) -> list[str]:
    """Write one Parquet shard per series range through a scheduler client
    (anything with ``map`` and ``gather``, e.g. ``dask.distributed.Client``).

    ``out_dir`` must be reachable under the same path from every worker. Each
    shard is written atomically by the worker that generates it.
    """
    ranges = shard_ranges(spec.n_series, shard_size)
    paths = [shard_path(out_dir, lo, hi) for lo, hi in ranges]
    futures = client.map(write_shard, [spec] * len(ranges), [lo for lo, _ in ranges], [hi for _, hi in ranges],
                         paths, [n_workers] * len(ranges), pure=False)
    return list(client.gather(futures))
