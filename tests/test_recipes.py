"""Corpus recipes: the series of a recipe depend on (recipe, seed, series id) alone, every prior stays
in its support, bad recipes fail before anything is generated, and what each series records is what
made it."""

import copy
import math
import os

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st

from velmora import _recipe_draw as rd, _recipe_io, columnar, recipes, sim
from velmora.cli import main as cli_main
from velmora.constraints import Interval

EXAMPLES = os.path.join(os.path.dirname(__file__), os.pardir, "examples", "recipes")
SHIPPED = sorted(os.path.join(EXAMPLES, f) for f in os.listdir(EXAMPLES) if f.endswith(".toml"))

# Small and quick, with every prior family, named choices, injections and the three batch-only kinds.
MIX = {
    "name": "test-mix",
    "length": {"prior": "int_range", "low": 20, "high": 90},
    "component": [
        {"name": "s", "kind": "seasonal", "weight": 2.0, "params": {
            "seasonality_period": {"prior": "choice", "values": [7, 12]},
            "trend": {"prior": "normal", "mean": 0.0, "std": 0.05},
            "noise_level": {"prior": "log_uniform", "low": 0.1, "high": 2.0},
            "noise": {"prior": "choice", "values": ["normal", "t", "skew-normal"], "weights": [0.6, 0.2, 0.2]}},
         "injections": {"anomalies": {"probability": 0.5, "anomaly_types": ["spike"],
                                      "anomaly_fraction": {"prior": "uniform", "low": 0.02, "high": 0.1},
                                      "spike_magnitude": {"prior": "uniform", "low": 4.0, "high": 8.0}},
                        "missing_data": {"probability": 0.3, "missing_rate": {"prior": "uniform", "low": 0.01,
                                                                              "high": 0.1}}}},
        {"name": "arma", "kind": "sarima", "params": {
            "ar": {"prior": "stationary_ar", "order": [1, 3]}, "ma": {"prior": "invertible_ma", "order": [0, 2]},
            "mean": {"prior": "log_normal", "mean": 0.0, "std": 1.0}}},
        {"name": "vol", "kind": "garch", "params": {"garch": {"prior": "garch", "q": [1, 2]}}},
        {"name": "rs", "kind": "regime_switching", "length": 40, "params": {
            "transition": {"prior": "markov", "k": 3, "stay": 5.0},
            "stationary_probs": {"prior": "dirichlet", "k": 3, "alpha": 0.5},
            "means": [0.0, 1.0, 2.0], "variances": [1.0, 1.0, 2.0], "ar": [0.1, 0.2, 0.3]}},
        {"name": "counts", "kind": "inar", "params": {"innovation": {"prior": "choice",
                                                                     "values": ["poisson", "negative-binomial"]}}},
        {"name": "m", "kind": "mar", "params": {"max_components": {"prior": "choice", "values": [2.0, 3.0]}}},
        {"name": "t", "kind": "tcm", "params": {"max_nodes": {"prior": "int_range", "low": 2, "high": 5}}},
        {"name": "c", "kind": "tsi", "params": {"seasonal_periods": {"prior": "choice", "values": [[7], [12, 24]]}},
         "injections": {"changepoints": {"probability": 0.5, "num_changepoints": {"prior": "int_range",
                                                                                   "low": 1, "high": 2}}}},
    ],
}


@pytest.fixture(scope="module")
def mix():
    return recipes.load(MIX)


RANGE_KEYS = (b"velmora.start", b"velmora.stop", b"velmora.digest")


def assert_tables_equal(a, b, same_range=True):
    """Equal Arrow tables, NaN equal to NaN (missing values are NaN). A shard or part file records its
    own range of series ids; the rest of the metadata is the whole corpus's."""
    if same_range:
        assert a.schema.equals(b.schema, check_metadata=True)
    else:
        assert a.schema.equals(b.schema)
        strip = lambda m: {k: v for k, v in m.items() if k not in RANGE_KEYS}  # noqa: E731
        assert strip(a.schema.metadata) == strip(b.schema.metadata)
    for name in a.column_names:
        x, y = a.column(name).combine_chunks(), b.column(name).combine_chunks()
        if hasattr(x, "flatten") and hasattr(x, "offsets"):
            np.testing.assert_array_equal(x.offsets.to_numpy(), y.offsets.to_numpy())
            np.testing.assert_array_equal(x.is_null().to_numpy(zero_copy_only=False),
                                          y.is_null().to_numpy(zero_copy_only=False))
            x, y = x.values, y.values
        np.testing.assert_array_equal(x.to_numpy(zero_copy_only=False), y.to_numpy(zero_copy_only=False),
                                      err_msg=name)


