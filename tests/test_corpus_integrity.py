"""Corpus files stay whole or fail loudly: checksums catch damaged bytes, the
reader refuses files and shard sets that are not one valid corpus with one
clear error each, and killed runs leave nothing the next run does not remove."""

import json
import os
import subprocess
import sys

import numpy as np
import pytest

from velmora import cli, corpus

if not os.environ.get("CI"):
    pytest.importorskip("pyarrow")
import pyarrow as pa  # noqa: E402
import pyarrow.parquet as pq  # noqa: E402


def make_spec(*args):
    spec, _ = cli.build_spec(cli.make_parser().parse_args(["generate", *args, "-o", "x.npz"]))
    return spec


SPEC = ["seasonal", "-n", "40", "--length", "30:300", "--seed", "11", "-i", "missing_rate=0.1",
        "-i", "num_changepoints=1"]


@pytest.fixture(params=[".parquet", ".npz"])
def corpus_file(request, tmp_path):
    spec = make_spec(*SPEC)
    path = tmp_path / f"c{request.param}"
    corpus.write(path, spec, corpus.generate(spec))
    return path


def flip_middle(path, count=64):
    data = bytearray(path.read_bytes())
    mid = len(data) // 2
    for i in range(mid, mid + count):
        data[i] ^= 0xA5
    path.write_bytes(bytes(data))


def test_flipped_bytes_are_an_error_not_changed_values(corpus_file):
    spec, rows = corpus.read(corpus_file)
    assert len(rows) == 40
    flip_middle(corpus_file)
    with pytest.raises(corpus.CorpusError, match=str(corpus_file)):
        corpus.read(corpus_file)


def test_every_page_and_array_carries_a_checksum(corpus_file):
    if corpus_file.suffix == ".npz":
        with np.load(corpus_file) as z:
            sums = json.loads(str(z["checksums"]))
            assert sorted(sums) == sorted(n for n in z.files if n != "checksums")
    else:
        # A flip anywhere in the values pages fails its page's CRC: try several spots.
        size = corpus_file.stat().st_size
        original = corpus_file.read_bytes()
        for frac in (0.2, 0.4, 0.6):
            data = bytearray(original)
            data[int(size * frac)] ^= 0x01
            corpus_file.write_bytes(bytes(data))
            with pytest.raises(corpus.CorpusError, match="damaged"):
                corpus.read(corpus_file)


# ---------------------------------------------------------------- Parquet files

def rewrite(path, table=None, metadata=None, keep_metadata=True):
    t = pq.read_table(path) if table is None else table
    meta = dict(t.schema.metadata or {}) if keep_metadata else {}
    meta.update(metadata or {})
    pq.write_table(t.replace_schema_metadata(meta or None), path)


def with_column(path, name, array):
    t = pq.read_table(path)
    return t.set_column(t.schema.get_field_index(name), name, array)


def settings(path, **changes):
    d = json.loads(pq.read_table(path).schema.metadata[b"velmora"])
    d.update(changes)
    return {b"velmora": json.dumps(d).encode()}


PARQUET_DAMAGE = {
    "plain pandas file": (lambda p: pq.write_table(pa.Table.from_pandas(pq.read_table(p).to_pandas()), p),
                          "without velmora settings"),
    "no metadata at all": (lambda p: rewrite(p, keep_metadata=False), "without metadata"),
    "not Parquet": (lambda p: p.write_bytes(b"PAR1 hello"), "not a Parquet file"),
    "truncated": (lambda p: p.write_bytes(p.read_bytes()[:-300]), "not a Parquet file"),
    "settings not JSON": (lambda p: rewrite(p, metadata={b"velmora": b"{kind"}), "not valid JSON"),
    "newer format": (lambda p: rewrite(p, metadata=settings(p, format_version=99)), "format version 99"),
    "unknown kind": (lambda p: rewrite(p, metadata=settings(p, kind="nope")), "unknown batch kind 'nope'"),
    "missing column": (lambda p: rewrite(p, pq.read_table(p).drop_columns(["seed"])), "column 'seed' is missing"),
    "values as float32": (lambda p: rewrite(p, with_column(p, "values", pq.read_table(p).column("values").cast(
        pa.list_(pa.float32())))), "column 'values' is list<element: float>"),
    "length contradicts values": (lambda p: rewrite(p, with_column(p, "length", pa.array(
        pq.read_table(p).column("length").to_numpy() + np.int32(1)))), "series 0 has length"),
    "seed of another corpus": (lambda p: rewrite(p, with_column(p, "seed", pa.array(
        pq.read_table(p).column("seed").to_numpy() + np.uint64(5)))), "series 0 has seed"),
    "settings of other lengths": (lambda p: rewrite(p, metadata=settings(p, length_max=400)),
                                  "its settings give"),
    "series past n_series": (lambda p: rewrite(p, metadata=settings(p, n_series=10)), "not a range within"),
}


# ------------------------------------------------------------------ .npz files

def resave(path, drop=("checksums",), **changes):
    with np.load(path) as z:
        d = {n: z[n] for n in z.files if n not in drop}
    d.update(changes)
    np.savez(path, **d)


def npz_entry(path, name):
    with np.load(path) as z:
        return z[name]


