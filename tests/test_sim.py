"""The keyword front door (velmora.sim) against the positional native layer."""

import doctest
import inspect
import pathlib
import re
import subprocess
import sys
import typing

import numpy as np
import pytest

from velmora import _columnar, _lib, _simkit, catalog, sim

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "scripts" / "make_sim.py"
GENERATORS = ("statistical", "stochastic", "volatility", "multivariate", "domain")
FUNCTIONS = {f.name: f for sub in GENERATORS for f in catalog.functions_of(sub)}
BATCH_ONLY = ("kernel_composition", "mar", "structural", "tcm", "tsi")
PUBLIC = sorted([*FUNCTIONS, *BATCH_ONLY])


def _native(name, seed=0, length=None, **override):
    """The low-level call with the catalog's example arguments (the front door's defaults)."""
    if name in BATCH_ONLY:
        kind = catalog.KINDS[name]
        params = {**catalog.kind_example_params(kind), **override}
        flat = catalog.flatten(kind, params)
        if kind.package_only:  # served by the package's own module only
            return _columnar.generate_batch(kind.code, flat.scalars, flat.arrays, np.array([length or 500], np.int32),
                                            np.array([seed], np.uint64), np.zeros(3, np.uint64), {})["values"]
        return _lib.batch.generate_batch(kind.code, flat.scalars, flat.arrays, np.array([length or 500], np.int32),
                                         np.array([seed], np.uint64), np.zeros(3, np.uint64), {})[0]["values"]
    fn = FUNCTIONS[name]
    args = {p.name: catalog.evaluate(p.example) for p in fn.params}
    args.update(seed=seed, **override)
    if length is not None:
        args["length"] = length
    return getattr(getattr(_lib, fn.submodule), name)(**args)


def _same(a, b):
    if isinstance(a, tuple):
        return len(a) == len(b) and all(_same(x, y) for x, y in zip(a, b))
    return a.dtype == b.dtype and a.shape == b.shape and a.tobytes() == b.tobytes()


def _length(name):
    return 500 if name in BATCH_ONLY else catalog.evaluate(FUNCTIONS[name].param("length").example)


def test_every_generator_and_batch_only_kind_has_a_function():
    assert sorted(n for n in sim.__all__ if n not in ("noise", "panel", "Panel", "to_series", "knn",
                                                    "EventCapWarning")) == PUBLIC


@pytest.mark.parametrize("name", PUBLIC)
def test_defaults_equal_the_native_call(name):
    n = _length(name)
    assert _same(getattr(sim, name)(n), _native(name, length=n))
    assert _same(getattr(sim, name)(n, seed=2**64 - 1), _native(name, seed=2**64 - 1, length=n))


@pytest.mark.parametrize("name", PUBLIC)
def test_only_length_is_required_and_the_rest_is_keyword_only(name):
    params = list(inspect.signature(getattr(sim, name)).parameters.values())
    assert params[0].name == "length" and params[0].default is inspect.Parameter.empty
    assert all(p.kind is inspect.Parameter.KEYWORD_ONLY and p.default is not inspect.Parameter.empty
               for p in params[1:])
    assert params[-1].name == "seed" and params[-1].default == 0


NOISE_CODES = {"normal": 0, "t": 1, "laplace": 2, "uniform": 3, "skew-normal": 4}
NOISY = [n for n in PUBLIC if "noise" in inspect.signature(getattr(sim, n)).parameters]