def assert_same(a, b):
    assert len(a) == len(b)
    for key in columnar.COLUMNS:
        np.testing.assert_array_equal(getattr(a.batch, key), getattr(b.batch, key))
        np.testing.assert_array_equal(getattr(a.batch, columnar._offsets_key(key)),
                                      getattr(b.batch, columnar._offsets_key(key)))
    np.testing.assert_array_equal(a.component, b.component)
    np.testing.assert_array_equal(a.seeds, b.seeds)
    assert a.params.keys() == b.params.keys()
    for name, col in a.params.items():
        other = b.params[name]
        if isinstance(col, recipes.Ragged):
            for f in ("values", "offsets", "valid"):
                np.testing.assert_array_equal(getattr(col, f), getattr(other, f))
        else:
            np.testing.assert_array_equal(col, other)


def stitched(parts):
    """One RecipeBatch's worth of columns from consecutive ones (values and components only)."""
    values = np.concatenate([p.values for p in parts])
    lengths = np.concatenate([p.lengths for p in parts])
    return values, lengths, np.concatenate([p.component for p in parts])


# ------------------------------------------------------------- reproducibility

@pytest.mark.parametrize("workers", [1, 2, 3])
def test_worker_count_changes_nothing(mix, workers):
    assert_same(recipes.generate(mix, 300, seed=9, n_workers=workers), recipes.generate(mix, 300, seed=9))


@pytest.mark.parametrize("cuts", [[0, 1, 300], [0, 150, 151, 300], [0, 7, 64, 200, 300]],
                         ids=["single-first", "middle", "ragged"])
def test_shards_and_chunks_are_slices_of_the_whole_run(mix, cuts):
    whole = recipes.generate(mix, 300, seed=2**64 - 1)
    parts = [recipes.generate(mix, b - a, seed=2**64 - 1, start=a) for a, b in zip(cuts, cuts[1:])]
    values, lengths, component = stitched(parts)
    np.testing.assert_array_equal(values, whole.values)
    np.testing.assert_array_equal(lengths, whole.lengths)
    np.testing.assert_array_equal(component, whole.component)
    chunked = list(recipes.chunks(mix, 0, 300, seed=2**64 - 1, chunk_series=41))
    np.testing.assert_array_equal(stitched(chunked)[0], whole.values)
    # A shard far out equals the same ids of a run that starts there.
    far = recipes.generate(mix, 5, seed=3, start=10**12)
    np.testing.assert_array_equal(far.ids, np.arange(10**12, 10**12 + 5))
    np.testing.assert_array_equal(recipes.generate(mix, 2, seed=3, start=10**12 + 3).values,
                                  far.values[far.offsets[3]:])


def test_seed_and_recipe_decide_the_corpus(mix):
    a = recipes.generate(mix, 50, seed=1)
    assert not np.array_equal(a.values, recipes.generate(mix, 50, seed=2).values)
    reweighted = copy.deepcopy(MIX)
    reweighted["component"][0]["weight"] = 5.0
    assert not np.array_equal(a.component, recipes.generate(recipes.load(reweighted), 50, seed=1).component)


def test_draw_engine_is_pinned():
    """The streams are part of the interface: these bits never change with NumPy or the machine."""
    key = rd.keys(42, "param:s:trend", np.array([0, 1, 2**40], dtype=np.uint64))
    assert [int(x) for x in rd.bits(key, 3)] == PINNED_BITS
    u = rd.uniform(key)
    assert u.tolist() == PINNED_UNIFORMS
    assert rd.norm_ppf(np.array([0.001, 0.3, 0.75])).tolist() == [-3.090232304709404, -0.5244005132792953,
                                                                   0.6744897502234225]
    assert rd.gamma(key, 0, 0.7).tolist() == [1.5944519955669034, 0.12637109741425714, 0.1263846080720152]
    # The transforms use exactly rounded operations only; against libm they agree to a few ulp.
    x = np.array([1e-300, 0.3, 1.0, 2.5, 1e10])
    np.testing.assert_allclose(rd.log(x), np.log(x), rtol=4e-16, atol=0)
    y = np.linspace(-700, 700, 2001)
    np.testing.assert_allclose(rd.exp(y), np.exp(y), rtol=4e-16, atol=0)


