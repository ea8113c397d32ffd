"""The velmora command: kind names and layouts, determinism, sharding, file
formats, clear errors and no partial files."""

import errno
import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

import velmora
from velmora import _columnar, catalog, cli, corpus
from velmora._lib import batch



def have_pyarrow():
    try:
        import pyarrow  # noqa: F401
    except ImportError:
        return False
    return True


# CI installs the test extra, so Parquet is only optional on a bare local run.
PARQUET = pytest.param(".parquet", marks=pytest.mark.skipif(
    not have_pyarrow() and not os.environ.get("CI"), reason="pyarrow not installed"))
FORMATS = [".npz", PARQUET]
KIND_NAMES = sorted(catalog.KINDS, key=lambda n: catalog.KINDS[n].code)


def run(*args):
    return cli.main([str(a) for a in args])


def series(path):
    return corpus.read(path)[1]


def same_rows(a, b):
    assert len(a) == len(b)
    for x, y in zip(a, b):
        assert x["series"] == y["series"] and x["seed"] == y["seed"] and x["length"] == y["length"]
        np.testing.assert_array_equal(x["values"], y["values"])
        for key in ("cp_indices", "anom_indices", "miss_indices"):
            np.testing.assert_array_equal(x[key], y[key])


def leftovers(directory):
    return sorted(p for p in os.listdir(directory))


@pytest.mark.parametrize("name", KIND_NAMES)
def test_kind_name_maps_to_its_registry_code_and_scalar_count(name):
    # With no scalars the engine names the kind behind the code and its minimum.
    kind = catalog.KINDS[name]
    run = _columnar.generate_batch if kind.package_only else batch.generate_batch  # as velmora.batch refuses them
    with pytest.raises(ValueError) as info:
        run(kind.code, np.empty(0), [], np.array([5], dtype=np.int32),
                             np.array([1], dtype=np.uint64), np.zeros(3, dtype=np.uint64), {})
    assert str(info.value) == f"{name}: expected >= {len(kind.scalars)} scalar params, got 0"


@pytest.mark.parametrize("ext", FORMATS)
@pytest.mark.parametrize("name", [n for n in KIND_NAMES if catalog.KINDS[n].function])
def test_corpus_series_equal_direct_calls(tmp_path, name, ext):
    # Series i of the file is the direct call with the kind's defaults, seed + i and its length.
    kind = catalog.KINDS[name]
    out = tmp_path / f"c{ext}"
    assert run("generate", name, "-n", 3, "--length", "40:60", "--seed", 2**64 - 2, "-o", out) == 0
    fn = catalog.FUNCTIONS[kind.function]
    names = [p.name for p in fn.params]
    for row in series(out):
        args = catalog.example_args(fn)
        args[names.index("length")] = row["length"]
        args[names.index("seed")] = row["seed"]
        direct = getattr(getattr(velmora, fn.submodule), fn.name)(*args)
        if isinstance(direct, tuple):
            direct = direct[0]
        np.testing.assert_array_equal(row["values"], direct)
    assert [r["seed"] for r in series(out)] == [2**64 - 2, 2**64 - 1, 0]


@pytest.mark.parametrize("name", [n for n in KIND_NAMES if not catalog.KINDS[n].function])
def test_batch_only_kinds_generate_finite_series(tmp_path, name):
    out = tmp_path / "c.npz"
    assert run("generate", name, "-n", 4, "--length", 80, "--seed", 9, "-o", out) == 0
    rows = series(out)
    assert [r["values"].size for r in rows] == [80] * 4
    assert all(np.isfinite(r["values"]).all() for r in rows)
    assert not np.array_equal(rows[0]["values"], rows[1]["values"])


@pytest.mark.parametrize("ext", FORMATS)
def test_same_arguments_same_contents_and_formats_agree(tmp_path, ext):
    args = ["generate", "seasonal", "-n", 30, "--length", "20:90", "--seed", 5, "-p", "seasonality_period=7",
            "-i", "anomaly_fraction=0.05", "-i", "anomaly_types=spike,level_shift", "-i", "level_shift_duration=4",
            "-i", "spike_magnitude=5", "-i", "level_shift_magnitude=2",
            "-i", "missing_rate=0.1", "-i", "num_changepoints=1"]
    assert run(*args, "-o", tmp_path / f"a{ext}") == 0
    assert run(*args, "-o", tmp_path / f"b{ext}", "-w", 1) == 0
    assert run(*args, "-o", tmp_path / "c.npz", "-w", 3) == 0
    a, b, c = (series(tmp_path / n) for n in (f"a{ext}", f"b{ext}", "c.npz"))
    same_rows(a, b)
    same_rows(a, c)
    lengths = [r["length"] for r in a]
    assert min(lengths) >= 20 and max(lengths) <= 90 and len(set(lengths)) > 5
    assert all(r["values"].size == r["length"] for r in a)
    assert sum(r["miss_indices"].size for r in a) > 0 and sum(r["cp_indices"].size for r in a) == 30


def test_shards_and_chunking_reassemble_the_whole(tmp_path):
    spec, _ = cli.build_spec(cli.make_parser().parse_args(
        ["generate", "garch", "-n", "23", "--length", "10:40", "--seed", "77", "-i", "missing_rate=0.2", "-o", "x.npz"]))
    whole = [r for ch in corpus.generate(spec) for r in ch.results]
    pieces = []
    for lo, hi in [(0, 5), (5, 6), (6, 23)]:
        out = tmp_path / f"s{lo}.npz"
        assert run("generate", "garch", "-n", 23, "--length", "10:40", "--seed", 77, "-i", "missing_rate=0.2",
                   "--start", lo, "--stop", hi, "-o", out) == 0
        pieces += series(out)
    assert [r["series"] for r in pieces] == list(range(23))
    small_chunks = [r for ch in corpus.generate(spec, chunk_series=4) for r in ch.results]
    for w, p, s in zip(whole, pieces, small_chunks):
        np.testing.assert_array_equal(w["values"], p["values"])
        np.testing.assert_array_equal(w["values"], s["values"])
        np.testing.assert_array_equal(w["miss_indices"], p["miss_indices"])


