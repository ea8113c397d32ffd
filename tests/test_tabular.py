"""Tabular output (velmora.columnar, sim.panel, sim.to_series) as forecasting
libraries and query engines read it: the long table holds unique_id, ds and y
only, missing values are Arrow nulls, GluonTS takes every pandas frequency,
and series indices behave as in Python."""

import pathlib
import re
import sys
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from velmora import _simkit, columnar, corpus, sim

INJECT = {"changepoints": True, "num_changepoints": 1, "anomalies": True, "anomaly_types": ["spike"],
          "anomaly_fraction": 0.05, "spike_magnitude": 6.0, "missing_data": True, "missing_rate": 0.1}
NO_MISSING = {k: v for k, v in INJECT.items() if not k.startswith("missing")}


@pytest.fixture(scope="module")
def panel():
    return sim.panel("seasonal", 5, seed=9, lengths=[48, 0, 36, 1, 60], params={"seasonality_period": 12},
                     injections=INJECT)


def test_panel_is_the_columnar_type_everywhere():
    assert sim.Panel is _simkit.Panel is columnar.Panel
    assert issubclass(columnar.Panel, columnar.ColumnarBatch)
    assert sim.to_series is _simkit.to_series is columnar.to_series


# ---------------------------------------------------------------- reproducers

def _outcome(call):
    try:
        result = call()
    except Exception as exc:  # noqa: BLE001 - the type is the point
        return type(exc), str(exc)
    return "ok", result


REPRODUCERS = {
    # Python's negative indices: -1 is the last series, -n the first.
    "positions -1": (lambda p: p.positions("anomaly", -1), "ok", lambda p: p.positions("anomaly", 4)),
    "positions -5": (lambda p: p.positions("missing", -5), "ok", lambda p: p.positions("missing", 0)),
    "positions -2": (lambda p: p.positions("changepoint", -2), "ok", lambda p: p.positions("changepoint", 3)),
    "series -1": (lambda p: p[-1], "ok", lambda p: p.series(4)),
    "positions 5": (lambda p: p.positions("anomaly", 5), IndexError, "valid indices are -5 … 4"),
    "positions -6": (lambda p: p.positions("anomaly", -6), IndexError, "valid indices are -5 … 4"),
    "item 5": (lambda p: p[5], IndexError, "series index 5 out of range for 5 series"),
    "float index": (lambda p: p.positions("anomaly", 1.0), TypeError, "series index must be an integer"),
    "unknown flag": (lambda p: p.positions("anomalies", 0), ValueError, "flag must be one of 'changepoint'"),
    "to_series(5)": (lambda p: sim.to_series(5), TypeError, "values must be a one-dimensional sequence"),
    "to_series 2-D": (lambda p: sim.to_series(np.zeros((2, 3))), ValueError, "one-dimensional, got shape (2, 3)"),
    "start NaT": (lambda p: sim.to_series(p[0], start="NaT"), ValueError, "start must be a time stamp"),
    "start None": (lambda p: p.to_pandas(start=None), ValueError, "start must be a time stamp"),
    "start garbage": (lambda p: p.to_arrow(start="the first of May"), ValueError, "start must be a time stamp"),
    "freq bogus": (lambda p: sim.to_series(p[0], freq="fortnightly"), ValueError, "freq must be a pandas frequency"),
    # A zero step would divide by zero inside pandas; a negative one counts backwards.
    "to_series 0D": (lambda p: sim.to_series(p[0], freq="0D"), ValueError, "freq must be a positive frequency, got '0D'"),
    "pandas 0D": (lambda p: p.to_pandas(freq="0D"), ValueError, "freq must be a positive frequency, got '0D'"),
    "arrow 0h": (lambda p: p.to_arrow(freq="0h"), ValueError, "freq must be a positive frequency, got '0h'"),
    "gluonts 0D": (lambda p: p.to_gluonts(freq="0D"), ValueError, "freq must be a positive frequency, got '0D'"),
    "pandas -1MS": (lambda p: p.to_pandas(freq="-1MS"), ValueError, "freq must be a positive frequency, got '-1MS'"),
    "gluonts MS": (lambda p: p.to_gluonts(freq="MS")[0]["start"].freqstr, "ok", lambda p: "M"),
    "gluonts QS": (lambda p: p.to_gluonts(freq="QS")[0]["start"].freqstr, "ok", lambda p: "Q-DEC"),
    "gluonts ME": (lambda p: p.to_gluonts(freq="ME")[0]["start"].freqstr, "ok", lambda p: "M"),
    "gluonts SMS": (lambda p: p.to_gluonts(freq="SMS"), ValueError, "no pandas period frequency"),
    "layout bogus": (lambda p: p.to_arrow(layout="wide"), ValueError, "layout must be one of 'series', 'long'"),
}


