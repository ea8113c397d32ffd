"""One reader for every corpus: a file, a directory of parts or a list of shards, of one kind or of a
recipe, read back as what made it, or refused with one CorpusError naming the file."""

import os
import re
import tomllib

import numpy as np
import pytest

from velmora import _recipe_core, _recipe_io, calibrate, card, cli, corpus, recipes

pa = pytest.importorskip("pyarrow") if not os.environ.get("CI") else __import__("pyarrow")
import pyarrow.parquet as pq  # noqa: E402

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, settings, strategies as st  # noqa: E402

SEED = 7
RECIPE = {
    "name": "reader-test",
    "length": {"prior": "int_range", "low": 20, "high": 60},
    "component": [
        {"name": "season", "kind": "seasonal", "weight": 2.0,
         "params": {"seasonality_period": {"prior": "choice", "values": [7, 12]},
                    "noise": {"prior": "choice", "values": ["normal", "laplace"]},
                    "seasonality_amplitude": {"prior": "uniform", "low": 1.0, "high": 5.0}},
         "injections": {"anomalies": {"probability": 0.7, "anomaly_types": ["spike"], "spike_magnitude": 4.0,
                                      "anomaly_fraction": {"prior": "uniform", "low": 0.05, "high": 0.1}}}},
        {"name": "arma", "kind": "sarima",
         "params": {"ar": {"prior": "stationary_ar", "order": [1, 2], "radius": 0.9}}},
        {"name": "walk", "kind": "random_walk",
         "params": {"volatility": {"prior": "uniform", "low": 0.5, "high": 1.5}},
         "injections": {"missing_data": {"probability": 0.5, "missing_rate": 0.1}}},
    ],
}
N = 60


@pytest.fixture(scope="module")
def recipe():
    return recipes.load(RECIPE)


def write_parts(directory, recipe, bounds, seed=SEED):
    os.makedirs(directory, exist_ok=True)
    paths = []
    for lo, hi in bounds:
        path = os.path.join(directory, _recipe_io.PART_NAME.format(start=lo, stop=hi))
        _recipe_io.write_parquet(path, recipe, lo, hi, seed=seed, chunk_series=7)
        paths.append(path)
    return paths


def test_a_recipe_corpus_reads_back_as_the_batch_that_made_it(tmp_path, recipe):
    made = recipes.generate(recipe, N, seed=SEED)
    one = str(tmp_path / "one.parquet")
    recipes.write_parquet(one, recipe, N, seed=SEED)
    recipes.write_dataset(tmp_path / "dir", recipe, N, seed=SEED, n_workers=2, series_per_part=17)
    for source in (one, str(tmp_path / "dir"), sorted(corpus.input_files(tmp_path / "dir"))[::-1]):
        for read in (recipes.read, corpus.read):
            got = read(source)
            assert type(got) is type(made) and got.start == 0 and len(got) == N
            assert got.to_arrow().equals(made.to_arrow())
            assert np.array_equal(got.pi_seeds, made.pi_seeds) and got.params_of(5).keys() == made.params_of(5).keys()
    table, files = corpus.read_table(tmp_path / "dir")
    assert len(files) == 4 and table.column("values")[3].values.to_numpy(zero_copy_only=False).tobytes() == \
        made.series(3).tobytes()
    assert card.describe(one, sample=10).n_series == N


def test_columns_the_reader_does_not_know_pass_through(tmp_path, recipe):
    path = tmp_path / "c.parquet"
    recipes.write_parquet(path, recipe, 10, seed=SEED)
    t = pq.read_table(path)
    t = t.append_column("source", pa.array(["lab"] * 10)).append_column("fold", pa.array(np.arange(10)))
    pq.write_table(t, path)
    got = recipes.read(path)
    assert set(got.extra) == {"source", "fold"}
    assert got.to_arrow().column("source").to_pylist() == ["lab"] * 10


# ------------------------------------------------------------ faults, one table

def edit_meta(key, change, resign=False):
    def fn(path):
        t = pq.read_table(path)
        meta = dict(t.schema.metadata)
        meta[key] = change(meta[key])
        if resign:
            meta = corpus.with_digest(meta)
        pq.write_table(t.replace_schema_metadata(meta), path)
    return fn


def edit_column(name, change):
    def fn(path):
        t = pq.read_table(path)
        i = t.schema.get_field_index(name)
        pq.write_table(t.set_column(i, name, change(t.column(name))), path)
    return fn