@pytest.mark.parametrize("fmt", ["toml", "json"])
def test_config_file_equals_flags_and_flags_override_it(tmp_path, fmt):
    conf = {"kind": "energy_load", "n_series": 3, "length": 48, "seed": 11,
            "params": {"load_type": 1, "daily_pattern": True, "holiday_days": [0, 1, 2], "noise_std": 0.5},
            "inject": {"missing_data": True, "missing_pattern": "block", "missing_rate": 0.1,
                       "missing_block_size": 4}}
    path = tmp_path / f"run.{fmt}"
    if fmt == "json":
        path.write_text(json.dumps(conf))
    else:
        path.write_text('kind = "energy_load"\nn_series = 3\nlength = 48\nseed = 11\n[params]\nload_type = 1\n'
                        'daily_pattern = true\nholiday_days = [0, 1, 2]\nnoise_std = 0.5\n[inject]\n'
                        'missing_data = true\nmissing_pattern = "block"\nmissing_rate = 0.1\nmissing_block_size = 4\n')
    assert run("generate", "-c", path, "-o", tmp_path / "f.npz") == 0
    assert run("generate", "energy_load", "-n", 3, "--length", 48, "--seed", 11, "-p", "load_type=1",
               "-p", "daily_pattern=true", "-p", "holiday_days=0,1,2", "-p", "noise_std=0.5",
               "-i", "missing_pattern=block", "-i", "missing_rate=0.1", "-i", "missing_block_size=4",
               "-o", tmp_path / "g.npz") == 0
    same_rows(series(tmp_path / "f.npz"), series(tmp_path / "g.npz"))
    assert run("generate", "-c", path, "--seed", 12, "-o", tmp_path / "h.npz") == 0
    assert [r["seed"] for r in series(tmp_path / "h.npz")] == [12, 13, 14]


def test_flat_scalars_and_arrays_equal_named_parameters(tmp_path):
    assert run("generate", "garch", "-n", 2, "--length", 30, "--scalars", "1,1,0.1,0.5,1,0,0",
               "--array", "0.2", "--array", "0.7", "-o", tmp_path / "a.npz") == 0
    assert run("generate", "garch", "-n", 2, "--length", 30, "-p", "omega=0.1", "-p", "mu=0.5",
               "-p", "alpha_arr=0.2", "-p", "beta_arr=0.7", "-o", tmp_path / "b.npz") == 0
    same_rows(series(tmp_path / "a.npz"), series(tmp_path / "b.npz"))


def test_injection_key_switches_its_group_on(tmp_path):
    assert run("generate", "random_walk", "-n", 3, "--length", 50, "-i", "missing_rate=0.2",
               "-o", tmp_path / "a.npz") == 0
    spec = corpus.read(tmp_path / "a.npz")[0]
    assert spec.pi_config == {"missing_rate": 0.2, "missing_data": True}
    assert run("generate", "random_walk", "-n", 3, "--length", 50, "-i", "missing_rate=0.2",
               "-i", "missing_data=false", "-o", tmp_path / "b.npz") == 0
    assert all(r["miss_indices"].size == 0 for r in series(tmp_path / "b.npz"))
    assert all(r["miss_indices"].size == 10 for r in series(tmp_path / "a.npz"))


@pytest.mark.parametrize("args, message, code", [
    (["nope"], "unknown kind 'nope'", 2),
    (["17"], "unknown kind '17'", 2),
    (["seasonal", "-p", "period=3"], "seasonal has no parameter 'period'; it takes: seasonality_period", 2),
    (["seasonal", "-p", "seasonality_period=2.5"], "parameter seasonality_period expects an integer, got '2.5'", 2),
    (["seasonal", "-p", "trend"], "-p/--param must look like name=value, got 'trend'", 2),
    (["energy_load", "-p", "daily_pattern=maybe"], "parameter daily_pattern expects true or false", 2),
    (["seasonal", "--length", "0"], "length must be >= 1, got 0", 2),
    (["seasonal", "--length", "9:3"], "length range 9:3 is empty", 2),
    (["seasonal", "-n", "0"], "n_series must be in [1,", 2),
    (["seasonal", "-n", "2", "--lengths", "5,6,7"], "3 lengths given for 2 series", 2),
    (["seasonal", "--seed", "-1"], "seed must be in [0, 18446744073709551615], got -1", 2),
    (["seasonal", "--scalars", "1,2"], "seasonal needs 7 scalars (seasonality_period,", 2),
    (["seasonal", "--scalars", "24,1,0,1,0,0,0", "-p", "trend=1"], "not both", 2),
    (["garch", "--array", "0.1"], "garch needs 2 arrays (alpha_arr, beta_arr), got 1", 2),
    (["seasonal", "-i", "colour=red"], "unknown injection setting 'colour'", 2),
    (["seasonal", "-i", "anomaly_fraction=0.1"], "anomaly_types is needed when anomalies are injected", 2),
    (["seasonal", "-i", "anomaly_types=spike,bump"], "unknown kind 'bump'", 2),
    (["seasonal", "-i", "missing_rate=1.5"], "missing_rate must be in [0, 1], got 1.5", 2),
    (["seasonal", "-i", "missing_block_size=0"], "missing_block_size must be >= 1, got 0", 2),
    (["seasonal", "--start", "3", "--stop", "2", "-n", "5"], "start 3 is after stop 2", 2),
    (["random_walk", "-p", "innov_dist=1", "-p", "innov_param=2"], "Student's t df must be > 2", 1),
    (["garch", "-p", "q=3"], "alpha_arr must have at least q entries", 1),
])
def test_errors_are_one_clear_line_and_leave_no_file(tmp_path, capsys, args, message, code):
    out = tmp_path / "out.npz"
    assert run("generate", *args, "-o", out) == code
    err = capsys.readouterr().err
    assert message in err and err.startswith("velmora: error: ") and err.count("\n") == 1
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("args, message", [
    (["-o", "x.csv"], "output must end in .parquet or .npz"),
    (["-o", "missing/x.npz"], "directory of missing/x.npz does not exist"),
    (["-c", "run.yaml", "-o", "x.npz"], "config must be a .json or .toml file"),
])
def test_output_and_config_errors(tmp_path, monkeypatch, capsys, args, message):
    monkeypatch.chdir(tmp_path)
    assert run("generate", "seasonal", *args) == 2
    assert message in capsys.readouterr().err
    assert leftovers(tmp_path) == []