@pytest.mark.parametrize("case", REPRODUCERS.values(), ids=REPRODUCERS.keys())
def test_reproducers(panel, case):
    call, kind, expected = case
    got_kind, got = _outcome(lambda: call(panel))
    assert got_kind == kind, got
    if kind == "ok":
        want = expected(panel)
        assert (got.dtype, got.tobytes()) == (want.dtype, want.tobytes()) if isinstance(want, np.ndarray) \
            else got == want
    else:
        assert expected in got


def test_index_errors_of_an_empty_panel():
    p = sim.panel("random_walk", 0)
    with pytest.raises(IndexError, match="there are no series"):
        p.positions("anomaly", -1)
    assert p.to_pandas().shape == (0, 3) and p.to_arrow().num_rows == 0


# -------------------------------------------------------------- the long table

def test_long_table_is_unique_id_ds_y_and_the_rest_on_request(panel):
    df = panel.to_pandas(start="2024-01-01", freq="MS")
    assert list(df.columns) == ["unique_id", "ds", "y"]
    assert list(panel.to_arrow(freq="MS").column_names) == ["unique_id", "ds", "y"]
    flagged = panel.to_pandas(start="2024-01-01", freq="MS", flags=True)
    assert list(flagged.columns) == ["unique_id", "ds", "y", *columnar.FLAG_COLUMNS]
    # pandas keeps NaN where the missing injection put it; nothing else is NaN.
    assert (np.isnan(df.y.to_numpy()) == flagged.missing.to_numpy()).all() and flagged.missing.any()


def test_statsforecast_forecasts_and_cross_validates_the_default_table():
    pytest.importorskip("statsforecast")
    from statsforecast import StatsForecast
    from statsforecast.models import ARIMA, SeasonalNaive

    # Spikes and a changepoint, no missing values (the models take no NaN).
    p = sim.panel("seasonal", 3, 60, seed=4, params={"seasonality_period": 12}, injections=NO_MISSING)
    df = p.to_pandas(start="2020-01-01", freq="MS")
    # ARIMA takes extra columns as exogenous regressors, which is what the flags used to become.
    sf = StatsForecast(models=[ARIMA(order=(1, 0, 0)), SeasonalNaive(season_length=12)], freq="MS", n_jobs=1)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        fc = sf.forecast(df=df, h=6)
        cv = sf.cross_validation(df=df, h=6, n_windows=2)
        with pytest.raises(ValueError, match="exogenous features"):
            sf.forecast(df=p.to_pandas(start="2020-01-01", freq="MS", flags=True), h=6)
    assert fc.shape == (18, 4) and np.isfinite(fc[["ARIMA", "SeasonalNaive"]].to_numpy()).all()
    assert str(fc.ds.min()) == "2025-01-01 00:00:00"
    assert cv.shape == (36, 6) and set(cv.columns) >= {"cutoff", "y", "ARIMA"}


# -------------------------------------------------------------- Arrow nulls

def test_arrow_long_table_marks_missing_values_as_nulls_over_the_shared_buffer(panel):
    pa = pytest.importorskip("pyarrow")
    table = panel.to_arrow(start="2024-01-01", freq="h")
    y = table.column("y").chunk(0)
    nan = np.isnan(panel.values)
    assert y.null_count == nan.sum() > 0
    assert np.array_equal(y.is_null().to_numpy(zero_copy_only=False), nan)
    assert y.buffers()[1].address == panel.values.ctypes.data  # values not copied
    y.validate(full=True)
    # NumPy output keeps NaN.
    assert np.isnan(panel.values).sum() == nan.sum() and np.isnan(panel[0]).any() | np.isnan(panel[2]).any()
    # The one-row-per-series layout marks the same nulls in the list items.
    items = panel.to_arrow(layout="series").column("values").values
    assert items.null_count == nan.sum() and items.buffers()[1].address == panel.values.ctypes.data
    assert isinstance(panel.to_arrow(layout="series"), pa.RecordBatch)


