"""Data cards: the counts and histograms equal what the corpus file holds, the feature sample is the
same series whatever the layout, plain corpora and the describe command's kind-or-path dispatch."""

import os
import shutil

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from velmora import _featurespace as fs
from velmora import card, cli

pa = pytest.importorskip("pyarrow")
pq = pytest.importorskip("pyarrow.parquet")
pc = pytest.importorskip("pyarrow.compute")
recipes = pytest.importorskip("velmora.recipes")
_recipe_io = pytest.importorskip("velmora._recipe_io")

N = 240
SEED = 5
RECIPE = {
    "name": "card-test",
    "length": {"prior": "int_range", "low": 24, "high": 80},
    "component": [
        {"name": "seasonal | <b>x</b>", "kind": "seasonal", "weight": 2.0,
         "params": {"seasonality_period": {"prior": "choice", "values": [7, 12]},
                    "seasonality_amplitude": {"prior": "log_uniform", "low": 0.5, "high": 50.0},
                    "noise": {"prior": "choice", "values": ["normal", "t", "laplace"]}, "noise_param": 5.0},
         "injections": {"anomalies": {"probability": 0.5, "anomaly_types": ["spike"],
                                      "anomaly_fraction": {"prior": "uniform", "low": 0.02, "high": 0.05},
                                      "spike_magnitude": 6.0}}},
        {"name": "arma", "kind": "sarima",
         "params": {"ar": {"prior": "stationary_ar", "order": [1, 3], "radius": 0.9},
                    "noise_std": {"prior": "uniform", "low": 0.1, "high": 2.0}}},
        {"name": "walk", "kind": "random_walk",
         "params": {"drift": {"prior": "normal", "mean": 0.0, "std": 0.1},
                    "volatility": {"prior": "uniform", "low": 0.5, "high": 1.5}}},
    ],
}


@pytest.fixture(scope="module")
def corpora(tmp_path_factory):
    d = tmp_path_factory.mktemp("card")
    r = recipes.load(RECIPE)
    one = str(d / "corpus.parquet")
    _recipe_io.write_parquet(one, r, 0, N, seed=SEED, chunk_series=50)  # several row groups
    parts = str(d / "parts")
    _recipe_io.write_dataset(parts, r, 0, N, seed=SEED, parts=3)
    return {"file": one, "directory": parts, "batch": recipes.generate(r, N, seed=SEED)}


@pytest.fixture(scope="module")
def cards(corpora):
    return {k: card.describe(v, sample=60, seed=2) for k, v in corpora.items()}


def _hand_counts(table):
    """What a card should say, counted straight from the Arrow table."""
    comp = table.column("component").cast(pa.string()).to_numpy(zero_copy_only=False)
    out = {"components": {k: int(v) for k, v in zip(*np.unique(comp, return_counts=True))}, "params": {}}
    for name in table.column_names:
        if not (name.startswith("param.") or name.startswith("inject.")):
            continue
        col = table.column(name)
        valid = ~col.is_null().to_numpy(zero_copy_only=False)
        if pa.types.is_boolean(col.type):
            continue
        key = name[len("param."):] if name.startswith("param.") else name
        users = tuple(sorted(set(comp[valid])))
        if pa.types.is_dictionary(col.type):
            vals = col.cast(pa.string()).to_numpy(zero_copy_only=False)[valid]
            out["params"][key] = ("name", users, dict(zip(*np.unique(vals, return_counts=True))))
        elif pa.types.is_large_list(col.type):
            rows = [np.asarray(v) for v, ok in zip(col.to_pylist(), valid) if ok]
            sizes = dict(zip(*np.unique([r.size for r in rows], return_counts=True)))
            out["params"][key] = ("array", users, (sizes, np.concatenate(rows)))
        else:
            out["params"][key] = ("number", users, col.to_numpy(zero_copy_only=False)[valid])
    return out