def test_bad_config_contents(tmp_path, capsys):
    bad = tmp_path / "run.toml"
    bad.write_text("kind = 'seasonal'\nlenght = 5\n")
    assert run("generate", "-c", bad, "-o", tmp_path / "x.npz") == 2
    assert "unknown key 'lenght'" in capsys.readouterr().err
    bad.write_text("kind = \n")
    assert run("generate", "-c", bad, "-o", tmp_path / "x.npz") == 2
    assert "cannot parse config" in capsys.readouterr().err


def test_existing_file_needs_force_and_survives_a_failed_replace(tmp_path, capsys):
    out = tmp_path / "c.npz"
    assert run("generate", "random_walk", "-n", 2, "--length", 5, "-o", out) == 0
    before = out.read_bytes()
    assert run("generate", "random_walk", "-n", 2, "--length", 5, "-o", out) == 2
    assert "exists; pass --force" in capsys.readouterr().err
    assert run("generate", "random_walk", "-p", "innov_dist=1", "-p", "innov_param=1", "--force", "-o", out) == 1
    assert out.read_bytes() == before and leftovers(tmp_path) == ["c.npz"]


@pytest.mark.parametrize("ext", FORMATS)
def test_failure_after_some_chunks_leaves_nothing(tmp_path, ext):
    spec, _ = cli.build_spec(cli.make_parser().parse_args(["generate", "random_walk", "-n", "10", "-o", "x.npz"]))

    def chunks():
        yield from corpus.generate(spec, 0, 4)
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        corpus.write(tmp_path / f"c{ext}", spec, chunks())
    assert leftovers(tmp_path) == []


# ------------------------------------------------ signals, OS errors, usage errors