# Every other named choice: (function, front-door parameter, native parameter, name, code).
CHOICES = [
    ("ets", "error", "error_type", "additive", 0), ("ets", "error", "error_type", "multiplicative", 1),
    ("ets", "trend", "trend_type", "none", 0), ("ets", "trend", "trend_type", "additive", 1),
    ("ets", "trend", "trend_type", "multiplicative", 2),
    ("ets", "seasonal", "seasonal_type", "none", 0), ("ets", "seasonal", "seasonal_type", "additive", 1),
    ("ets", "seasonal", "seasonal_type", "multiplicative", 2),
    ("inar", "innovation", "innov_type", "poisson", 0), ("inar", "innovation", "innov_type", "negative-binomial", 1),
    ("hawkes_process", "kernel", "kernel_type", "exponential", 0),
    ("hawkes_process", "kernel", "kernel_type", "power-law", 1),
    ("hawkes_process", "output", "output_type", "counts", 0),
    ("hawkes_process", "output", "output_type", "intensity", 1),
    ("hawkes_process", "output", "output_type", "indicator", 2),
    ("chaotic_system", "system", "system_id", "lorenz", 0), ("chaotic_system", "system", "system_id", "logistic", 1),
    ("chaotic_system", "system", "system_id", "mackey-glass", 2),
    ("bounded_process", "model", "model_id", "beta", 0), ("bounded_process", "model", "model_id", "logit-normal", 1),
    ("stochastic_volatility", "model", "model_type", "heston", 0),
    ("stochastic_volatility", "model", "model_type", "sabr-variance", 1),
    ("stochastic_volatility", "model", "model_type", "sabr", 2),
    ("stochastic_volatility", "output", "output_type", "price", 0),
    ("stochastic_volatility", "output", "output_type", "log-returns", 1),
    ("stochastic_volatility", "output", "output_type", "volatility", 2),
    ("copula", "copula", "copula_type", "gaussian", 0), ("copula", "copula", "copula_type", "t", 1),
    ("copula", "marginal", "marginal_distribution", "normal", 0),
    ("copula", "marginal", "marginal_distribution", "lognormal", 1),
    ("copula", "marginal", "marginal_distribution", "exponential", 2),
    ("copula", "marginal", "marginal_distribution", "uniform", 3),
    ("copula", "marginal", "marginal_distribution", "gamma", 4),
    ("copula", "marginal", "marginal_distribution", "standard-normal", 5),
    ("fbm", "method", "method", "cholesky", 0), ("fbm", "method", "method", "hosking", 1),
    ("fbm", "method", "method", "davies-harte", 2),
    ("gaussian_process", "kernel", "kernel_id", "squared-exponential", 0),
    ("gaussian_process", "kernel", "kernel_id", "exponential", 1),
    ("gaussian_process", "kernel", "kernel_id", "matern32", 2),
    ("gaussian_process", "kernel", "kernel_id", "matern52", 3),
    ("gaussian_process", "kernel", "kernel_id", "periodic", 4),
    ("intermittent_demand", "distribution", "demand_distribution", "poisson", 0),
    ("intermittent_demand", "distribution", "demand_distribution", "negative-binomial", 1),
    ("intermittent_demand", "distribution", "demand_distribution", "lognormal", 2),
    ("intermittent_demand", "distribution", "demand_distribution", "gamma", 3),
    ("intermittent_demand", "pattern", "intermittent_pattern", "independent", 0),
    ("intermittent_demand", "pattern", "intermittent_pattern", "clustered", 1),
    ("intermittent_demand", "pattern", "intermittent_pattern", "seasonal", 2),
    ("intermittent_demand", "pattern", "intermittent_pattern", "none", 3),
    ("energy_load", "profile", "load_type", "residential", 0), ("energy_load", "profile", "load_type", "commercial", 1),
    ("energy_load", "profile", "load_type", "industrial", 2), ("energy_load", "profile", "load_type", "flat", 3),
    ("vital_signs", "vital_sign", "vital_sign_type", "generic", 0),
    ("vital_signs", "vital_sign", "vital_sign_type", "heart-rate", 1),
    ("vital_signs", "vital_sign", "vital_sign_type", "blood-pressure", 2),
    ("vital_signs", "vital_sign", "vital_sign_type", "respiration", 3),
    ("vital_signs", "vital_sign", "vital_sign_type", "spo2", 4),
    ("vital_signs", "vital_sign", "vital_sign_type", "other", 5),
    ("iot_sensor", "failure", "failure_mode", "none", 0), ("iot_sensor", "failure", "failure_mode", "dropout", 1),
    ("iot_sensor", "failure", "failure_mode", "intermittent", 2), ("iot_sensor", "failure", "failure_mode", "stuck", 3),
    ("clickstream", "output", "output_type", "sessions", 0), ("clickstream", "output", "output_type", "page-views", 1),
    ("clickstream", "output", "output_type", "conversions", 2),
    ("clickstream", "output", "output_type", "bounce-rate", 3),
    ("structural", "trend", "trend", "none", 0), ("structural", "trend", "trend", "piecewise", 1),
    ("structural", "trend", "trend", "damped", 2), ("structural", "trend", "trend", "logistic", 3),
    ("structural", "seasonal_mode", "seasonal_mode", "additive", 0),
    ("structural", "seasonal_mode", "seasonal_mode", "multiplicative", 1),
    ("structural", "noise_type", "noise_type", "normal", 0), ("structural", "noise_type", "noise_type", "lognormal", 1),
    ("structural", "noise_type", "noise_type", "weibull", 2),
    ("structural", "step", "step", "hour", 0), ("structural", "step", "step", "day", 1),
    ("structural", "step", "step", "month", 2),
]
# Pools of choices of the batch-only kinds: (kind, front-door parameter, slot, names, codes).
POOLS = [
    ("tcm", "edge_kinds", "edge_kinds", ["linear", "saturating", "rectified", "interaction", "threshold"], [0, 1, 2, 3, 4]),
    ("tcm", "noise_laws", "noise_types", ["normal", "t", "laplace", "uniform", "skew-normal"], [0, 1, 2, 3, 4]),
    ("tsi", "trends", "trend_types", ["flat", "linear", "exponential", "logistic", "piecewise", "saturating"],
     [0, 1, 2, 3, 4, 5]),
    ("tsi", "irregulars", "irregular_types", ["gaussian", "ar1", "garch", "t", "laplace"], [0, 1, 2, 3, 4]),
]


