"""The time axis of recipe corpora and their tables: frequencies (own, natural, inherited), first time
stamps (fixed or drawn), named seasonalities and periods, typed columns, the long tables GluonTS,
statsforecast and darts read, and files that re-make themselves byte for byte."""

import copy
import math
import pathlib
import re
import warnings

import numpy as np
import pandas as pd
import pytest

from velmora import cli, columnar, recipes, sim

ROOT = pathlib.Path(__file__).resolve().parents[1]

# Every way a series gets its axis: inherited, natural (fixed and from step_hours, fixed and drawn),
# named periods, a calendar frequency with a drawn start, and a multiple of one.
AXES = {
    "name": "axes",
    "freq": "h",
    "length": {"prior": "int_range", "low": 20, "high": 60},
    "component": [
        {"name": "s", "kind": "seasonal", "params": {
            "seasonality_period": {"prior": "choice", "values": ["daily", "weekly", 5]}}},
        {"name": "web", "kind": "clickstream"},
        {"name": "vitals", "kind": "vital_signs", "params": {"include_circadian": {"prior": "choice",
                                                                                  "values": [True, False]}}},
        {"name": "grid", "kind": "energy_load", "params": {"step_hours": {"prior": "choice", "values": [1.0, 0.5]}}},
        {"name": "monthly", "kind": "sarima", "freq": "MS",
         "start": {"prior": "uniform", "low": "2020-01-15", "high": "2023-06-30"},
         "params": {"seasonal_d": 1, "seasonal_period": "yearly", "ar": [0.5], "ma": []}},
        {"name": "bimonthly", "kind": "random_walk", "freq": "2MS",
         "start": {"prior": "choice", "values": ["2021-01-01", "2021-02-10"]}},
        {"name": "composed", "kind": "tsi", "params": {"seasonal_periods": ["daily", "weekly"]}},
    ],
}

# (component, freq, period): what each series of a component records.
EXPECTED = {
    "s": ("h", {24, 168, 5}),
    "web": ("h", {24}),
    "vitals": ("min", {1440, None}),
    "grid": ({"h", "30min"}, {24, 48}),
    "monthly": ("MS", {12}),
    "bimonthly": ("2MS", {None}),
    "composed": ("h", {24}),
}


@pytest.fixture(scope="module")
def axes():
    return recipes.load(AXES)


@pytest.fixture(scope="module")
def batch(axes):
    return recipes.generate(axes, 160, seed=3)


def test_every_series_records_its_frequency_start_and_period(axes, batch):
    seen = {name: (set(), set()) for name in EXPECTED}
    for i in range(len(batch)):
        name = batch.component_names[batch.component[i]]
        seen[name][0].add(batch.freq_of(i))
        seen[name][1].add(batch.period_of(i))
    for name, (freq, periods) in EXPECTED.items():
        freqs = freq if isinstance(freq, set) else {freq}
        assert seen[name] == (freqs, periods), name
    # energy_load: the frequency follows each series' step_hours, and so does its daily period
    grid = batch.component == batch.component_names.index("grid")
    hours = batch.params["step_hours"][grid]
    assert [batch.freq_of(i) for i in np.flatnonzero(grid)] == ["h" if h == 1 else "30min" for h in hours]
    assert (batch.periods[grid] == 24 / hours).all()


def test_starts_lie_on_the_grid_inside_their_range_and_do_not_depend_on_chunks(axes, batch):
    monthly = np.flatnonzero(batch.component == batch.component_names.index("monthly"))
    starts = pd.DatetimeIndex(batch.starts[monthly])
    assert (starts.day == 1).all() and starts.min() >= pd.Timestamp("2020-02-01")
    assert starts.max() <= pd.Timestamp("2023-06-01") and starts.nunique() > 3
    two = np.flatnonzero(batch.component == batch.component_names.index("bimonthly"))
    # "2021-02-10" at 2MS: the first month start on or after it
    assert set(pd.DatetimeIndex(batch.starts[two]).strftime("%Y-%m-%d")) == {"2021-01-01", "2021-03-01"}
    rest = np.setdiff1d(np.arange(len(batch)), np.concatenate([monthly, two]))
    assert (batch.starts[rest] == np.datetime64("2000-01-01")).all()
    shard = recipes.generate(axes, 50, seed=3, start=70)
    np.testing.assert_array_equal(shard.starts, batch.starts[70:120])
    assert [shard.freq_of(i) for i in range(50)] == [batch.freq_of(i) for i in range(70, 120)]