def velmora_process(tmp_path, *args):
    return subprocess.Popen([sys.executable, "-m", "velmora", *map(str, args)], cwd=tmp_path,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def wait_for_partial_temp(proc, tmp_path, ext):
    """The run's hidden temporary file once it holds data (Parquet) or exists (.npz)."""
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        tmps = [p for p in tmp_path.iterdir() if p.name.endswith(".velmora-tmp")]
        if tmps and (ext == ".npz" or tmps[0].stat().st_size > 0):
            return tmps[0]
        assert proc.poll() is None, f"the run ended before the signal: {proc.communicate()}"
        time.sleep(0.005)
    raise AssertionError("no temporary file appeared")


BIG = ["generate", "random_walk", "-n", 100_000, "--length", 1000, "--no-progress"]


@pytest.mark.parametrize("ext", FORMATS)
@pytest.mark.parametrize("sig, code, message", [
    (signal.SIGTERM, 143, "terminated (SIGTERM), no output written"),
    (signal.SIGHUP, 129, "terminated (SIGHUP), no output written"),
    (signal.SIGINT, 130, "interrupted, no output written"),
])
def test_signal_during_a_write_exits_cleanly_and_leaves_nothing(tmp_path, ext, sig, code, message):
    proc = velmora_process(tmp_path, *BIG, "-o", f"big{ext}")
    wait_for_partial_temp(proc, tmp_path, ext)
    proc.send_signal(sig)
    _, err = proc.communicate(timeout=60)
    assert proc.returncode == code and err.endswith(f"{message}\n") and err.count("\n") == 1, err
    assert leftovers(tmp_path) == []


def test_next_run_removes_the_leftover_of_a_killed_run(tmp_path):
    proc = velmora_process(tmp_path, *BIG, "-o", "big.parquet")
    tmp = wait_for_partial_temp(proc, tmp_path, ".parquet")
    proc.kill()
    proc.wait()
    assert tmp.exists()
    assert run("generate", "random_walk", "-n", 3, "-o", tmp_path / "big.parquet") == 0
    assert leftovers(tmp_path) == ["big.parquet"]


def to_dev_full(monkeypatch):
    """Writes of the corpus go to /dev/full, so they fail as on a full disk."""
    import builtins

    import pyarrow.parquet as pq

    real_writer = pq.ParquetWriter
    monkeypatch.setattr(corpus, "open", lambda path, mode: builtins.open("/dev/full", mode), raising=False)
    monkeypatch.setattr(pq, "ParquetWriter", lambda where, *a, **k: real_writer("/dev/full", *a, **k))


def refuse_temp(err):
    def fail(path):
        raise OSError(err, os.strerror(err), path + ".tmp")
    return lambda monkeypatch: monkeypatch.setattr(corpus, "_create_temp", fail)


@pytest.mark.parametrize("ext", FORMATS)
@pytest.mark.parametrize("setup, extra, message", [
    (lambda mp: None, ["--force"], "Is a directory"),
    (lambda mp: None, [], "Is a directory"),
    (refuse_temp(errno.EROFS), [], "Read-only file system"),
    (refuse_temp(errno.EACCES), [], "Permission denied"),
    (to_dev_full, ["-n", 20_000], "No space left on device"),
], ids=["directory-force", "directory", "read-only", "no-permission", "disk-full"])
def test_os_errors_are_one_line_with_status_1(tmp_path, monkeypatch, capsys, ext, setup, extra, message):
    out = tmp_path / f"o{ext}"
    if message == "Is a directory":
        out.mkdir()
    setup(monkeypatch)
    assert run("generate", "random_walk", *extra, "-o", out) == 1
    err = capsys.readouterr().err
    assert err.startswith(f"velmora: error: cannot write {out}: ") and err.count("\n") == 1, err
    assert message in err
    assert leftovers(tmp_path) == (["o" + ext] if out.is_dir() else [])


@pytest.mark.skipif(os.geteuid() == 0, reason="root writes into any directory")
def test_unwritable_directory_is_one_line(tmp_path, capsys):
    locked = tmp_path / "locked"
    locked.mkdir(mode=0o555)
    assert run("generate", "random_walk", "-o", locked / "o.npz") == 1
    assert capsys.readouterr().err == f"velmora: error: cannot write {locked / 'o.npz'}: Permission denied\n"


@pytest.mark.skipif(os.environ.get("VELMORA_ASAN") == "1", reason="the sanitizer needs the address space")
def test_too_long_series_is_out_of_memory_in_one_line(tmp_path):
    # An address-space limit makes the 16 GiB request fail on any machine.
    import resource

    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))

    proc = subprocess.run([sys.executable, "-m", "velmora", "generate", "random_walk", "--length", str(2**31 - 1),
                           "-o", "m.parquet"], cwd=tmp_path, capture_output=True, text=True, timeout=120,
                          preexec_fn=limit)
    assert proc.returncode == 1
    assert proc.stderr.startswith("python -m velmora: error: out of memory") and proc.stderr.count("\n") == 1
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("argv", [
    ["random_walk", "--length", "100000000"],
    ["random_walk", "--lengths", "5,100000000"],
    ["--recipe", os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "recipes",
                              "simple.toml"), "-n", "2", "--length", "10:100000000"],
])
def test_a_series_larger_than_the_memory_is_refused_before_it_is_made(tmp_path, monkeypatch, capsys, argv):
    # Linux grants the allocation and kills the process later, without a word: the check comes first.
    monkeypatch.setattr(cli, "_available_memory", lambda: 1 << 30)
    assert run("generate", *argv, "-o", tmp_path / "m.parquet") == 1
    err = capsys.readouterr().err
    assert err.startswith("velmora: error: out of memory (a series of 100000000 points needs about 2.2 GiB, "
                          "1.0 GiB are available)") and err.count("\n") == 1, err
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("argv, message", [
    (["generate", "seasonal"], "velmora generate: error: the following arguments are required: -o/--output"),
    (["generate", "seasonal", "-o", "x.npz", "--codec", "gzip"], "argument --codec: invalid choice: 'gzip'"),
    (["generate", "seasonal", "-o", "x.npz", "--bogus"], "velmora: error: unrecognized arguments: --bogus"),
    (["frobnicate"], "velmora: error: argument command: invalid choice: 'frobnicate'"),
    ([], "velmora: error: the following arguments are required: command"),
    (["demo", "--seed", "x"], "velmora demo: error: argument --seed: invalid int value: 'x'"),
])
def test_usage_errors_are_one_line_with_status_2(capsys, argv, message):
    with pytest.raises(SystemExit) as info:
        cli.main(argv)
    err = capsys.readouterr().err
    assert info.value.code == 2 and message in err and err.count("\n") == 1 and "usage:" not in err, err


def test_kinds_and_describe_list_every_kind(capsys):
    assert run("kinds") == 0
    listing = capsys.readouterr().out
    for kind in catalog.KINDS.values():
        assert f"{kind.code:>4}  {kind.name} " in listing
    assert run("describe", "30") == 0
    text = capsys.readouterr().out
    assert text.startswith("mar (code 30)") and "fixed_mode" in text and "sigmas" in text


def parquet_layout(path):
    import pyarrow.parquet as pq

    meta = pq.ParquetFile(path).metadata
    groups = [meta.row_group(g) for g in range(meta.num_row_groups)]
    values = [g.column(i) for g in groups for i in range(g.num_columns)
              if g.column(i).path_in_schema == "values.list.element"]
    return groups, values


@pytest.mark.parametrize("codec, encoding, parquet_codec, parquet_encoding", [
    (None, None, "SNAPPY", "BYTE_STREAM_SPLIT"),  # the defaults
    ("zstd", "plain", "ZSTD", "PLAIN"),
    ("lz4", "dictionary", "LZ4", "RLE_DICTIONARY"),
    ("none", "byte_stream_split", "UNCOMPRESSED", "BYTE_STREAM_SPLIT"),
])
def test_parquet_codecs_and_encodings_keep_every_value(tmp_path, codec, encoding, parquet_codec, parquet_encoding):
    pytest.importorskip("pyarrow")
    args = ["generate", "seasonal", "-n", 40, "--length", "30:80", "--seed", 3, "-i", "missing_rate=0.1",
            "-i", "anomaly_fraction=0.05", "-i", "anomaly_types=spike", "-i", "spike_magnitude=5"]
    opts = (["--codec", codec] if codec else []) + (["--float-encoding", encoding] if encoding else [])
    assert run(*args, *opts, "-o", tmp_path / "a.parquet") == 0
    assert run(*args, "-o", tmp_path / "ref.npz") == 0
    same_rows(series(tmp_path / "a.parquet"), series(tmp_path / "ref.npz"))
    groups, values = parquet_layout(tmp_path / "a.parquet")
    assert values and all(v.compression == parquet_codec and parquet_encoding in v.encodings for v in values)
    # Statistics for the per-series columns only: series ranges stay selectable.
    assert all(not v.is_stats_set for v in values)
    series_stats = [g.column(0).statistics for g in groups]
    assert [(st.min, st.max) for st in series_stats] == [(0, 39)]