def test_duckdb_counts_only_present_values(panel):
    duckdb = pytest.importorskip("duckdb")
    tbl = panel.to_arrow(start="2024-01-01", freq="h")  # noqa: F841 - read by name below
    [(n, present, mean)] = duckdb.sql("select count(*), count(y), avg(y) from tbl").fetchall()
    y = panel.values
    assert n == y.size and present == np.count_nonzero(~np.isnan(y)) < n
    assert np.isfinite(mean) and mean == pytest.approx(np.nanmean(y))


def test_polars_reads_a_batch_as_a_table(panel):
    pl = pytest.importorskip("polars")
    df = pl.DataFrame(panel)  # the Arrow stream of the long table
    assert df.columns == ["unique_id", "ds", "y"] and df.height == panel.values.size
    assert df["y"].null_count() == np.isnan(panel.values).sum() > 0
    cb = columnar.ColumnarBatch({k: getattr(panel, k) for k in columnar.ColumnarBatch.__slots__})
    assert pl.DataFrame(cb).columns == list(columnar.COLUMNS)
    # from_arrow gives a Series of structs, not the table: the README says so.
    assert isinstance(pl.from_arrow(cb), pl.Series)


def test_corpus_parquet_marks_missing_values_as_nulls(tmp_path):
    duckdb = pytest.importorskip("duckdb")
    pytest.importorskip("pyarrow")
    from velmora import cli

    out = tmp_path / "c.parquet"
    assert cli.main(["generate", "seasonal", "-n", "6", "--length", "40", "-i", "missing_rate=0.1",
                     "-o", str(out)]) == 0
    [(n, present, mean)] = duckdb.sql(
        f"select count(*), count(v), avg(v) from (select unnest(\"values\") as v from read_parquet('{out}'))"
    ).fetchall()
    _, rows = corpus.read(out)
    values = np.concatenate([r["values"] for r in rows])
    missing = sum(np.unique(r["miss_indices"]).size for r in rows)
    assert n == values.size == 240 and present == n - missing < n and np.isfinite(mean)
    assert np.isnan(values).sum() == missing  # read back as NaN, as the .npz holds them


@settings(max_examples=60, deadline=None)
@given(st.lists(st.one_of(st.floats(allow_nan=False, width=64), st.just(float("nan"))), max_size=70))
def test_validity_bitmap_matches_nan_positions(xs):
    pa = pytest.importorskip("pyarrow")
    values = np.array(xs, dtype=np.float64)
    arr = columnar.float_array(values)
    arr.validate(full=True)
    assert arr.null_count == np.isnan(values).sum()
    assert np.array_equal(arr.is_null().to_numpy(zero_copy_only=False), np.isnan(values))
    assert arr.fill_null(0.0).to_numpy().tobytes() == np.where(np.isnan(values), 0.0, values).tobytes()
    assert columnar.float_array(values, nulls=False).null_count == 0
    assert isinstance(arr, pa.DoubleArray)


# ------------------------------------------------------------------- GluonTS

# pandas deprecates business-day periods, which GluonTS still uses.
FREQS = ["MS", "QS", "ME", "QE", "YS", "h", "D", "W", "W-MON", "15min", "3MS", "BMS",
         pytest.param("B", marks=pytest.mark.filterwarnings("ignore::FutureWarning"))]