def test_long_table_stamps_each_series_from_its_own_axis(batch):
    df = batch.to_pandas()
    assert list(df.columns) == ["unique_id", "ds", "y"] and df.ds.dtype == "datetime64[ns]"
    for i, g in df.groupby("unique_id", sort=True):
        want = pd.date_range(batch.starts[i], periods=batch.lengths[i], freq=batch.freq_of(i))
        assert (g.ds.to_numpy() == want.to_numpy()).all(), (i, batch.freq_of(i))
    static = batch.to_pandas(static=True, flags=True)
    assert list(static.columns) == ["unique_id", "ds", "y", "changepoint", "anomaly", "missing", "component",
                                    "kind", "period", "freq"]
    assert str(static.period.dtype) == "Int32" and static.period.isna().any()
    # one axis for every series on request, as for any ColumnarBatch
    fixed = batch.to_pandas(start="2024-01-01", freq="D")
    assert (fixed.groupby("unique_id").ds.first() == pd.Timestamp("2024-01-01")).all()
    with pytest.raises(ValueError, match="freq must be a positive frequency"):
        batch.to_pandas(freq="0D")


def test_series_table_has_typed_time_axis_and_integer_parameters(batch):
    import pyarrow as pa

    t = batch.to_arrow()
    types = {f.name: f.type for f in t.schema}
    assert types["freq"] == pa.dictionary(pa.int32(), pa.string())
    assert types["start"] == pa.timestamp("ns") and types["period"] == pa.int32()
    assert t.column("period").null_count == int((batch.periods == 0).sum()) > 0
    assert types["param.seasonality_period"] == pa.int64() and types["param.seasonal_d"] == pa.int64()
    assert types["param.include_circadian"] == pa.bool_() and types["param.step_hours"] == pa.float64()
    assert t.column("param.seasonality_period").to_pylist()[:3] == \
        [None if math.isnan(v) else int(v) for v in batch.params["seasonality_period"][:3]]
    simple = recipes.generate(recipes.load(ROOT / "examples" / "recipes" / "simple.toml"), 60, seed=1).to_arrow()
    assert simple.schema.field("inject.num_changepoints").type == pa.int64()
    assert simple.schema.field("inject.spike_magnitude").type == pa.float64()
    # the layout of the long table is the ColumnarBatch one
    assert batch.to_arrow(layout="long").column_names == ["unique_id", "ds", "y"]
    assert isinstance(batch, columnar.ColumnarBatch)
    assert pa.record_batch(batch).num_rows == len(batch)
    assert pa.record_batch(recipes.generate(AXES, 0)).num_rows == 0  # the capsule of an empty batch too


def test_gluonts_entries_carry_series_id_component_and_own_start(batch):
    entries = batch.to_gluonts()
    for i in (0, 7, len(batch) - 1):
        e = entries[i]
        assert e["item_id"] == i and e["feat_static_cat"] == [int(batch.component[i])]
        assert e["start"].freqstr == columnar.period_freq(batch.freq_of(i))
        assert e["start"].to_timestamp() == pd.Timestamp(batch.starts[i]).to_period(e["start"].freq).to_timestamp()
        assert e["target"] is not None and np.shares_memory(e["target"], batch.values)
    groups = batch.by_freq()
    assert sorted(np.concatenate(list(groups.values()))) == list(range(len(batch)))


LOAD_ERRORS = [
    ({"freq": "0D"}, "freq must be a positive frequency, got '0D'"),
    ({"freq": "-1h"}, "freq must be a positive frequency"),
    ({"freq": "fortnightly"}, "freq must be a pandas frequency"),
    ({"freq": "SMS"}, "no pandas period frequency"),
    ({"freq": 7}, "freq must be a pandas frequency"),
    ({"component": 1, "freq": "D"}, "component 'web' (clickstream): freq 'D' disagrees with the kind's frequency 'h'"),
    ({"component": 3, "params": {"step_hours": 0.25}, "freq": "h"}, "disagrees with the kind's frequency '15min' "
                                                                   "(step_hours = 0.25)"),
    ({"component": 3, "freq": "h"}, "freq 'h' is set while step_hours is drawn"),
    ({"component": 0, "freq": "D"}, "parameter 'seasonality_period': a daily seasonality is 1 elements at 'D'"),
    ({"component": 4, "params": {"seasonal_period": "weekly"}}, "a weekly seasonality contradicts the frequency 'MS'"),
    ({"component": 0, "params": {"seasonality_period": "fortnightly"}}, "unknown seasonality 'fortnightly'"),
    ({"component": 4, "start": "the first of May"}, "start must be a time stamp"),
    ({"component": 4, "start": {"prior": "uniform", "low": "2024-02-01", "high": "2024-01-01"}}, "is after high"),
    ({"component": 4, "start": {"prior": "normal", "mean": 0, "std": 1}}, "a start takes a time stamp"),
    ({"component": 4, "start": {"prior": "uniform", "low": "2024-01-02", "high": "2024-01-30"}},
     "no time stamp of freq 'MS' lies between"),
    ({"start": {"prior": "uniform", "low": "2024-01-01"}}, "a time stamp such as"),
    ({"component": 0, "frequency": "h"}, "unknown keys ['frequency']"),
]