def test_row_groups_are_bounded_and_change_no_value(tmp_path):
    pytest.importorskip("pyarrow")
    args = ["generate", "random_walk", "-n", 100, "--length", "10:30", "--seed", 8, "-i", "num_changepoints=1"]
    assert run(*args, "--row-group-points", 200, "-o", tmp_path / "small.parquet") == 0
    assert run(*args, "-o", tmp_path / "one.parquet") == 0
    groups, _ = parquet_layout(tmp_path / "small.parquet")
    # 200 points at a mean length of 20 is 10 series per row group.
    assert [g.num_rows for g in groups] == [10] * 10
    assert len(parquet_layout(tmp_path / "one.parquet")[0]) == 1
    same_rows(series(tmp_path / "small.parquet"), series(tmp_path / "one.parquet"))


def test_files_of_the_list_writer_stay_readable(tmp_path):
    # A file as the per-series writer made it (default snappy/dictionary, lists built
    # from per-series arrays) reads back to the same rows as a new one.
    pa = pytest.importorskip("pyarrow")
    import pyarrow.parquet as pq

    spec, _ = cli.build_spec(cli.make_parser().parse_args(
        ["generate", "garch", "-n", "9", "--length", "5:25", "--seed", "4", "-i", "missing_rate=0.2", "-o", "x"]))
    rows = [r for ch in corpus.generate(spec) for r in ch.results]
    gen, _ = corpus.series_seeds(spec.seed, 0, 9)

    def lists(key, t):
        parts = [r[key] for r in rows]
        offsets = np.concatenate([[0], np.cumsum([p.size for p in parts])]).astype(np.int64)
        return pa.LargeListArray.from_arrays(pa.array(offsets), pa.array(np.concatenate(parts), type=t))

    table = pa.table({"series": pa.array(np.arange(9, dtype=np.int64)), "seed": pa.array(gen, type=pa.uint64()),
                      "length": pa.array(corpus.series_lengths(spec, 0, 9), type=pa.int32()),
                      "values": lists("values", pa.float64()),
                      **{k: lists(k, pa.int64()) for k in ("cp_indices", "anom_indices", "miss_indices")}})
    pq.write_table(table.replace_schema_metadata({"velmora": spec.to_json()}), tmp_path / "old.parquet")
    assert run("generate", "garch", "-n", 9, "--length", "5:25", "--seed", 4, "-i", "missing_rate=0.2",
               "-o", tmp_path / "new.parquet") == 0
    old_spec, old_rows = corpus.read(tmp_path / "old.parquet")
    assert old_spec == spec
    same_rows(old_rows, series(tmp_path / "new.parquet"))


@pytest.mark.parametrize("args, message", [
    (["--codec", "zstd", "-o", "x.npz"], "--codec applies to Parquet output only"),
    (["--float-encoding", "plain", "-o", "x.npz"], "--float-encoding applies to Parquet output only"),
    (["--row-group-points", "0", "-o", "x.parquet"], "row_group_points must be in [1,"),
])
def test_parquet_option_errors(tmp_path, monkeypatch, capsys, args, message):
    monkeypatch.chdir(tmp_path)
    assert run("generate", "seasonal", *args) == 2
    assert message in capsys.readouterr().err
    assert leftovers(tmp_path) == []


@pytest.mark.parametrize("ext", FORMATS)
def test_empty_range_is_a_valid_file_with_the_settings(tmp_path, ext):
    out = tmp_path / f"e{ext}"
    assert run("generate", "garch", "-n", 5, "--start", 2, "--stop", 2, "-o", out) == 0
    spec, rows = corpus.read(out)
    assert rows == [] and spec.kind == "garch" and spec.n_series == 5


# Front-door names and named choices against the native slot names they stand for.
VOCABULARY = [
    ("random_walk", ["noise=t", "noise_param=5", "volatility=2"], ["innov_dist=1", "innov_param=5", "volatility=2"]),
    ("garch", ["arch=0.2,0.1", "garch=0.7"], ["alpha_arr=0.2,0.1", "q=2", "beta_arr=0.7"]),
    ("garch", ["arch=0.2", "q=0"], ["alpha_arr=0.2", "q=0"]),  # a native name overrides a derived slot
    ("ets", ["error=multiplicative", "trend=additive", "beta=0.2"], ["error_type=1", "trend_type=1", "beta_param=0.2"]),
    ("gaussian_process", ["kernel=periodic"], ["kernel_id=4"]),
    ("fbm", ["method=hosking"], ["method=1"]),
    ("tcm", ["edge_kinds=linear,threshold", "noise_laws=laplace"], ["edge_kinds=0,4", "noise_types=2"]),
    ("regime_switching", ["means=0,1,3", "variances=1,1,1", "ar=0,0,0", "transition=[[0.8,0.1,0.1],[0,1,0],[0,0,1]]",
                          "stationary_probs=1,0,0", "initial_regime=none"],
     ["regime_means=0,1,3", "n_regimes=3", "regime_variances=1,1,1", "regime_ar_coeffs=0,0,0",
      "transition_matrix=0.8,0.1,0.1,0,1,0,0,0,1", "stationary_probs=1,0,0", "initial_regime=-1"]),
]