def _declared_choices():
    """(function, parameter, name) of every Literal-typed choice in the generated signatures."""
    out = set()
    for name in PUBLIC:
        for p in inspect.signature(getattr(sim, name)).parameters.values():
            ann = getattr(sim, p.annotation.removeprefix("Sequence[").removesuffix("]"), None)
            if typing.get_origin(ann) is typing.Literal:
                out |= {(name, p.name, c) for c in typing.get_args(ann)}
    return out


def test_the_choice_tables_cover_every_named_choice():
    covered = {(f, p, n) for f, p, _, n, _ in CHOICES}
    covered |= {(f, "noise", n) for f in NOISY for n in NOISE_CODES}
    covered |= {(k, p, n) for k, p, _, names, _ in POOLS for n in names}
    assert _declared_choices() == covered


@pytest.mark.parametrize(("fn", "param", "native", "name", "code"), CHOICES)
def test_named_choice_maps_to_its_code(fn, param, native, name, code):
    n = 64
    assert _same(getattr(sim, fn)(n, seed=3, **{param: name}), _native(fn, seed=3, length=n, **{native: code}))


@pytest.mark.parametrize("law", NOISE_CODES)
@pytest.mark.parametrize("fn", NOISY)
def test_noise_names_map_to_their_codes(fn, law):
    n = 64
    param = 5.0 if law == "t" else 0.5
    got = getattr(sim, fn)(n, seed=4, noise=law, noise_param=param)
    assert _same(got, _native(fn, seed=4, length=n, innov_dist=NOISE_CODES[law], innov_param=param))


@pytest.mark.parametrize(("kind", "param", "slot", "names", "codes"), POOLS)
def test_pools_of_names_map_to_their_codes(kind, param, slot, names, codes):
    for k in range(len(names)):  # every single name, then the whole pool
        subset = slice(k, k + 1)
        assert _same(sim.__dict__[kind](200, seed=5, **{param: names[subset]}),
                     _native(kind, seed=5, length=200, **{slot: codes[subset]}))
    assert _same(sim.__dict__[kind](200, seed=5, **{param: names}), _native(kind, seed=5, length=200, **{slot: codes}))


@pytest.mark.parametrize("name", [*PUBLIC, "noise", "panel", "to_series"])
def test_every_parameter_is_documented(name):
    fn = getattr(sim, name)
    doc = fn.__doc__
    for section in ("Parameters\n", "Returns\n", "Raises\n", "Examples\n"):
        assert section in doc, f"{name}: no {section.strip()} section"
    for p in inspect.signature(fn).parameters:
        assert re.search(rf"^    {p} : \S", doc, re.M), f"{name}: parameter {p} undocumented"


def test_docstring_examples_run():
    for module in (sim, _simkit):
        result = doctest.testmod(module, optionflags=doctest.ELLIPSIS)
        assert result.failed == 0 and result.attempted > 0


# ----------------------------------------------------------------- conversion