NPZ_DAMAGE = {
    "offsets past the values": (lambda p: resave(p, offsets=npz_entry(p, "offsets") * 2),
                                "'offsets' do not describe"),
    "falling offsets": (lambda p: resave(p, cp_offsets=npz_entry(p, "cp_offsets")[::-1].copy()),
                        "'cp_offsets' do not describe"),
    "length contradicts values": (lambda p: resave(p, length=npz_entry(p, "length") + np.int32(1)),
                                  "series 0 has length"),
    "no settings": (lambda p: resave(p, drop=("checksums", "spec")), "no velmora settings"),
    "entry missing": (lambda p: resave(p, drop=("checksums", "miss_indices")), "'miss_indices' is missing"),
    "wrong dtype": (lambda p: resave(p, seed=npz_entry(p, "seed").astype(np.int64)), "'seed' is int64"),
    "stale checksum": (lambda p: resave(p, drop=(), values=npz_entry(p, "values") + 1.0),
                       "'values' does not match its checksum"),
    "not an archive": (lambda p: p.write_bytes(b"PK\x03\x04 nothing"), "not a readable .npz"),
}


DAMAGE = [(".parquet", name, *case) for name, case in PARQUET_DAMAGE.items()] + \
         [(".npz", name, *case) for name, case in NPZ_DAMAGE.items()]


@pytest.mark.parametrize("ext, damage, fn, message", DAMAGE, ids=[f"{e}-{n}" for e, n, _, _ in DAMAGE])
def test_reader_names_file_and_fault(tmp_path, ext, damage, fn, message):
    spec = make_spec(*SPEC)
    path = tmp_path / f"c{ext}"
    corpus.write(path, spec, corpus.generate(spec))
    fn(path)
    with pytest.raises(corpus.CorpusError) as info:
        corpus.read(path)
    text = str(info.value)
    assert text.startswith(f"{path}: ") and message in text and "\n" not in text


def test_npz_without_checksums_still_reads(tmp_path):
    # Files written before the checksums entry existed.
    spec = make_spec(*SPEC)
    path = tmp_path / "c.npz"
    corpus.write(path, spec, corpus.generate(spec))
    rows = corpus.read(path)[1]
    resave(path)
    again = corpus.read(path)[1]
    assert all(np.array_equal(a["values"], b["values"], equal_nan=True) for a, b in zip(rows, again))


# --------------------------------------------------------------------- shards

def shard(tmp_path, spec_args, lo, hi, ext=".parquet"):
    spec = make_spec(*spec_args)
    path = tmp_path / f"s-{'-'.join(spec_args[:1])}-{spec_args[-1]}-{lo}-{hi}{ext}"
    corpus.write(path, spec, corpus.generate(spec, lo, hi))
    return path


def test_shards_of_one_corpus_read_as_one_and_others_are_refused(tmp_path):
    a = ["garch", "-n", "30", "--length", "20:40", "--seed", "3"]
    b = ["garch", "-n", "30", "--length", "20:40", "--seed", "4"]
    parts = [shard(tmp_path, a, 0, 10), shard(tmp_path, a, 10, 30, ".npz")]
    spec, rows = corpus.read(parts)
    assert [r["series"] for r in rows] == list(range(30))

    other = shard(tmp_path, b, 10, 30)
    with pytest.raises(corpus.CorpusError, match=r"not a shard of the same corpus .* differ in seed"):
        corpus.read([parts[0], other])
    overlap = shard(tmp_path, a, 5, 15)
    with pytest.raises(corpus.CorpusError, match=r"series 5 to 9 are also in"):
        corpus.read([parts[0], overlap])
    with pytest.raises(corpus.CorpusError, match=r"series 10 to 14 are also in"):
        corpus.read([parts[1], overlap])  # reading in any order still finds it
    with pytest.raises(corpus.CorpusError, match="no input files"):
        corpus.read([])


# --------------------------------------------------------- temporary files

def dead_pid():
    proc = subprocess.Popen([sys.executable, "-c", "pass"])
    proc.wait()
    return proc.pid


def test_only_leftovers_of_dead_runs_on_this_host_count_as_stale(tmp_path):
    out = tmp_path / "c.parquet"
    host = corpus._host_tag()
    names = {
        "dead": f".c.parquet.{host}.{dead_pid()}.0.velmora-tmp",
        "alive": f".c.parquet.{host}.{os.getpid()}.3.velmora-tmp",
        "other host": f".c.parquet.{host}x.{dead_pid()}.0.velmora-tmp",
        "other output": f".c.parquet.x.parquet.{host}.{dead_pid()}.0.velmora-tmp",
        "foreign": ".c.parquet.abc123.tmp",
    }
    for name in names.values():
        (tmp_path / name).write_bytes(b"x")
    assert corpus.stale_temp_files(out) == [str(tmp_path / names["dead"])]
    spec = make_spec("random_walk", "-n", "3")
    corpus.write(out, spec, corpus.generate(spec))
    left = sorted(os.listdir(tmp_path))
    assert left == sorted(["c.parquet"] + [n for k, n in names.items() if k != "dead"])


@pytest.mark.parametrize("umask", [0o022, 0o077, 0o002])
@pytest.mark.parametrize("ext", [".parquet", ".npz"])
def test_files_get_the_mode_of_the_umask(tmp_path, umask, ext):
    spec = make_spec("random_walk", "-n", "2")
    old = os.umask(umask)
    try:
        corpus.write(tmp_path / f"c{ext}", spec, corpus.generate(spec))
    finally:
        os.umask(old)
    assert (tmp_path / f"c{ext}").stat().st_mode & 0o777 == 0o666 & ~umask