def with_params(items):
    return [a for item in items for a in ("-p", item)]


@pytest.mark.parametrize("kind, front, native", VOCABULARY)
def test_front_door_names_give_the_native_slots_and_stored_metadata(tmp_path, kind, front, native):
    base = ["generate", kind, "-n", 3, "--length", 40, "--seed", 6]
    assert run(*base, *with_params(front), "-o", tmp_path / "f.npz") == 0
    assert run(*base, *with_params(native), "-o", tmp_path / "n.npz") == 0
    (fspec, frows), (nspec, nrows) = corpus.read(tmp_path / "f.npz"), corpus.read(tmp_path / "n.npz")
    assert fspec == nspec  # the file stores native slots whichever names were given
    same_rows(frows, nrows)


@pytest.mark.parametrize("kind, params", [
    ("garch", {"arch": [0.2, 0.1], "garch": [0.7], "noise": "laplace"}),
    ("hawkes_process", {"kernel": "power-law", "output": "intensity"}),
    ("tsi", {"trends": ["logistic", "flat"], "irregulars": ["ar1"]}),
])
def test_front_door_names_match_sim(tmp_path, kind, params):
    from velmora import sim

    text = [f"{k}={','.join(map(str, v)) if isinstance(v, list) else v}" for k, v in params.items()]
    assert run("generate", kind, "-n", 2, "--length", 50, "--seed", 9, *with_params(text), "-o", tmp_path / "a.npz") == 0
    for row in series(tmp_path / "a.npz"):
        np.testing.assert_array_equal(row["values"], getattr(sim, kind)(50, **params, seed=row["seed"]))


def test_config_file_takes_front_door_names(tmp_path):
    path = tmp_path / "run.toml"
    path.write_text('kind = "energy_load"\nn_series = 2\nlength = 48\n[params]\nprofile = "commercial"\n'
                    'holiday_days = [0, 1]\n[inject]\nmissing_rate = 0.1\n')
    assert run("generate", "-c", path, "-o", tmp_path / "f.npz") == 0
    assert run("generate", "energy_load", "-n", 2, "--length", 48, "-p", "load_type=1", "-p", "holiday_days=0,1",
               "-i", "missing_rate=0.1", "-o", tmp_path / "g.npz") == 0
    same_rows(series(tmp_path / "f.npz"), series(tmp_path / "g.npz"))


@pytest.mark.parametrize("args, message", [
    (["random_walk", "-p", "drift=nan"], "parameter drift must be finite, got nan"),
    (["random_walk", "-p", "volatility=inf"], "parameter volatility must be finite, got inf"),
    (["random_walk", "-p", "noise_param=-inf"], "parameter noise_param must be finite, got -inf"),
    (["garch", "-p", "alpha_arr=0.1,nan"], "parameter alpha_arr[1] must be finite, got nan"),
    (["garch", "-p", "arch=nan"], "parameter arch[0] must be finite, got nan"),
    (["garch", "--scalars", "1,1,nan,0,1,0,0"], "scalars[2] must be finite, got nan"),
    (["garch", "--array", "0.1", "--array", "inf"], "arrays[1][0] must be finite, got inf"),
    (["random_walk", "-p", "noise=bogus"], "parameter noise must be one of normal, t, laplace, uniform, skew-normal"),
    (["fbm", "-p", "method=fastest"], "parameter method must be one of cholesky, hosking, davies-harte"),
    (["tcm", "-p", "noise_laws=t,cauchy"], "parameter noise_laws[1] must be one of normal, t,"),
    (["garch", "-p", "arch=0.1", "-p", "colour=1"], "garch has no parameter 'colour'; it takes: omega, arch, garch"),
    # Declared ranges hold under the native slot names too, before minutes of work start.
    (["tsi", "-p", "seasonal_count_max=2147483647"], "parameter seasonal_count_max must be in [0, 64]"),
    (["cyclic", "-p", "num_cycles=2147483647"], "parameter num_cycles must be in [0, 1000]"),
    # a bound on the work declared as a relation holds for either side, under slot names too
    (["jump_diffusion", "-p", "lambda_jump=1e18"], "parameter lambda_jump must be <= 10000 / dt"),
    (["jump_diffusion", "-p", "dt=2147483647"], "parameter lambda_jump must be <= 10000 / dt"),
    (["garch", "-p", "omega=-1"], "parameter omega must be >= 0, got -1.0"),
    (["garch", "-p", "arch=0.1", "-p", "omega=-1"], "garch: omega must be >= 0, got -1.0"),
    (["random_walk", "-i", "anomaly_fracton=0.1"], "unknown injection setting 'anomaly_fracton'"),
    (["random_walk", "-i", "spike_magnitude=nan"], "injection spike_magnitude must be finite, got nan"),
    (["random_walk", "-i", "anomaly_fraction=-0.5"], "injection anomaly_fraction must be in [0, 1], got -0.5"),
    (["random_walk", "-i", "changepoint_type=bogus"], "injection changepoint_type must be one of 'level', 'trend',"),
    (["random_walk", "-i", "anomaly_types=bogus"], "unknown kind 'bogus'; choose from spike, dip, level_shift"),
    (["random_walk", "-i", "changepoint_locations=0.5,2"], "changepoint_locations[1] must be in [0, 1], got 2.0"),
])
def test_non_finite_and_unknown_values_are_one_line_errors(tmp_path, capsys, args, message):
    assert run("generate", *args, "-o", tmp_path / "x.npz") == 2
    err = capsys.readouterr().err
    assert message in err and err.startswith("velmora: error: ") and err.count("\n") == 1, err
    assert leftovers(tmp_path) == []