@pytest.mark.parametrize("freq", FREQS)
def test_gluonts_takes_every_frequency_of_the_long_table(panel, freq):
    pd = pytest.importorskip("pandas")
    pytest.importorskip("gluonts")
    from gluonts.dataset.common import ListDataset
    from gluonts.dataset.pandas import PandasDataset

    df = panel.to_pandas(start="2024-03-15", freq=freq)
    pfreq = columnar.period_freq(freq, start="2024-03-15")
    entries = panel.to_gluonts(start="2024-03-15", freq=freq)
    assert [e["item_id"] for e in entries] == list(range(5))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # GluonTS's own deprecations, and pandas' for business-day periods
        listed = list(ListDataset(entries, freq=pfreq))
        by_frame = {e["item_id"]: e for e in PandasDataset.from_long_dataframe(
            df, item_id="unique_id", timestamp="ds", target="y", freq=pfreq)}
    for i, entry in enumerate(listed):
        stamps = df.ds[df.unique_id == i]
        assert np.array_equal(entry["target"], panel[i].astype(np.float32), equal_nan=True)
        if stamps.size == 0:
            continue
        # Every time stamp of the long table is the period GluonTS places that value in.
        periods = pd.period_range(entry["start"], periods=stamps.size, freq=entry["start"].freq)
        assert (periods == pd.DatetimeIndex(stamps).to_period(pfreq)).all()
        assert by_frame[i]["start"] == entry["start"]


# --------------------------------------------------- the hook for per-series columns

class Labelled(columnar.ColumnarBatch):
    __slots__ = ("label", "scale")

    def series_columns(self):
        return {**super().series_columns(), "label": self.label, "scale": self.scale}


def test_per_series_columns_lead_the_series_table_and_join_the_long_one_on_request(panel):
    pa = pytest.importorskip("pyarrow")
    b = Labelled({k: getattr(panel, k) for k in columnar.ColumnarBatch.__slots__})
    b.label = pa.array(["ar", "ma", "ar", "tsi", "ar"]).dictionary_encode()
    b.scale = np.arange(5, dtype=np.float64) / 2
    rb = b.to_arrow()
    assert rb.schema.names == ["label", "scale", *columnar.COLUMNS]
    assert pa.types.is_dictionary(rb.schema.field("label").type)
    assert b.to_pandas().columns.tolist() == ["unique_id", "ds", "y"]
    long = b.to_pandas(static=True, flags=True)
    lengths = np.diff(panel.offsets)
    assert long.label.tolist() == np.repeat(["ar", "ma", "ar", "tsi", "ar"], lengths).tolist()
    assert np.array_equal(long.scale.to_numpy(), np.repeat(b.scale, lengths))
    assert b.to_arrow(layout="long", static=True, flags=True).column_names == long.columns.tolist()


# ---------------------------------------------------------------- without pandas

def test_without_pandas_fixed_steps_only_and_clear_errors(panel, monkeypatch):
    pytest.importorskip("pyarrow")
    want = panel.to_arrow(start="2024-03-01", freq="h")
    monkeypatch.setitem(sys.modules, "pandas", None)
    assert panel.to_arrow(start="2024-03-01", freq="h").column("ds").equals(want.column("ds"))
    assert panel.to_arrow(start="2024-03-01", freq=np.timedelta64(1, "h")).column("ds").equals(want.column("ds"))
    # "W" is anchored to Sundays in pandas: no plain 7-day step stands in for it.
    with pytest.raises(ValueError, match="freq must be one of 'D', 'h'"):
        panel.to_arrow(freq="W")
    with pytest.raises(ValueError, match="start must be a time stamp"):
        panel.to_arrow(start="NaT")
    with pytest.raises(ValueError, match="freq must be a positive frequency"):
        panel.to_arrow(freq=np.timedelta64(0, "h"))


PAGE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "tabular.md"


@pytest.mark.skipif(not PAGE.exists(), reason="run from a source checkout")
def test_the_tables_page_examples_run():
    for mod in ("pandas", "pyarrow", "statsforecast", "duckdb", "polars", "gluonts", "darts"):
        pytest.importorskip(mod)
    blocks = re.findall(r"```python\n(.*?)```", PAGE.read_text(encoding="utf-8"), re.S)
    assert len(blocks) >= 4
    namespace: dict = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for block in blocks:  # later blocks use the panel of the first, as a reader would
            exec(compile(block, str(PAGE), "exec"), namespace)
    assert namespace["present"] == np.count_nonzero(~np.isnan(namespace["p"].values))


def test_docstring_examples_run():
    import doctest

    result = doctest.testmod(columnar, optionflags=doctest.ELLIPSIS)
    assert result.attempted > 0 and result.failed == 0