PINNED_BITS = [2673425041263426986, 4136671196453896598, 16210124059417563732]
PINNED_UNIFORMS = [0.8125760412445262, 0.19647546185118897, 0.13069888170221006]


@settings(max_examples=40, deadline=None)
@given(seed=st.integers(0, 2**64 - 1), start=st.integers(0, 2**63 - 100), n=st.integers(0, 40),
       tags=st.lists(st.text(min_size=1, max_size=12), min_size=1, max_size=5))
def test_streams_keyed_together_equal_streams_keyed_alone(seed, start, n, tags):
    ids = np.arange(start, start + n, dtype=np.uint64)
    together = rd.keys_many(seed, tags, ids)
    assert together.shape == (len(tags), n)
    for row, tag in zip(together, tags):
        np.testing.assert_array_equal(row, rd.keys(seed, tag, ids))
        np.testing.assert_array_equal(rd.uniform_of(rd.bits(row, 3)), rd.uniform(rd.keys(seed, tag, ids), 3))


def test_every_transform_is_pinned_to_the_bit():
    """Thousands of draws through every transform, over their whole input ranges, hashed: a rewrite
    for speed (in-place steps, cached constants) must give the same bits."""
    import hashlib

    key = rd.keys(7, "digest", np.arange(4096, dtype=np.uint64))
    u = rd.uniform(key)
    x = rd.exp((u - 0.5) * 1400.0)  # 1e-304 ... 1e304
    with np.errstate(over="ignore"):
        parts = [rd.bits(key, 2**40), u, rd.log(x), rd.exp((u - 0.5) * 1500.0), rd.norm_ppf(u),
                 rd.norm_cdf((u - 0.5) * 20.0), rd.truncated_normal(key, 1, 0.5, 2.0, -1.0, 4.0),
                 rd.gamma(key, 2, 0.4), rd.gamma(key, 9, 3.5), rd.dirichlet(key, 3, np.array([0.3, 1.0, 4.0])).ravel(),
                 rd.pacf_to_ar((rd.uniform(key, 5).reshape(-1, 4) - 0.5) * 1.8).ravel()]
    h = hashlib.sha256()
    for p in parts:
        h.update(np.ascontiguousarray(p).tobytes())
    # The truncated normal became exact where its bounds cut draws (inverse distribution function with
    # log-scale tails): those bits changed then, and only those; normals whose bounds lie beyond 8.5
    # standard deviations, gamma and Dirichlet draws kept theirs.
    assert h.hexdigest() == "df143e641e206b562895aa65ff9a9e0dacee2c7011eff9366ca1aca106366dee"


# ------------------------------------------------------------- recorded parameters

def test_recorded_parameters_remake_every_series(mix):
    b = recipes.generate(mix, 400, seed=11, n_workers=2)
    assert sorted(set(b.component.tolist())) == list(range(len(mix.components)))
    checked = 0
    for i in range(len(b)):
        c = mix.components[int(b.component[i])]
        params = b.arguments_of(i)
        assert set(params) == set(recipes.recorded(c))
        injected = {k: bool(v[i]) for k, v in b.injected.items()}
        if any(injected.values()):
            # The injection as the columnar batch applies it, with the drawn settings.
            cfg = {"anomaly_types": ["spike"]} if injected.get("anomalies") else {}
            for inj in injected:
                if injected[inj]:
                    cfg[inj] = True
            for key in recipes.INJECTION_NUMBERS:
                col = b.params.get(f"inject.{key}")
                if col is not None and not math.isnan(col[i]):
                    cfg[key] = int(col[i]) if key in recipes._INJECTION_INTS else float(col[i])
            from velmora import catalog

            kind = catalog.KINDS[c.kind]
            fn, build = sim._BUILDERS[c.kind]
            flat = catalog.flatten(kind, build(**{**recipes._defaults(c.kind), **params}))
            ref = columnar.generate_batch(kind.code, flat.scalars, flat.arrays, b.lengths[i:i + 1].astype(np.int32),
                                          b.seeds[i:i + 1], b.pi_seeds[3 * i:3 * i + 3], cfg).series(0)
        else:
            ref = getattr(sim, c.kind)(int(b.lengths[i]), seed=int(b.seeds[i]), **params)
        np.testing.assert_array_equal(b.series(i), ref, err_msg=f"series {i} ({c.kind}, {params})")
        checked += 1
    assert checked == 400