def test_a_named_law_without_its_parameter_uses_the_laws_default(tmp_path):
    assert run("generate", "random_walk", "-n", 2, "--length", 30, "-p", "noise=t", "-o", tmp_path / "a.npz") == 0
    assert run("generate", "random_walk", "-n", 2, "--length", 30, "-p", "innov_dist=1", "-p", "innov_param=5",
               "-o", tmp_path / "b.npz") == 0
    same_rows(series(tmp_path / "a.npz"), series(tmp_path / "b.npz"))


def test_describe_shows_the_front_door_names_and_choices(capsys):
    assert run("describe", "garch") == 0
    text = capsys.readouterr().out
    front, _, native = text.partition("native slots")
    assert "  arch " in front and "  noise " in front and "one of normal, t, laplace, uniform, skew-normal" in front
    assert "alpha_arr" not in front and "innov_dist" not in front
    assert "alpha_arr" in native and "innov_dist" in native


def as_text(value):
    """A default of velmora.sim written the way a user types it after -p name=."""
    if value is None:
        return "none"
    if isinstance(value, bool):
        return str(value).lower()
    if isinstance(value, tuple):
        if value and all(isinstance(x, str) for x in value):
            return ",".join(value)
        return json.dumps([list(x) if isinstance(x, tuple) else x for x in value])
    return str(value)


@pytest.mark.parametrize("name", KIND_NAMES)
def test_every_front_door_parameter_typed_out_gives_the_sim_series(tmp_path, name):
    # Each parameter of sim.<kind> given as text (lists, matrices, pools, none) converts to what sim takes.
    import inspect

    from velmora import sim

    kind = catalog.KINDS[name]
    fn, _ = cli._builder(kind)
    defaults = inspect.signature(fn).parameters
    params = [f"{p}={as_text(defaults[p].default)}" for p in cli.front_params(kind)]
    assert run("generate", name, "-n", 2, "--length", 64, "--seed", 3, *with_params(params),
               "-o", tmp_path / "a.npz") == 0
    for row in series(tmp_path / "a.npz"):
        direct = getattr(sim, fn.__name__)(64, seed=row["seed"])
        direct = direct[0] if isinstance(direct, tuple) else direct
        np.testing.assert_array_equal(row["values"], direct)


# ------------------------------------------------ --recipe: inputs, outputs and signals

SIMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, "examples", "recipes", "simple.toml")
SMALL_RECIPE = """name = "small"
[[component]]
name = "walk"
kind = "random_walk"
[component.params]
volatility = { prior = "uniform", low = 0.5, high = 1.5 }
"""


def _bad_recipe_input(tmp_path, case):
    """Path of a recipe input that is wrong in the given way."""
    if case == "directory":
        (tmp_path / "recipes").mkdir()
        return tmp_path / "recipes"
    if case == "corpus with seed abc":
        from velmora import recipes
        import pyarrow.parquet as pq

        path = tmp_path / "c.parquet"
        recipes.write_parquet(path, recipes.loads(SMALL_RECIPE), 4, seed=1)
        t = pq.read_table(path)
        pq.write_table(t.replace_schema_metadata({**t.schema.metadata, b"velmora.seed": b"abc"}), path)
        return path
    path = tmp_path / "r.toml"
    text = {"not UTF-8": SMALL_RECIPE.encode().replace(b"walk", b"w\xffalk", 1),
            "nested 20000 deep": b"x = " + b"[" * 20_000 + b"]" * 20_000,
            "unknown kind": SMALL_RECIPE.replace('kind = "random_walk"', 'kind = "no_such_kind"').encode(),
            "unknown parameter": SMALL_RECIPE.replace("volatility", "volatilty").encode()}[case]
    path.write_bytes(text)
    return path


@pytest.mark.parametrize("case, message", [
    ("directory", "is a directory without recipe corpus files"),
    ("not UTF-8", "r.toml: not UTF-8 text"),
    ("nested 20000 deep", "r.toml: not a recipe: TOML nested too deeply"),
    ("unknown kind", "no_such_kind"),
    ("unknown parameter", "volatilty"),
    ("corpus with seed abc", "c.parquet: the seed in its metadata is 'abc'"),
])
def test_a_bad_recipe_input_is_one_line_with_status_2(tmp_path, capsys, case, message):
    pytest.importorskip("pyarrow")
    source = _bad_recipe_input(tmp_path, case)
    assert run("generate", "--recipe", source, "-n", "3", "-o", tmp_path / "o.parquet") == 2
    err = capsys.readouterr().err
    assert err.startswith("velmora: error: ") and message in err and err.count("\n") == 1, err


def test_a_recipe_corpus_directory_is_a_recipe_source(tmp_path, capsys):
    pytest.importorskip("pyarrow")
    from velmora import recipes

    assert run("generate", "--recipe", SIMPLE, "-n", "20", "--seed", "4", "-o", f"{tmp_path}/d/", "-w", "2") == 0
    assert run("generate", "--recipe", tmp_path / "d", "-n", "20", "-o", tmp_path / "again.parquet") == 0
    assert recipes.read(tmp_path / "again.parquet").to_arrow().equals(recipes.read(tmp_path / "d").to_arrow())