def test_lists_float32_and_strided_arrays_become_contiguous_float64():
    ar = np.array([0.5, 0.0, -0.2], dtype=np.float64)
    want = _native("sarima", seed=1, length=100, full_ar_poly=ar)
    strided = np.zeros(6)
    strided[::2] = ar
    for given in ([0.5, 0.0, -0.2], (0.5, 0, -0.2), strided[::2],
                  np.array([0.5, 0.0, -0.2], dtype=np.float32)):
        got = sim.sarima(100, ar=given, seed=1)
        if isinstance(given, np.ndarray) and given.dtype == np.float32:
            expect = _native("sarima", seed=1, length=100, full_ar_poly=given.astype(np.float64))
            assert _same(got, expect)
        else:
            assert _same(got, want)


def test_int32_arrays_are_converted_and_checked():
    want = _native("energy_load", length=200, holiday_days=np.array([3, 200], dtype=np.int32))
    assert _same(sim.energy_load(200, holiday_days=[3, 200]), want)
    assert _same(sim.energy_load(200, holiday_days=np.array([3.0, 200.0])), want)
    with pytest.raises(ValueError, match="holiday_days must hold whole numbers"):
        sim.energy_load(200, holiday_days=[3.5])


def test_matrices_may_be_nested_or_flat():
    flat = [0.9, 0.1, 0.2, 0.8]
    nested = [[0.9, 0.1], [0.2, 0.8]]
    assert _same(sim.regime_switching(100, transition=flat, seed=2), sim.regime_switching(100, transition=nested, seed=2))
    assert _same(sim.regime_switching(100, transition=nested, seed=2),
                 _native("regime_switching", seed=2, length=100, transition_matrix=np.array(flat)))
    coefs = np.array([[[0.5, 0.1], [0.2, 0.4]], [[0.1, 0.0], [0.0, 0.1]]])  # order 2 from the shape
    assert _same(sim.var_process(100, coefs=coefs, seed=2),
                 _native("var_process", seed=2, length=100, order=2, coef_matrices=coefs.ravel()))


def test_lag_counts_follow_from_the_coefficient_sequences():
    # arch's convention: p ARCH lags, q GARCH lags; the native garch takes p GARCH, q ARCH.
    got = sim.garch(300, arch=[0.1, 0.05], garch=[0.8], seed=9)
    assert _same(got, _native("garch", seed=9, length=300, p=1, q=2, alpha_arr=np.array([0.1, 0.05]),
                              beta_arr=np.array([0.8])))
    assert _same(sim.inar(100, alpha=[0.3, 0.2], seed=9),
                 _native("inar", seed=9, length=100, p=2, alpha_arr=np.array([0.3, 0.2])))
    assert _same(sim.copula(100, correlation=np.eye(3), seed=9),
                 _native("copula", seed=9, length=100, n_variables=3, correlation_matrix=np.eye(3).ravel()))


def test_fixed_mixture_autoregression_takes_one_sequence_per_component():
    got = sim.mar(300, weights=[0.7, 0.3], ar=[[0.5], [0.2, -0.1]], intercepts=[0.0, 1.0], sigmas=[1.0, 0.5], seed=4)
    want = _native("mar", seed=4, length=300, fixed_mode=1, weights=[0.7, 0.3], ar_orders=[1, 2],
                   ar_coefficients=[0.5, 0.2, -0.1], intercepts=[0.0, 1.0], sigmas=[1.0, 0.5])
    assert _same(got, want)
    with pytest.raises(ValueError, match="one entry per component"):
        sim.mar(300, weights=[0.7, 0.3], ar=[[0.5]], intercepts=[0.0, 1.0], sigmas=[1.0, 0.5])


def test_regime_none_means_drawn_from_the_stationary_law():
    assert _same(sim.regime_switching(100, seed=1), _native("regime_switching", seed=1, length=100, initial_regime=-1))
    assert _same(sim.regime_switching(100, initial_regime=1, seed=1),
                 _native("regime_switching", seed=1, length=100, initial_regime=1))