def test_native_rows_match_the_spec_path(mix):
    if not hasattr(columnar._columnar, "generate_rows"):
        pytest.skip("extension built without generate_rows")
    plan = recipes._plan(mix, 5, 100, 260, None)
    rows = recipes._rows(mix, plan)
    native = recipes._run_rows(rows, plan.lengths, plan.gen_seeds, plan.pi_seeds, 2)
    ref = recipes._run_rows_by_specs(rows, plan.lengths, plan.gen_seeds, plan.pi_seeds, 1)
    for key in columnar.COLUMNS:
        np.testing.assert_array_equal(getattr(native, key), getattr(ref, key))
        np.testing.assert_array_equal(getattr(native, columnar._offsets_key(key)),
                                      getattr(ref, columnar._offsets_key(key)))


@pytest.mark.parametrize("change, message", [
    (lambda r: r.update(codes=r["codes"][:-1]), "lengths must have"),
    (lambda r: r.update(scalar_offsets=r["scalar_offsets"] + 1), "scalar_offsets must start at 0"),
    (lambda r: r.update(array_index=np.concatenate([r["array_index"][:-1], [10**9]])), "array_index points past"),
    (lambda r: r.update(pi_index=np.full_like(r["pi_index"], 7)), "pi_index[0] = 7"),
], ids=["short-codes", "offsets-start", "array-index-past-end", "config-index"])
def test_native_rows_refuse_bad_layouts(mix, change, message):
    native = getattr(columnar._columnar, "generate_rows", None)
    if native is None:
        pytest.skip("extension built without generate_rows")
    plan = recipes._plan(mix, 5, 0, 20, None)
    rows = recipes._rows(mix, plan)
    args = {"codes": rows.codes, "scalars": rows.scalars, "scalar_offsets": rows.scalar_offsets,
            "arrays": rows.arrays, "array_offsets": rows.array_offsets, "array_index": rows.array_index,
            "lengths": plan.lengths, "gen_seeds": plan.gen_seeds, "pi_seeds": plan.pi_seeds,
            "pi_configs": rows.pi_configs, "pi_index": rows.pi_index, "pi_values": rows.pi_values}
    change(args)
    with pytest.raises(ValueError, match=message.replace("[", r"\[").replace("]", r"\]")):
        native(*args.values(), 0)


# ------------------------------------------------------------- priors

finite = st.floats(-1e6, 1e6, allow_nan=False)


@settings(max_examples=60, deadline=None)
@given(lo=finite, width=st.floats(0, 1e6), seed=st.integers(0, 2**64 - 1),
       kind=st.sampled_from(["uniform", "log_uniform", "normal", "log_normal", "int_range"]))
def test_scalar_priors_stay_in_their_support(lo, width, seed, kind):
    hi = lo + width
    if kind in ("log_uniform", "log_normal"):
        lo, hi = abs(lo) + 1e-3, abs(lo) + 1e-3 + width
    if kind == "int_range":
        lo, hi = math.floor(lo), math.floor(lo) + math.floor(width)
    settings_ = {"low": lo, "high": hi}
    if kind in ("normal", "log_normal"):
        settings_.update(mean=(lo + hi) / 2 + width, std=width / 3 + 1e-3)
    key = rd.keys(seed, "x", np.arange(2000, dtype=np.uint64))
    x = recipes.draw_scalar(recipes.Prior(kind, settings_), key)
    assert np.all(np.isfinite(x)) and x.min() >= lo and x.max() <= hi
    if kind == "int_range":
        assert np.array_equal(x, np.floor(x))


@pytest.mark.parametrize("declared", [Interval(0.0, None, lo_open=True), Interval(-1.0, 1.0)])
def test_normal_prior_is_truncated_to_the_declared_range(declared):
    key = rd.keys(1, "x", np.arange(20_000, dtype=np.uint64))
    x = recipes.draw_scalar(recipes.Prior("normal", {"mean": 0.5, "std": 2.0}), key, declared)
    assert all(declared.contains(v) for v in x.tolist())