@pytest.mark.parametrize("change, words", LOAD_ERRORS, ids=[w[:40] for _, w in LOAD_ERRORS])
def test_time_axis_errors_at_load(change, words):
    data = copy.deepcopy(AXES)
    change = dict(change)
    target = data["component"][change.pop("component")] if "component" in change else data
    if "params" in change:
        target["params"].update(change.pop("params"))
    target.update(change)
    with pytest.raises(recipes.RecipeError) as info:
        recipes.load(data)
    assert words in str(info.value), str(info.value)


def test_recipe_round_trips_keep_named_seasonalities_and_take_toml_text(axes):
    text = axes.to_toml()
    assert 'values = ["daily", "weekly", 5]' in text and 'freq = "MS"' in text
    assert recipes.loads(text) == axes
    assert recipes.load(text) == axes            # TOML text through load as well
    assert recipes.load(recipes.load(text).to_dict()) == axes
    with pytest.raises(recipes.RecipeError, match=r"for TOML text use recipes\.loads"):
        recipes.load('name = "x"')


def test_parameter_names_agree_between_params_and_params_of():
    r = recipes.load(ROOT / "examples" / "recipes" / "general.toml")
    b = recipes.generate(r, 120, seed=2, length=24)
    assert "seasonal.trend" in b.params and "ets.trend" in b.params and "trend" not in b.params
    for i in range(len(b)):
        for name, v in b.params_of(i).items():
            col = b.params[name]
            got = col.item(i) if isinstance(col, recipes.Ragged) else col[i]
            assert np.array_equal(np.asarray(got), np.asarray(v)), name
        kind = b.kind_of(i)
        assert set(b.arguments_of(i)) <= set(recipes.kind_params(kind))