@pytest.mark.parametrize("layout", ["file", "directory", "batch"])
def test_counts_and_histograms_equal_the_corpus(corpora, cards, layout):
    c = cards[layout]
    table = pq.read_table(corpora["file"])
    hand = _hand_counts(table)
    assert c.layout == "recipe" and c.title == "card-test" and c.seed == SEED and c.n_series == N
    assert {k: v for k, v in c.component_counts.items() if v} == hand["components"]
    assert sum(c.component_counts.values()) == N
    lengths = table.column("length").to_numpy()
    assert c.n_points == lengths.sum() == pc.sum(pc.list_value_length(table.column("values"))).as_py()
    assert (c.length_stats["min"], c.length_stats["max"]) == (lengths.min(), lengths.max())
    assert c.lengths.total == N
    assert sorted(p.name for p in c.params) == sorted(hand["params"])
    for p in c.params:
        typ, users, data = hand["params"][p.name]
        assert (p.type, tuple(sorted(p.components))) == (typ, users), p.name
        h = p.histogram
        if typ == "name":
            assert h.as_dict() == data and p.n == sum(data.values())
        elif typ == "array":
            sizes, elems = data
            assert p.sizes == sizes and (p.low, p.high) == (elems.min(), elems.max())
            assert h.total == elems.size
        else:
            assert p.n == data.size and (p.low, p.high) == (data.min(), data.max())
            if h.values is not None:
                assert h.as_dict() == {float(v): int(k) for v, k in zip(*np.unique(data, return_counts=True))}
            else:
                assert np.array_equal(h.counts, np.histogram(data, h.edges)[0]) and h.total == data.size
    anomalies = dict((n, (d, m)) for n, d, m in c.injections)["anomalies"]
    flags = table.column("inject.anomalies").to_numpy(zero_copy_only=False)
    marked = (pc.list_value_length(table.column("anom_indices")).to_numpy() > 0)
    assert anomalies == (flags.sum(), marked.sum()) and flags.sum() > 0


def test_bins_and_discrete_values_are_chosen_by_the_data(cards):
    c = cards["file"]
    assert c.param("seasonality_period").histogram.values == (7.0, 12.0)
    assert c.param("seasonality_amplitude").histogram.log  # log-uniform over two decades
    assert not c.param("noise_std").histogram.log and c.param("noise_std").histogram.edges.size == 13
    with pytest.raises(KeyError, match="records no parameter 'nope'"):
        c.param("nope")


@settings(max_examples=60, deadline=None)
@given(st.lists(st.floats(allow_nan=False, allow_infinity=False) | st.floats(1e-300, 1e-290), min_size=1,
                max_size=80))
def test_every_value_lands_in_one_bin(xs):
    h = card.number_histogram(np.array(xs))
    assert h.total == len(xs)
    if h.edges is not None:
        assert np.all(np.diff(h.edges) >= 0) and h.edges[0] == min(xs) and h.edges[-1] == max(xs)


def test_sample_is_the_same_series_whatever_the_layout(corpora, cards):
    ids = cards["file"].sample_ids
    assert ids.size == 60 and np.array_equal(ids, np.unique(ids))
    for layout in ("directory", "batch"):
        assert np.array_equal(cards[layout].sample_ids, ids)
        assert np.array_equal(cards[layout].features, cards["file"].features, equal_nan=True)
        assert np.array_equal(cards[layout].xy, cards["file"].xy)
    # The rows read from the files are the sampled series themselves.
    b = corpora["batch"]
    want = fs.feature_matrix([b.series(int(i)) for i in ids])
    assert np.array_equal(cards["file"].features, want, equal_nan=True)
    names = b.component_names
    assert [names[k] for k in cards["file"].sample_components] == [names[b.component[i]] for i in ids]
    again = card.describe(corpora["directory"], sample=60, seed=2)
    other = card.describe(corpora["directory"], sample=60, seed=3)
    assert np.array_equal(again.xy, cards["directory"].xy)
    assert not np.array_equal(other.sample_ids, ids)
    assert np.array_equal(card.describe(corpora["file"], sample=10**6).sample_ids, np.arange(N))


@pytest.mark.parametrize("suffix", [".parquet", ".npz"])
def test_plain_corpus_of_one_kind(tmp_path, suffix):
    out = str(tmp_path / f"plain{suffix}")
    assert cli.main(["generate", "seasonal", "-n", "40", "--length", "30:60", "--seed", "9", "-p",
                     "seasonality_period=6", "--inject", "anomaly_fraction=0.05", "--inject", "anomaly_types=spike",
                     "--inject", "spike_magnitude=6",
                     "-o", out, "--no-progress"]) == 0
    c = card.describe(out, sample=15)
    assert (c.layout, c.title, c.seed, c.n_series, c.component_counts) == ("homogeneous", "seasonal", 9, 40,
                                                                           {"seasonal": 40})
    assert c.param("seasonality_period").type == "fixed" and c.param("seasonality_period").value == 6.0
    assert c.param("noise").value == "normal"  # the stored code under its velmora.sim name and choice
    assert 30 <= c.length_stats["min"] <= c.length_stats["max"] <= 60 and c.lengths.total == 40
    assert c.injections[0][:2] == ("anomalies", 40) and c.features.shape == (15, 12)
    assert "corpus of one kind (seasonal)" in c.to_markdown()


def test_features_undefined_for_short_series_are_marked_without_a_warning(tmp_path, recwarn):
    out = str(tmp_path / "short.npz")
    assert cli.main(["generate", "random_walk", "-n", "3", "--length", "10", "-o", out, "--no-progress"]) == 0
    text = card.describe(out).to_markdown()
    assert "| acf10 |  |  |  |" in text and "undefined for every sampled series" in text
    assert not [w for w in recwarn if issubclass(w.category, RuntimeWarning)]