@settings(max_examples=30, deadline=None)
@given(order=st.integers(1, 8), radius=st.floats(0.05, 0.99), seed=st.integers(0, 2**64 - 1),
       kind=st.sampled_from(["stationary_ar", "invertible_ma"]))
def test_ar_and_ma_draws_are_stationary_and_invertible(order, radius, seed, kind):
    c = recipes.Component("x", "sarima", 1.0, {})
    prior = recipes.Prior(kind, {"order": [0, order], "radius": radius})
    col = recipes._draw_structured(c, "p", prior, rd.keys(seed, "x", np.arange(200, dtype=np.uint64)))["p"].data
    assert col.sizes.min() >= 0 and col.sizes.max() <= order
    for j in range(len(col)):
        coef = col.item(j)
        if coef.size == 0:
            continue
        # AR: 1 - sum phi z^k; MA: 1 + sum theta z^k; roots outside the unit circle.
        poly = np.concatenate([[1.0], -coef if kind == "stationary_ar" else coef])
        roots = np.roots(poly[::-1])
        assert np.all(np.abs(roots) > 1.0), (coef, roots)


@settings(max_examples=30, deadline=None)
@given(seed=st.integers(0, 2**64 - 1), k=st.integers(1, 6), alpha=st.floats(0.05, 20.0),
       stay=st.floats(0.0, 50.0))
def test_probability_vectors_and_transition_matrices(seed, k, alpha, stay):
    c = recipes.Component("x", "regime_switching", 1.0, {})
    key = rd.keys(seed, "x", np.arange(100, dtype=np.uint64))
    p = recipes._draw_structured(c, "p", recipes.Prior("dirichlet", {"k": k, "alpha": alpha}), key)["p"].data
    m = recipes._draw_structured(c, "t", recipes.Prior("markov", {"k": k, "alpha": alpha, "stay": stay}), key)["t"].data
    vec = p.values.reshape(100, k)
    mat = m.values.reshape(100, k, k)
    assert np.all(vec >= 0) and np.allclose(vec.sum(axis=1), 1.0)
    assert np.all(mat >= 0) and np.allclose(mat.sum(axis=2), 1.0)


@settings(max_examples=20, deadline=None)
@given(seed=st.integers(0, 2**64 - 1), p=st.integers(1, 3), q=st.integers(1, 3),
       lo=st.floats(0.01, 0.9), width=st.floats(0.0, 0.09))
def test_garch_persistence_stays_in_its_range(seed, p, q, lo, width):
    c = recipes.Component("x", "garch", 1.0, {})
    prior = recipes.Prior("garch", {"p": [1, p], "q": q, "persistence": [lo, lo + width]})
    cols = recipes._draw_structured(c, "garch", prior, rd.keys(seed, "x", np.arange(300, dtype=np.uint64)))
    a, g = cols["arch"].data, cols["garch"].data
    total = np.add.reduceat(a.values, a.offsets[:-1]) + np.add.reduceat(g.values, g.offsets[:-1])
    assert np.all(a.values > 0) and np.all(g.values > 0)
    assert np.all(total >= lo - 1e-12) and np.all(total <= lo + width + 1e-12)
    assert np.all(a.sizes == q) and g.sizes.min() >= 1 and g.sizes.max() <= p


@settings(max_examples=15, deadline=None)
@given(seed=st.integers(0, 2**64 - 1), k=st.integers(2, 5), eta=st.floats(0.5, 10.0))
def test_lkj_draws_are_correlation_matrices(seed, k, eta):
    r = recipes._lkj(rd.keys(seed, "x", np.arange(50, dtype=np.uint64)), k, eta).reshape(50, k, k)
    np.testing.assert_allclose(np.diagonal(r, axis1=1, axis2=2), 1.0)
    np.testing.assert_allclose(r, np.transpose(r, (0, 2, 1)))
    assert np.all(np.linalg.eigvalsh(r) > -1e-12)


# ------------------------------------------------------------- validation

def edited(path, value):
    """MIX with one entry replaced (path: keys and indices; value None deletes it)."""
    r = copy.deepcopy(MIX)
    node = r
    for p in path[:-1]:
        node = node[p]
    if value is None:
        del node[path[-1]]
    else:
        node[path[-1]] = value
    return r