def test_first_block_of_the_recipes_page_runs():
    text = (ROOT / "docs" / "recipes.md").read_text(encoding="utf-8")
    block = re.search(r"```python\n(.*?)```", text, re.S).group(1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        exec(compile(block.replace("examples/recipes", str(ROOT / "examples" / "recipes")), "recipes.md", "exec"),
             {})


# ---------------------------------------------------------------- files and libraries

HOURLY = """
name = "hourly"
freq = "h"
start = { prior = "uniform", low = "2024-01-01", high = "2024-02-29" }

[[component]]
name = "seasonal"
kind = "seasonal"
[component.params]
seasonality_period = { prior = "choice", values = ["daily", "weekly"] }
[component.injections.anomalies]
probability = 0.5
anomaly_types = ["spike"]
anomaly_fraction = 0.02
spike_magnitude = { prior = "uniform", low = 4.0, high = 8.0 }

[[component]]
name = "web"
kind = "clickstream"

[[component]]
name = "walk"
kind = "random_walk"
"""


def remade(path):
    """The batch a corpus file holds, made again from its metadata (which re-makes the file itself)."""
    import pyarrow.parquet as pq

    p = recipes.provenance(pq.read_schema(path).metadata)
    return recipes.generate(recipes.loads(p["recipe"]), p["stop"] - p["start"], seed=p["seed"], length=p["length"],
                            start=p["start"])


@pytest.fixture(scope="module")
def corpus(tmp_path_factory):
    pq = pytest.importorskip("pyarrow.parquet")
    d = tmp_path_factory.mktemp("hourly")
    (d / "hourly.toml").write_text(HOURLY)
    out = d / "small.parquet"
    assert cli.main(["generate", "--recipe", str(d / "hourly.toml"), "-n", "24", "--length", "100:200",
                     "--seed", "5", "-o", str(out)]) == 0
    b = remade(out)
    assert b.to_arrow().equals(pq.read_table(out))
    return out, b


@pytest.mark.parametrize("argv", [[], ["--start", "5", "--stop", "17"]])
def test_a_file_made_with_overrides_remakes_itself_byte_for_byte(tmp_path, argv):
    pq = pytest.importorskip("pyarrow.parquet")
    src = ROOT / "examples" / "recipes" / "simple.toml"
    out, again = tmp_path / "small.parquet", tmp_path / "again.parquet"
    assert cli.main(["generate", "--recipe", str(src), "-n", "40", "--length", "100:200", "--seed", "3", *argv,
                     "-o", str(out)]) == 0
    assert 100 <= pq.read_table(out).column("length").to_numpy().min()
    assert pq.read_table(out).column("length").to_numpy().max() <= 200
    assert cli.main(["generate", "--recipe", str(out), "-o", str(again)]) == 0
    assert again.read_bytes() == out.read_bytes()
    meta = recipes.provenance(pq.read_schema(out).metadata)
    assert (meta["seed"], meta["length"]) == (3, (100, 200))
    assert (meta["start"], meta["stop"]) == ((5, 17) if argv else (0, 40))


def test_python_writer_stores_its_overrides_too(tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    r = recipes.load(ROOT / "examples" / "recipes" / "simple.toml")
    out, again = tmp_path / "a.parquet", tmp_path / "b.parquet"
    recipes.write_parquet(out, r, 12, seed=9, length=50, start=30)
    assert recipes.provenance(pq.read_schema(out).metadata) == {"recipe": r.to_toml(), "seed": 9, "length": 50,
                                                                "start": 30, "stop": 42}
    assert cli.main(["generate", "--recipe", str(out), "-o", str(again)]) == 0
    assert again.read_bytes() == out.read_bytes()


def test_statsforecast_forecasts_and_cross_validates_a_cli_corpus(corpus):
    sf_mod = pytest.importorskip("statsforecast")
    from statsforecast.models import Naive, SeasonalNaive

    _, b = corpus
    df = b.to_pandas()
    sf = sf_mod.StatsForecast(models=[Naive()], freq="h")
    fc = sf.forecast(df=df, h=6)
    last = df.groupby("unique_id").ds.max()
    assert (fc.groupby("unique_id").ds.min() == last + pd.Timedelta("1h")).all()
    cv = sf.cross_validation(df=df, h=6, n_windows=2)
    assert set(cv.unique_id) == set(b.ids.tolist())
    # one model per period, as docs/tabular.md shows
    static = b.to_pandas(static=True)
    done = set()
    for (freq, period), part in static.groupby(["freq", "period"], observed=True, dropna=False):
        model = SeasonalNaive(season_length=int(period)) if pd.notna(period) else Naive()
        out = sf_mod.StatsForecast(models=[model], freq=freq).forecast(df=part[["unique_id", "ds", "y"]], h=6)
        done |= set(out.unique_id)
    assert done == set(b.ids.tolist())


def test_gluonts_takes_a_cli_corpus(corpus):
    pytest.importorskip("gluonts")
    from gluonts.dataset.common import ListDataset
    from gluonts.dataset.pandas import PandasDataset

    _, b = corpus
    listed = list(ListDataset(b.to_gluonts(), freq=columnar.period_freq("h")))
    assert [e["item_id"] for e in listed] == b.ids.tolist()
    assert listed[3]["start"] == pd.Period(pd.Timestamp(b.starts[3]), "h")
    assert (listed[3]["feat_static_cat"] == [b.component[3]]).all()
    long = PandasDataset.from_long_dataframe(b.to_pandas(), item_id="unique_id", timestamp="ds", target="y", freq="h")
    entries = list(long)
    assert len(entries) == len(b) and entries[3]["start"] == listed[3]["start"]


def test_darts_takes_a_cli_corpus(corpus):
    pytest.importorskip("darts")
    from darts import TimeSeries

    _, b = corpus
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        series = TimeSeries.from_group_dataframe(b.to_pandas(), group_cols="unique_id", time_col="ds",
                                                 value_cols="y", freq="h")
    assert len(series) == len(b)
    assert series[3].start_time() == pd.Timestamp(b.starts[3]) and len(series[3]) == b.lengths[3]


def test_shipped_recipes_mark_no_anomaly_that_changes_nothing():
    for path in sorted((ROOT / "examples" / "recipes").glob("*.toml")):
        r = recipes.load(path)
        b = recipes.generate(r, 300, seed=1, length=400)
        marked = 0
        for i in np.flatnonzero(b.injected.get("anomalies", np.zeros(len(b), bool))):
            pos = b.positions("anomaly", i)
            clean = getattr(sim, b.kind_of(i))(400, seed=int(b.seeds[i]), **b.arguments_of(i))
            cp = b.positions("changepoint", i)
            if cp.size:  # a changepoint also moves the values: compare with it applied
                continue
            assert (b.series(i)[pos] != clean[pos]).all(), (path.name, i)
            marked += pos.size
        assert marked > 0 or "anomalies" not in path.read_text(), path.name


def test_toml_examples_of_the_recipes_page_load_and_their_anomalies_change_values():
    text = (ROOT / "docs" / "recipes.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```toml\n(.*?)```", text, re.S)
    assert len(blocks) >= 2
    for block in blocks:
        b = recipes.generate(recipes.loads(block), 80, seed=1, length=300)
        for i in np.flatnonzero(b.injected.get("anomalies", np.zeros(len(b), bool))):
            pos = b.positions("anomaly", i)
            clean = getattr(sim, b.kind_of(i))(300, seed=int(b.seeds[i]), **b.arguments_of(i))
            assert pos.size and (b.series(i)[pos] != clean[pos]).all()