def test_markdown_shows_every_count_and_escapes_names(cards):
    text = cards["file"].to_markdown("corpus.card.png")
    assert "![feature space of a sample of 60 series](corpus.card.png)" in text
    tables = text.split("## Recipe")[0]  # the recipe itself sits in a code block, shown as written
    assert "| seasonal \\| &lt;b&gt;x&lt;/b&gt; | seasonal |" in tables and "<b>" not in tables
    for name, n in cards["file"].component_counts.items():
        assert f" | {n:,} | " in text
    assert 'name = "card-test"' in text  # the recipe, to make the corpus again


def test_save_writes_the_card_and_plot_beside_the_corpus(corpora, cards, tmp_path):
    pytest.importorskip("matplotlib")
    md, png = cards["directory"].save()
    assert (md, png) == (corpora["directory"] + ".card.md", corpora["directory"] + ".card.png")
    with open(png, "rb") as fh:
        assert fh.read(8) == b"\x89PNG\r\n\x1a\n"
    assert "](parts.card.png)" in open(md, encoding="utf-8").read()
    assert sorted(os.listdir(corpora["directory"])) == sorted(f for f in os.listdir(corpora["directory"])
                                                              if f.endswith(".parquet"))
    assert cards["file"].card_paths() == tuple(corpora["file"][:-8] + s for s in (".card.md", ".card.png"))
    with pytest.raises(card.CorpusError, match="give save\\(\\) a path"):
        cards["batch"].save()
    md, png = cards["batch"].save(tmp_path / "mine.md")
    assert (md, png) == (str(tmp_path / "mine.md"), str(tmp_path / "mine.png")) and os.path.getsize(png) > 10_000


def _not_corpora(tmp_path):
    (tmp_path / "empty").mkdir()
    (tmp_path / "text.parquet").write_text("hello")
    pq.write_table(pa.table({"x": [1, 2]}), str(tmp_path / "plain.parquet"))
    return tmp_path


@pytest.mark.parametrize("name, message", [
    ("missing.parquet", "no corpus at .*missing.parquet: no such file"),
    ("empty", "holds no .parquet files"),
    ("text.parquet", "is not a Parquet file"),
    ("plain.parquet", "not a velmora corpus"),
])
def test_not_a_corpus_is_a_clear_error(tmp_path, capsys, name, message):
    path = str(_not_corpora(tmp_path) / name)
    with pytest.raises(card.CorpusError, match=message):
        card.describe(path)
    assert cli.main(["describe", path]) == 2
    assert "error:" in capsys.readouterr().err


def test_parts_of_different_corpora_are_refused(corpora, tmp_path):
    d = tmp_path / "mixed"
    d.mkdir()
    r = recipes.load(RECIPE)
    _recipe_io.write_parquet(str(d / "a.parquet"), r, 0, 5, seed=1)
    _recipe_io.write_parquet(str(d / "b.parquet"), r, 5, 10, seed=2)
    with pytest.raises(card.CorpusError, match="not part of the same corpus"):
        card.describe(str(d))


@pytest.mark.parametrize("args, rc, out", [
    (["seasonal"], 0, "seasonal (code"),
    (["30"], 0, "mar (code 30)"),
    (["{file}"], 0, "# Data card: card-test"),
    (["{directory}/", "--sample", "20", "--seed", "4", "--period", "12"], 0, "of 20 series"),
    (["seasonal", "--write"], 2, "apply to a corpus path"),
    (["{file}", "--sample", "0"], 2, "--sample must be in"),
    (["no_such_kind"], 2, "unknown kind 'no_such_kind'"),
])
def test_describe_takes_a_kind_or_a_corpus(corpora, capsys, args, rc, out):
    argv = ["describe", *(a.format(**corpora) for a in args)]
    assert cli.main(argv) == rc
    got = capsys.readouterr()
    assert out in (got.out if rc == 0 else got.err)


def test_describe_write_puts_the_files_beside_the_corpus(corpora, tmp_path, capsys):
    pytest.importorskip("matplotlib")
    path = str(tmp_path / "c.parquet")
    shutil.copy(corpora["file"], path)
    assert cli.main(["describe", path, "--card", "--sample", "30"]) == 0
    assert f"wrote {tmp_path / 'c.card.md'} and {tmp_path / 'c.card.png'}" in capsys.readouterr().err
    assert os.path.getsize(tmp_path / "c.card.png") > 10_000


@pytest.mark.parametrize("kwargs", [{"sample": 0}, {"sample": 2.5}, {"seed": -1}, {"period": 1}])
def test_bad_arguments(corpora, kwargs):
    with pytest.raises(ValueError):
        card.describe(corpora["file"], **kwargs)