@pytest.mark.parametrize("path, value, parts", [
    (("component", 0, "kind"), "seasonl", ["'s'", "unknown kind 'seasonl'"]),
    (("component", 0, "params", "period"), 7, ["'s'", "'period'", "unknown parameter"]),
    (("component", 0, "weight"), 0.0, ["'s'", "weight must be a positive"]),
    (("component", 0, "weight"), -2, ["'s'", "weight must be a positive"]),
    (("component", 2, "params", "omega"), {"prior": "uniform", "low": -1.0, "high": 1.0},
     ["'vol'", "'omega'", "[-1, 1] leaves the valid range [0, inf)"]),
    (("component", 4, "params", "alpha"), {"prior": "choice", "values": [[0.5], [1.5]]},
     ["'counts'", "'alpha'", "leaves the valid range"]),
    (("component", 1, "params", "ar"), {"prior": "stationary_ar", "order": 2, "radius": 1.5},
     ["'arma'", "'ar'", "radius must be in (0, 1)"]),
    (("component", 0, "params", "seasonality_period"), {"prior": "int_range", "low": 0, "high": 12},
     ["'s'", "'seasonality_period'", "[0, 12]", "leaves the valid range [1, "]),
    (("component", 0, "params", "seasonality_period"), {"prior": "uniform", "low": 2, "high": 12},
     ["'s'", "'seasonality_period'", "integer parameter"]),
    (("component", 0, "params", "noise"), {"prior": "choice", "values": ["normal", "cauchy"]},
     ["'s'", "'noise'", "unknown choice 'cauchy'"]),
    (("component", 0, "params", "noise"), {"prior": "choice", "values": ["normal", "t"], "weights": [1, 0]},
     ["'s'", "'noise'", "weights must be 2 positive numbers"]),
    (("component", 0, "params", "trend"), {"prior": "gauss", "mean": 0}, ["'s'", "'trend'", "unknown prior 'gauss'"]),
    (("component", 0, "injections", "anomalies", "anomaly_fraction"), {"prior": "uniform", "low": 0.5, "high": 2.0},
     ["'s'", "'anomaly_fraction'", "[0.5, 2]", "[0, 1]"]),
    (("component", 0, "injections", "anomalies", "probability"), 1.5, ["'s'", "probability must be"]),
    # injection settings go through the declared ranges and names of velmora.patterns
    (("component", 0, "injections", "anomalies", "anomaly_types"), ["bogus"], ["'s'", "unknown kind 'bogus'"]),
    (("component", 0, "injections", "anomalies", "anomaly_types"), None, ["'s'", "anomaly_types is needed"]),
    (("component", 7, "injections", "changepoints", "changepoint_type"), "bogus",
     ["'c'", "changepoint_type must be one of"]),
    (("component", 7, "injections", "changepoints", "changepoint_locations"), [0.5, 2.0],
     ["'c'", "changepoint_locations[1] must be in [0, 1]"]),
    (("component", 0, "injections", "anomalies", "spike_magnitude"), math.inf, ["'s'", "'spike_magnitude'", "finite"]),
    (("component", 0, "injections", "anomalies", "anomaly_fraction"), math.nan, ["'s'", "'anomaly_fraction'", "finite"]),
    # not truncated when drawn: a normal prior without bounds used to reach the engine with a negative fraction
    (("component", 0, "injections", "anomalies", "anomaly_fraction"), {"prior": "normal", "mean": 0.0, "std": 0.5},
     ["'s'", "'anomaly_fraction'", "leaves the valid range [0, 1] (give low and high"]),
    (("component", 0, "injections", "spikes"), {}, ["'s'", "unknown injection 'spikes'"]),
    (("component", 2, "params", "garch"), {"prior": "garch", "persistence": [0.9, 1.1]},
     ["'vol'", "'garch'", "persistence must lie in (0, 1)"]),
    (("length",), {"prior": "int_range", "low": 0, "high": 10}, ["length", "[1, 2147483647]"]),
    (("component",), [], ["at least one [[component]]"]),
    (("colour",), "red", ["unknown recipe keys ['colour']"]),
], ids=lambda v: v if isinstance(v, str) else None)
def test_validation_names_component_parameter_and_range(path, value, parts):
    with pytest.raises(recipes.RecipeError) as info:
        recipes.load(edited(path, value))
    for part in parts:
        assert part in str(info.value), str(info.value)