def test_writing_other_parts_over_a_dataset_is_refused_unless_forced(tmp_path, capsys):
    # -w 2 then -w 3 into one directory would leave every id in two parts.
    pytest.importorskip("pyarrow")
    from velmora import recipes

    out = f"{tmp_path}/d/"
    assert run("generate", "--recipe", SIMPLE, "-n", "30", "-o", out, "-w", "2") == 0
    assert run("generate", "--recipe", SIMPLE, "-n", "30", "-o", out, "-w", "3") == 2
    assert "already holds parts of series 0 to 29 under other bounds" in capsys.readouterr().err
    assert len(recipes.read(out)) == 30
    assert run("generate", "--recipe", SIMPLE, "-n", "30", "-o", out, "-w", "3", "--force") == 0
    assert len(os.listdir(out)) == 3 and len(recipes.read(out)) == 30
    assert run("generate", "--recipe", SIMPLE, "-n", "60", "--start", "30", "-o", out, "-w", "3") == 0
    assert len(recipes.read(out)) == 60  # other ids beside the parts: a resumed run


def _full_disk(monkeypatch):
    import pyarrow.parquet as pq

    real_writer = pq.ParquetWriter
    monkeypatch.setattr(pq, "ParquetWriter", lambda where, *a, **k: real_writer("/dev/full", *a, **k))


@pytest.mark.parametrize("setup, message", [
    (refuse_temp(errno.EROFS), "Read-only file system"),
    (_full_disk, "No space left on device"),
], ids=["read-only", "disk-full"])
@pytest.mark.parametrize("to_dir", [False, True], ids=["file", "directory"])
def test_recipe_output_errors_name_the_output(tmp_path, monkeypatch, capsys, setup, message, to_dir):
    pytest.importorskip("pyarrow")
    out = f"{tmp_path}/d/" if to_dir else str(tmp_path / "o.parquet")
    setup(monkeypatch)
    assert run("generate", "--recipe", SIMPLE, "-n", "3000", "-o", out, "-w", "1") == 1
    err = capsys.readouterr().err
    named = os.path.join(out, "part-000000000000-000000003000.parquet") if to_dir else out
    assert err.startswith(f"velmora: error: cannot write {named}: ") and err.count("\n") == 1, err
    assert message in err and ".velmora-tmp" not in err


def test_the_recipe_length_prior_is_checked_against_the_memory(tmp_path, monkeypatch, capsys):
    monkeypatch.setattr(cli, "_available_memory", lambda: 1 << 30)
    recipe = tmp_path / "long.toml"
    recipe.write_text(SMALL_RECIPE.replace('kind = "random_walk"',
                                           'kind = "random_walk"\nlength = { prior = "choice", values = [10, 200000000] }'))
    assert run("generate", "--recipe", recipe, "-n", "2", "-o", tmp_path / "m.parquet") == 1
    err = capsys.readouterr().err
    assert err.startswith("velmora: error: out of memory (a series of 200000000 points needs about") and \
        "component 'walk' reaches 200000000" in err, err
    assert leftovers(tmp_path) == ["long.toml"]


def test_an_interrupted_dataset_keeps_finished_parts_and_removes_the_running_one(tmp_path, monkeypatch, capsys):
    # Part 0-10 finishes, part 10-20 is cut after its first chunk, part 20-30 is still running: it stops at
    # its next chunk; the message names the ids kept and the range to make again.
    pytest.importorskip("pyarrow")
    from velmora import _recipe_core, _recipe_io, recipes

    real = _recipe_core.chunks

    def chunks(recipe, start, stop, **kw):
        for k, b in enumerate(real(recipe, start, stop, **dict(kw, chunk_series=1))):
            if start == 10 and k == 1:
                time.sleep(0.2)  # the other running part is inside its own loop by now
                raise KeyboardInterrupt
            if start == 20:
                time.sleep(0.02)
            yield b

    monkeypatch.setattr(_recipe_core, "chunks", chunks)
    r = recipes.loads(SMALL_RECIPE)
    out = tmp_path / "d"
    with pytest.raises(KeyboardInterrupt) as info:
        _recipe_io.write_dataset(out, r, 0, 10, seed=1, n_workers=1)  # one part, finished
        _recipe_io.write_dataset(out, r, 10, 30, seed=1, n_workers=2)
    directory, start, stop, finished = info.value.dataset
    assert (start, stop, finished) == (10, 30, [])
    assert sorted(os.listdir(out)) == ["part-000000000000-000000000010.parquet"]
    text = cli._kept_parts(str(out), 0, 30, [(str(out / "part-000000000000-000000000010.parquet"), 0, 10)])
    assert text == f"kept 1 finished part in {out} holding series 0 to 9; unfinished parts removed; " \
                   "make the rest with --start 10 --stop 30"


@pytest.mark.parametrize("sig, code, message", [
    (signal.SIGTERM, 143, "terminated (SIGTERM), "),
    (signal.SIGINT, 130, "interrupted, "),
])
def test_a_signal_stops_a_dataset_run_promptly(tmp_path, sig, code, message):
    # Before, the pool waited for every part to end (minutes here) and then said "no output written";
    # now running parts are abandoned after a short grace and their temporary files removed.
    pytest.importorskip("pyarrow")
    proc = velmora_process(tmp_path, "generate", "--recipe", SIMPLE, "-n", 3_000_000, "-o", "d/", "-w", "2")
    deadline = time.monotonic() + 60
    while not (os.path.isdir(tmp_path / "d") and any(n.endswith(".velmora-tmp") and os.path.getsize(tmp_path / "d" / n)
                                                     for n in os.listdir(tmp_path / "d"))):
        assert proc.poll() is None and time.monotonic() < deadline
        time.sleep(0.01)
    proc.send_signal(sig)
    _, err = proc.communicate(timeout=30)
    assert proc.returncode == code and err.startswith(f"python -m velmora: {message}") and err.count("\n") == 1, err
    assert "no part finished; nothing kept" in err
    assert os.listdir(tmp_path / "d") == []