@pytest.mark.parametrize(("call", "error", "message"), [
    (lambda: sim.random_walk(10, noise="gauss"), ValueError,
     "noise must be one of 'normal', 't', 'laplace', 'uniform', 'skew-normal', got 'gauss'"),
    (lambda: sim.random_walk(10, noise=0), ValueError, "noise must be one of 'normal', "),
    (lambda: sim.fbm(10, method="fft"), ValueError, "method must be one of 'cholesky', 'hosking', 'davies-harte'"),
    (lambda: sim.tsi(10, trends=["linear", "cubic"]), ValueError, "each of trends must be one of 'flat', "),
    (lambda: sim.tcm(10, edge_kinds=[]), ValueError, "edge_kinds must be a sequence of at least one name, got \\[\\]"),
    (lambda: sim.garch(10, omega="0.1"), TypeError, "omega must be a real number, got str"),
    (lambda: sim.hawkes_process(10, max_events=1.5), TypeError, "max_events must be an integer, got float"),
    (lambda: sim.poisson_process(10, cumulative=1), TypeError, "cumulative must be True or False, got int"),
    (lambda: sim.garch(10, arch="0.1"), TypeError, "arch must be a sequence of numbers, got str"),
    (lambda: sim.garch(10, arch=[[0.1]]), ValueError, r"arch must be one-dimensional, got shape \(1, 1\)"),
    (lambda: sim.garch(10, arch=["a"]), TypeError, "arch must be a sequence of numbers"),
    (lambda: sim.regime_switching(10, variances=[1.0]), ValueError,
     r"variances must be a sequence of len\(means\) = 2 values, got 1"),
    (lambda: sim.copula(10, correlation=[1.0, 0.5, 0.5]), ValueError, "correlation must be a square k x k matrix"),
    (lambda: sim.var_process(10, coefs=[0.5, 0.1, 0.2]), ValueError, "coefs must hold a positive multiple of 4"),
    (lambda: sim.state_space(10, observation=[1.0, 0.0, 1.0]), ValueError, "observation must hold a positive multiple"),
    (lambda: sim.mar(10, length=5), TypeError, "multiple values"),
])
def test_errors_name_the_parameter_as_the_caller_wrote_it(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_native_errors_the_front_door_does_not_declare_pass_through_unchanged():
    front = lambda: sim.regime_switching(10, initial_regime=5)  # noqa: E731
    native = lambda: _native("regime_switching", length=10, initial_regime=5)  # noqa: E731
    with pytest.raises(ValueError) as want:
        native()
    with pytest.raises(ValueError) as got:
        front()
    assert str(got.value) == str(want.value)


# -------------------------------------------------------------------- noise

@pytest.mark.parametrize("law", NOISE_CODES)
def test_noise_is_the_standardised_innovation_stream(law):
    param = 5.0 if law == "t" else 1.5
    e = sim.noise(4000, law=law, param=param, seed=11)
    code = NOISE_CODES[law]
    assert _same(e, _lib.statistical.sarima(4000, np.array([]), np.array([]), 0, 0, 1, 0.0, 0.0, 1.0, 0, 11, code, param))
    # a generator drawing one value per step adds exactly these values at scale 1
    assert _same(e, _lib.statistical.seasonal(4000, 1, 0.0, 0.0, 1.0, 0.0, 11, code, param))
    assert abs(e.mean()) < 0.1 and abs(e.std() - 1.0) < 0.1


# ------------------------------------------------------------------ tabular

INJECT = {"changepoints": True, "num_changepoints": 2, "anomalies": True, "anomaly_types": ["spike", "dip"],
          "anomaly_fraction": 0.05, "spike_magnitude": 9.0, "dip_magnitude": -9.0,
          "missing_data": True, "missing_pattern": "random", "missing_rate": 0.05}


@pytest.fixture(scope="module")
def garch_panel():
    return sim.panel("garch", 5, seed=2**64 - 2, lengths=[40, 1, 60, 0, 33], params={"arch": [0.1, 0.05]},
                     injections=INJECT)


def test_panel_equals_the_native_batch(garch_panel):
    p = garch_panel
    assert len(p) == 5 and list(np.diff(p.offsets)) == [40, 1, 60, 0, 33]
    # the same batch through the native call: values and every index list
    from velmora import corpus
    gen, pi = corpus.series_seeds(2**64 - 2, 0, 5)
    flat = catalog.flatten(catalog.KINDS["garch"], sim._garch_args(0.05, [0.1, 0.05], (0.85,), 0.0, 1.0, "normal", 0.0))
    res = _lib.batch.generate_batch(10, flat.scalars, flat.arrays, np.array([40, 1, 60, 0, 33], np.int32), gen, pi,
                                    INJECT)
    for i, r in enumerate(res):
        assert _same(r["values"], p[i].copy())
        for key, flag in (("cp_indices", "changepoint"), ("anom_indices", "anomaly"), ("miss_indices", "missing")):
            np.testing.assert_array_equal(r[key], p.positions(flag, i))


def test_long_table_round_trips(garch_panel):
    p = garch_panel
    assert list(p.to_pandas().columns) == ["unique_id", "ds", "y"]
    df = p.to_pandas(start="2024-03-01", freq="h", flags=True)
    assert list(df.columns) == ["unique_id", "ds", "y", "changepoint", "anomaly", "missing"]
    assert len(df) == p.values.size
    for i in range(len(p)):
        rows = df[df.unique_id == i]
        assert _same(rows.y.to_numpy(), p[i].copy())
        assert rows.ds.iloc[0:1].tolist() == ([] if len(p[i]) == 0 else [np.datetime64("2024-03-01T00:00", "ns")])
        assert (rows.ds.diff().dropna() == np.timedelta64(1, "h")).all()
        for flag in ("changepoint", "anomaly", "missing"):
            where = np.unique(p.positions(flag, i))
            np.testing.assert_array_equal(np.flatnonzero(rows[flag].to_numpy()), where[where < len(p[i])])
        assert np.isnan(rows.y.to_numpy()[rows.missing.to_numpy()]).all()
    table = p.to_arrow(start="2024-03-01", freq="h", flags=True)
    assert table.column_names == list(df.columns)
    for col in df.columns:
        np.testing.assert_array_equal(table.column(col).to_numpy(), df[col].to_numpy())
    assert table.column("y").null_count == df.missing.sum() > 0


def test_gluonts_entries_round_trip(garch_panel):
    import pandas as pd
    entries = garch_panel.to_gluonts(start="2024-03-01", freq="D")
    assert [e["item_id"] for e in entries] == list(range(5))
    for i, e in enumerate(entries):
        assert e["start"] == pd.Period("2024-03-01", freq="D")
        assert _same(e["target"], garch_panel[i])


def test_arrow_output_needs_no_pandas(garch_panel, monkeypatch):
    want = garch_panel.to_arrow(start="2024-03-01", freq="h")
    monkeypatch.setitem(sys.modules, "pandas", None)  # as if pandas were not installed
    got = garch_panel.to_arrow(start="2024-03-01", freq="h")
    assert got.schema == want.schema
    for col in want.column_names:  # NaN (missing) rows compare equal here
        np.testing.assert_array_equal(got.column(col).to_numpy(), want.column(col).to_numpy())
    with pytest.raises(ImportError, match=r"velmora\[pandas\]"):
        garch_panel.to_pandas()
    with pytest.raises(ImportError, match=r"velmora\[pandas\]"):
        sim.to_series(garch_panel[0])


def test_to_series_has_a_datetime_index():
    x = sim.seasonal(48, seed=1)
    s = sim.to_series(x, start="2021-06-01 12:00", freq="15min", name="load")
    assert _same(s.to_numpy(), x) and s.name == "load"
    assert str(s.index[0]) == "2021-06-01 12:00:00" and str(s.index[4]) == "2021-06-01 13:00:00"


@pytest.mark.parametrize("kind", sorted(sim._BUILDERS))
def test_panel_of_every_kind_equals_direct_calls(kind):
    p = sim.panel(kind, 2, 80, seed=10)
    for i in range(2):
        assert _same(p[i].copy(), getattr(sim, kind)(80, seed=10 + i))


def test_panel_rejects_unknown_kinds_and_parameters():
    with pytest.raises(ValueError, match="kind must be one of .*'random_walk'"):
        sim.panel("copula", 2)
    with pytest.raises(TypeError, match="drfit"):
        sim.panel("random_walk", 2, params={"drfit": 0.1})
    with pytest.raises(TypeError, match="'seed'"):
        sim.panel("random_walk", 2, params={"seed": 1})
    with pytest.raises(ValueError, match="noise must be one of"):
        sim.panel("random_walk", 2, params={"noise": "gaussian"})


@pytest.mark.skipif(not (ROOT / "docs" / "sim.md").exists(), reason="run from a source checkout")
def test_the_front_door_page_examples_run():
    text = (ROOT / "docs" / "sim.md").read_text(encoding="utf-8")
    blocks = re.findall(r"```python\n(.*?)```", text, re.S)
    assert blocks
    for block in blocks:
        exec(compile(block, "docs/sim.md", "exec"), {})


@pytest.mark.skipif(not SCRIPT.exists(), reason="run from a source checkout")
def test_generated_module_is_up_to_date():
    done = subprocess.run([sys.executable, str(SCRIPT), "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