@pytest.mark.parametrize("call, error, match", [
    (lambda r: recipes.generate(r, 2, n_workers=-1), ValueError, r"n_workers must be in \[0, 4096\], got -1"),
    (lambda r: recipes.generate(r, 2, length=1.5), TypeError, "length must be an int or"),
    (lambda r: recipes.load(5), TypeError, "recipe must be a path, a mapping or a Recipe, got int"),
])
def test_bad_generate_arguments_are_named(mix, call, error, match):
    # n_workers=-1 was an OverflowError in the pool; load(5) read file descriptor 5
    with pytest.raises(error, match=match):
        call(mix)


def test_injection_magnitudes_take_their_declared_sign():
    # A dip or level shift is added, so a drop needs a negative magnitude.
    r = recipes.load({"component": [{"name": "d", "kind": "random_walk", "params": {"volatility": 1e-9},
                                     "injections": {"anomalies": {"anomaly_types": ["dip"], "anomaly_fraction": 0.1,
                                                                  "dip_magnitude": {"prior": "uniform", "low": -9.0,
                                                                                    "high": -8.0}}}}]})
    b = recipes.generate(r, 2, length=50)
    for i in range(2):
        x = b.series(i)
        pos = b.batch.positions("anomaly", i)
        assert len(pos) > 0
        assert np.all(x[pos] - np.delete(x, pos).mean() < -7.0)


def test_generator_refusals_become_recipe_errors():
    # Both ends of every prior are tried through the front door before anything is generated.
    bad = copy.deepcopy(MIX)
    bad["component"][3]["params"]["means"] = [0.0, 1.0]
    with pytest.raises(recipes.RecipeError, match=r"component 'rs' \(regime_switching\).*refused together.*variances must"):
        recipes.load(bad)
    fbm = {"component": [{"name": "f", "kind": "fbm", "params": {"hurst": {"prior": "uniform", "low": 0.2,
                                                                           "high": 1.5}}}]}
    with pytest.raises(recipes.RecipeError, match=r"component 'f' \(fbm\), parameter 'hurst'.*\[0.2, 1.5\].*\(0, 1\)"):
        recipes.load(fbm)


# ------------------------------------------------------------- files

def test_toml_round_trip(mix, tmp_path):
    path = tmp_path / "r.toml"
    mix.save(path)
    again = recipes.load(path)
    assert again.to_dict() == mix.to_dict()
    assert recipes.loads(again.to_toml()).to_toml() == mix.to_toml()


@pytest.mark.parametrize("path", SHIPPED, ids=os.path.basename)
def test_shipped_recipes_run(path):
    r = recipes.load(path)
    assert r.description
    b = recipes.generate(r, 200, seed=1, n_workers=2)
    assert np.isfinite(b.values).mean() > 0.99
    assert len(set(b.component.tolist())) >= min(8, len(r.components))