def flip_byte(path):
    data = bytearray(open(path, "rb").read())
    data[len(data) // 3] ^= 0x10
    open(path, "wb").write(bytes(data))


def shift_first_anomaly(col):
    rows = col.to_pylist()
    i = next(k for k, r in enumerate(rows) if r)
    rows[i] = [10_000] + rows[i][1:]
    return pa.array(rows, col.type)


def renamed(text):
    return text.replace(b'name = "season"', b'name = "seasons"')


def narrowed(text):
    return text.replace(b"high = 5.0", b"high = 2.0")


SINGLE_FILE_FAULTS = {
    "flipped byte": (flip_byte, "damaged"),
    "component renamed in metadata": (edit_meta(b"velmora.recipe", renamed), "does not match the digest"),
    "component renamed and re-signed": (edit_meta(b"velmora.recipe", renamed, True), "is of component 'season'"),
    "prior narrowed in metadata": (edit_meta(b"velmora.recipe", narrowed), "does not match the digest"),
    "weights changed and re-signed": (edit_meta(b"velmora.recipe", lambda t: t.replace(b"weight = 1.0", b"weight = 9.0"),
                                                True), "its recipe and seed give"),
    "seed not a number": (edit_meta(b"velmora.seed", lambda s: b"abc"), "seed in its metadata is 'abc'"),
    "negative seed": (edit_meta(b"velmora.seed", lambda s: b"-5"), "seed in its metadata is '-5'"),
    "seed past 2**64": (edit_meta(b"velmora.seed", lambda s: str(2**64).encode()), "not an integer in [0, 2**64 - 1]"),
    "other seed re-signed": (edit_meta(b"velmora.seed", lambda s: b"8", True), "its recipe and seed give"),
    "recipe not TOML": (edit_meta(b"velmora.recipe", lambda t: b"[[x", True), "does not load"),
    "digest removed": (lambda p: pq.write_table(pq.read_table(p).replace_schema_metadata(
        {k: v for k, v in pq.read_table(p).schema.metadata.items() if k != corpus.DIGEST_KEY}), p), "no digest"),
    "anomaly past its series": (edit_column("anom_indices", shift_first_anomaly), "outside its"),
    "seed column edited": (edit_column("seed", lambda c: pa.compute.add(c, pa.scalar(1, pa.uint64()))), "has seed"),
    "ids not consecutive": (edit_column("series", lambda c: pa.array(np.arange(c.length()) * 2)), "consecutive"),
    "length column edited": (edit_column("length", lambda c: pa.compute.add(c, 1).cast(pa.int32())), "holds"),
    "component column missing": (lambda p: pq.write_table(pq.read_table(p).drop_columns(["component"]), p),
                                 "column 'component' is missing"),
}


@pytest.mark.parametrize("fault", SINGLE_FILE_FAULTS)
@pytest.mark.parametrize("reader", ["corpus.read", "recipes.read", "card.describe", "reference_series"])
def test_a_damaged_or_edited_recipe_file_is_one_error_naming_it(tmp_path, recipe, fault, reader):
    damage, message = SINGLE_FILE_FAULTS[fault]
    path = str(tmp_path / "c.parquet")
    _recipe_io.write_parquet(path, recipe, 0, N, seed=SEED)
    damage(path)
    read = {"corpus.read": corpus.read, "recipes.read": recipes.read, "card.describe": card.describe,
            "reference_series": calibrate.reference_series}[reader]
    with pytest.raises(corpus.CorpusError) as info:
        read(path)
    assert str(info.value).startswith(f"{path}: ") and message in str(info.value), str(info.value)


def other_recipe():
    d = dict(RECIPE, component=[dict(RECIPE["component"][0], weight=1.0), *RECIPE["component"][1:]])
    return recipes.load(d)


DIRECTORY_FAULTS = {
    # written with -w 2, then again with -w 3
    "overlapping parts": (lambda d, r: (write_parts(d, r, [(0, 30), (30, 60)]), write_parts(d, r, [(0, 20), (20, 40)])),
                          "are also in"),
    "a gap": (lambda d, r: write_parts(d, r, [(0, 20), (30, 60)]), "missing between"),
    "parts of two seeds": (lambda d, r: (write_parts(d, r, [(0, 30)]), write_parts(d, r, [(30, 60)], seed=SEED + 1)),
                           "seed differs"),
    "parts of two recipes": (lambda d, r: (write_parts(d, r, [(0, 30)]), write_parts(d, other_recipe(), [(30, 60)])),
                             "recipe differs"),
    "a corpus of one kind beside": (lambda d, r: (write_parts(d, r, [(0, 30)]), corpus.write(
        os.path.join(d, "z.npz"), spec := corpus.CorpusSpec("random_walk", (0.0, 1.0, 0.0, 0.0, 0.0), (), 4),
        corpus.generate(spec))), "a corpus of one kind"),
}


@pytest.mark.parametrize("fault", DIRECTORY_FAULTS)
@pytest.mark.parametrize("reader", ["corpus.read", "recipes.read", "card.describe", "reference_series"])
def test_parts_that_are_not_one_corpus_are_refused(tmp_path, recipe, fault, reader):
    make, message = DIRECTORY_FAULTS[fault]
    d = str(tmp_path / "d")
    make(d, recipe)
    read = {"corpus.read": corpus.read, "recipes.read": recipes.read, "card.describe": card.describe,
            "reference_series": calibrate.reference_series}[reader]
    with pytest.raises(corpus.CorpusError, match=message):
        read(d)


def test_card_error_is_the_corpus_error():
    assert card.CorpusError is corpus.CorpusError


def test_kind_corpora_read_from_a_directory_and_refuse_gaps_and_bad_positions(tmp_path):
    spec, _ = cli.build_spec(cli.make_parser().parse_args([
        "generate", "random_walk", "-n", "30", "--length", "20", "--seed", "3", "-i", "anomaly_fraction=0.2",
        "-i", "anomaly_types=spike", "-i", "spike_magnitude=3", "-o", "x.parquet"]))
    d = tmp_path / "d"
    d.mkdir()
    for lo, hi in ((0, 10), (10, 30)):
        corpus.write_shard(spec, lo, hi, str(d / f"part-{lo:03d}.parquet"))
    got, rows = corpus.read(d)
    assert [r["series"] for r in rows] == list(range(30)) and got == spec
    table, files = corpus.read_table(d)
    assert table.num_rows == 30 and len(files) == 2
    os.unlink(d / "part-000.parquet")
    corpus.write_shard(spec, 0, 5, str(d / "part-000.parquet"))
    with pytest.raises(corpus.CorpusError, match="series 5 to 9 are missing between"):
        corpus.read(d)
    bad = tmp_path / "bad.parquet"
    corpus.write_shard(spec, 0, 30, str(bad))
    edit_column("anom_indices", shift_first_anomaly)(str(bad))
    with pytest.raises(corpus.CorpusError, match=f"{bad}: series .* outside its 20 points"):
        corpus.read(bad)


# ------------------------------------------------------------ the TOML writer

# Every control character TOML forbids raw (DEL included), quotes, backslashes and wide characters.
NAMES = ["del\x7f", "nul\x00", "tab\tnew\nline", 'quote"back\\slash', "\x1b[31mred", "\u00e9\u4e2d\U0001F600",
         "\x08\x0c\r", "trailing \\"]


@pytest.mark.parametrize("name", NAMES)
def test_a_name_with_any_character_round_trips_through_a_file(tmp_path, name):
    d = dict(RECIPE, name=name, description=name,
             component=[dict(RECIPE["component"][2], name=name + "!")])
    r = recipes.load(d)
    path = tmp_path / "c.parquet"
    recipes.write_parquet(path, r, 3, seed=1)
    got = recipes.read(path)
    assert got.recipe.name == name and got.recipe.component_names == [name + "!"]
    assert recipes.loads(r.to_toml()) == r


@settings(max_examples=200, deadline=None)
@given(st.text(min_size=1, max_size=30))
def test_any_text_round_trips_through_the_toml_writer(text):
    out = tomllib.loads(_recipe_core._toml({"name": text, "description": text, "component": [{"name": text}]}))
    assert out["name"] == text and out["component"][0]["name"] == text


# ------------------------------------------------------------ counts of series per chunk and part

@pytest.mark.parametrize("value", [0, -5])
@pytest.mark.parametrize("call", ["write_dataset(series_per_part)", "write_dataset(parts)", "chunks(chunk_series)"])
def test_counts_per_chunk_and_part_must_be_positive(tmp_path, recipe, call, value):
    name = call[call.index("(") + 1:-1]
    with pytest.raises(ValueError, match=rf"^{name} must be >= 1, got {value}$"):
        if call.startswith("chunks"):
            list(_recipe_core.chunks(recipe, 0, 10, chunk_series=value))
        else:
            recipes.write_dataset(tmp_path / "d", recipe, 10, **{name: value})


# ------------------------------------------------------------ long tables

def long_table(frame, **columns):
    pd = pytest.importorskip("pandas")
    base = {"unique_id": ["a", "a", "a", "b", "b", "b"],
            "ds": pd.to_datetime(["2020-01-03", "2020-01-01", "2020-01-02", "2020-01-01", "2020-01-02", "2020-01-03"]),
            "y": [3.0, 1.0, 2.0, 10.0, 20.0, 30.0]}
    base.update(columns)
    if frame == "polars":
        pl = pytest.importorskip("polars")
        return pl.DataFrame(base)
    return pd.DataFrame(base)


@pytest.mark.parametrize("frame", ["pandas", "polars"])
def test_a_long_table_is_ordered_by_ds_within_each_id(frame):
    got = calibrate.reference_series(long_table(frame))
    assert [x.tolist() for x in got] == [[1.0, 2.0, 3.0], [10.0, 20.0, 30.0]]


@pytest.mark.parametrize("frame", ["pandas", "polars"])
@pytest.mark.parametrize("change, message", [
    ({"unique_id": ["a", "a", "a", None, "b", "b"]}, "unique_id is missing (None, NaN or NaT) in row 3"),
    ({"ds": [np.datetime64("2020-01-03"), np.datetime64("NaT"), np.datetime64("2020-01-02"),
             np.datetime64("2020-01-01"), np.datetime64("2020-01-02"), np.datetime64("2020-01-03")]},
     "ds is missing (None, NaN or NaT) in row 1"),
    ({"ds": [1, 2, 3, 1, 2, 2]}, "rows 4 and 5 hold the same unique_id 'b' and ds"),
], ids=["none id", "NaT stamp", "duplicate stamp"])
def test_a_long_table_with_a_missing_key_or_a_stamp_twice_is_refused(frame, change, message):
    with pytest.raises(ValueError, match=re.escape(message)):
        calibrate.reference_series(long_table(frame, **change))