def test_parquet_records_what_made_each_series(mix, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    pd = pytest.importorskip("pandas")
    out = tmp_path / "c.parquet"
    rows = _recipe_io.write_parquet(out, mix, 0, 150, seed=4, chunk_series=40)
    assert rows == 150
    assert recipes.read_recipe(out) == (mix, 4)
    b = recipes.generate(mix, 150, seed=4)
    table = pq.read_table(out)
    assert table.schema.field("component").type.value_type == "string"
    # The names are dictionary pages in the file itself; the values keep the corpus defaults.
    group = pq.ParquetFile(out).metadata.row_group(0)
    chunks = {group.column(k).path_in_schema: group.column(k) for k in range(group.num_columns)}
    for name in ("component", "kind", "param.noise"):
        assert "RLE_DICTIONARY" in chunks[name].encodings, name
    assert "BYTE_STREAM_SPLIT" in chunks["values.list.element"].encodings
    assert chunks["values.list.element"].compression == "SNAPPY"
    df = table.to_pandas()
    assert df["component"].astype(str).tolist() == [mix.component_names[c] for c in b.component]
    sel = df["component"] == "s"
    np.testing.assert_array_equal(df.loc[sel, "param.noise_level"].to_numpy(), b.params["noise_level"][sel.to_numpy()])
    assert df.loc[~sel, "param.noise_level"].isna().all()
    assert list(df.loc[sel, "param.noise"].astype(str)) == list(b.params["noise"][sel.to_numpy()])
    for i in (0, 77, 149):
        np.testing.assert_array_equal(df["values"][i], b.series(i))
    # DuckDB and polars read it without velmora.
    duckdb = pytest.importorskip("duckdb")
    counts = dict(duckdb.sql(f"select component, count(*) from '{out}' group by 1").fetchall())
    assert counts == {n: int((b.component == k).sum()) for k, n in enumerate(mix.component_names)
                      if (b.component == k).any()}
    pl = pytest.importorskip("polars")
    assert pl.read_parquet(out).filter(pl.col("component") == "arma")["param.ar"].list.len().max() <= 3
    # The file holds its recipe: it is made again from itself.
    again = tmp_path / "again.parquet"
    assert cli_main(["generate", "--recipe", str(out), "-n", "150", "-o", str(again)]) == 0
    assert_tables_equal(pq.read_table(again), table)
    del pd


def test_cli_shards_and_directory_equal_the_single_file(mix, tmp_path):
    pq = pytest.importorskip("pyarrow.parquet")
    import pyarrow as pa

    src = tmp_path / "mix.toml"
    mix.save(src)
    whole = tmp_path / "whole.parquet"
    assert cli_main(["generate", "--recipe", str(src), "-n", "90", "--length", "30:60", "--seed", "7",
                     "-o", str(whole), "-w", "2"]) == 0
    shard = tmp_path / "shard.parquet"
    assert cli_main(["generate", "--recipe", str(src), "-n", "90", "--length", "30:60", "--seed", "7",
                     "--start", "31", "--stop", "70", "-o", str(shard)]) == 0
    t = pq.read_table(whole)
    shard_rows = pq.read_table(shard)
    np.testing.assert_array_equal(shard_rows["series"].to_numpy(), np.arange(31, 70))
    assert_tables_equal(shard_rows, t.slice(31, 39), same_range=False)
    d = str(tmp_path / "ds") + "/"
    assert cli_main(["generate", "--recipe", str(src), "-n", "90", "--length", "30:60", "--seed", "7",
                     "-o", d, "-w", "2"]) == 0
    parts = sorted(os.listdir(d))
    assert len(parts) == 2
    joined = pa.concat_tables([pq.read_table(os.path.join(d, p)) for p in parts])
    assert_tables_equal(joined, t)


@pytest.mark.parametrize("argv, message", [
    (["-n", "5", "--length", "0:4"], "--length must be"),
    (["-n", "5", "--start", "4", "--stop", "2"], "start 4 is after stop 2"),
    (["--length", "8"], "needs -n"),
    (["-n", "5", "-p", "trend=0.1"], "drop --param"),
])
def test_cli_rejects_bad_ranges(mix, tmp_path, capsys, argv, message):
    src = tmp_path / "mix.toml"
    mix.save(src)
    assert cli_main(["generate", "--recipe", str(src), "-o", str(tmp_path / "x.parquet"), *argv]) == 2
    assert message in capsys.readouterr().err


def test_dask_tasks_write_the_local_run(mix, tmp_path):
    """One task per range of ids on worker processes; the part files hold the local run, bit for bit."""
    distributed = pytest.importorskip("dask.distributed")
    pq = pytest.importorskip("pyarrow.parquet")
    import pyarrow as pa

    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None)
    try:
        with distributed.Client(cluster) as client:
            assert os.getpid() not in set(client.run(os.getpid).values())
            paths = recipes.dask_dataset(tmp_path / "ds", mix, 130, seed=21, length=(10, 50),
                                         series_per_task=40, client=client)
    finally:
        cluster.close()
    assert [os.path.basename(p) for p in paths] == [_recipe_io.PART_NAME.format(start=a, stop=min(a + 40, 130))
                                                    for a in range(0, 130, 40)]
    local = tmp_path / "local.parquet"
    _recipe_io.write_parquet(local, mix, 0, 130, seed=21, length=(10, 50))
    assert_tables_equal(pa.concat_tables([pq.read_table(p) for p in paths]), pq.read_table(local))
