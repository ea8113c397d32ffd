"""Recipe priors read the declaration and draw exactly: declared ranges (open ends and the rules of a named
choice included) decide what a prior may cover, truncated normals stay exact far in their tails, tiny
concentrations stay one-hot, sums never overflow, and matrices are what they are declared to be."""

import math
import warnings

import numpy as np
import pytest
from hypothesis import given, settings, strategies as st
from scipy import special, stats

from velmora import _recipe_core as rc, _recipe_draw as rd, constraints, recipes, sim

KEY = rd.keys(1, "x", np.arange(20_000, dtype=np.uint64))


def one(kind, params=None, injections=None, **component):
    c = {"name": "c", "kind": kind, "params": params or {}, **component}
    if injections:
        c["injections"] = injections
    return {"component": [c]}


def structured(kind, prior, key=KEY, name="p"):
    c = recipes.Component("x", kind, 1.0, {})
    return rc._draw_structured(c, name, recipes.Prior(prior["prior"], {k: v for k, v in prior.items()
                                                                        if k != "prior"}), key)[name].data


# ------------------------------------------------------------- reproducers

LOADS = [
    # ranges came from prose: "<= 0 gives zeros" made [-inf, 0], and Student's t's "> 2" held for every law
    one("poisson_process", {"lambda_rate": {"prior": "uniform", "low": 0.5, "high": 3.0}}),
    one("random_walk", {"noise": "skew-normal", "noise_param": {"prior": "uniform", "low": -4.0, "high": 4.0}}),
    one("garch", {"noise": {"prior": "choice", "values": ["normal", "laplace"]},
                  "noise_param": {"prior": "uniform", "low": -4.0, "high": 4.0}}),
    # truncation at an open end
    one("ornstein_uhlenbeck", {"dt": {"prior": "normal", "mean": 0.01, "std": 0.001}}),
    one("garch", {"omega": {"prior": "log_normal", "mean": -800.0, "std": 1.0}}),
    # two weights near the largest double
    {"component": [{"name": "a", "kind": "random_walk", "weight": 1e308},
                   {"name": "b", "kind": "random_walk", "weight": 1e308}]},
]


@pytest.mark.parametrize("recipe", LOADS, ids=["poisson", "skew-normal", "laws-without-t", "open-end",
                                               "log-normal-underflow", "huge-weights"])
def test_valid_recipes_load_and_draw_inside_their_ranges(recipe):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        r = recipes.load(recipe)
        b = recipes.generate(r, 300, seed=3, length=40)
    for c in r.components:
        fp = recipes.kind_params(c.kind)
        for name, prior in c.params.items():
            if not prior.fixed and fp[name].type == "float":
                col = b.params[name][b.component == r.components.index(c)]
                rng = fp[name].range(rc._chosen(c, fp[name]))
                assert all(rng.contains(x) and math.isfinite(x) for x in col.tolist()), (name, col.min(), col.max())


def test_huge_weights_split_evenly():
    r = recipes.load(LOADS[-1])
    counts = np.bincount(recipes.generate(r, 4000, length=3).component, minlength=2)
    assert abs(counts[0] - counts[1]) < 300  # was 0 / 4000: the cumulative sum overflowed


REFUSED = [
    (one("random_walk", {"noise": {"prior": "choice", "values": ["normal", "t"]},
                         "noise_param": {"prior": "uniform", "low": -4.0, "high": 4.0}}),
     ["'noise_param'", "[-4, 4] leaves the valid range (2, inf)"]),
    (one("random_walk", injections={"anomalies": {"anomaly_types": ["spike"], "anomaly_fraction": {
        "prior": "choice", "values": [0.02, math.nan]}}}), ["'anomaly_fraction'", "values[1] must be a number, got nan"]),
    (one("random_walk", injections={"anomalies": {"anomaly_types": ["spike"], "anomaly_fraction": {
        "prior": "choice", "values": [math.nan, 0.02]}}}), ["'anomaly_fraction'", "values[0] must be a number, got nan"]),
    (one("random_walk", {"drift": {"prior": "choice", "values": [0.0, math.nan]}}), ["'drift'", "values[1]"]),
    (one("inar", {"alpha": {"prior": "choice", "values": [[0.5], [0.2, math.nan]]}}),
     ["'alpha'", "(value nan) leaves the valid range [0, 1]"]),
    (one("ornstein_uhlenbeck", {"dt": {"prior": "normal", "mean": 1.0, "std": 1.0, "high": 0.0}}),
     ["'dt'", "is empty inside the valid range (0, inf)"]),
    # matrices are what they are declared to be
    (one("regime_switching", {"transition": {"prior": "lkj", "k": 2, "eta": 1e-3}}),
     ["'transition'", "'lkj' prior draws correlation matrices"]),
    (one("regime_switching", {"means": {"prior": "markov", "k": 1}}), ["'means'", "'markov' prior draws transition"]),
    (one("regime_switching", {"transition": {"prior": "dirichlet", "k": 4}}),
     ["'transition'", "row 0 of transition must be a probability law"]),
    (one("regime_switching", {"transition": {"prior": "markov", "k": 2, "alpha": 1e-301}}), ["alpha must be in [1e-300"]),
    (one("regime_switching", {"transition": {"prior": "markov", "k": 2, "alpha": math.inf}}), ["alpha must be in"]),
    # a size range the other parameters do not allow is named at load, not by a bare error while generating
    (one("regime_switching", {"ar": {"prior": "stationary_ar", "order": [1, 3]}}),
     ["component 'c' (regime_switching), parameter 'ar'", "ar must be a sequence of len(means) = 2 values"]),
]


@pytest.mark.parametrize("recipe, parts", REFUSED, ids=["t-range", "nan-last", "nan-first", "nan-param",
                                                        "nan-in-array-choice", "empty-truncation", "lkj-transition",
                                                        "markov-means", "dirichlet-transition", "tiny-alpha",
                                                        "infinite-alpha", "ar-order-range"])
def test_invalid_priors_are_refused_at_load(recipe, parts):
    with pytest.raises(recipes.RecipeError) as info:
        recipes.load(recipe)
    for part in parts:
        assert part in str(info.value), str(info.value)


@pytest.mark.parametrize("call, message", [
    (lambda: sim.regime_switching(200, transition=[[1.5, -0.5], [-0.9, 1.9]]),
     r"row 0 of transition must be a probability law .*got \[1.5, -0.5\]"),
    (lambda: sim.regime_switching(200, transition=[[0.5, 0.6], [0.5, 0.5]]), r"row 0 of transition"),
    (lambda: sim.copula(50, correlation=[[1.0, 2.0], [2.0, 1.0]]), r"correlation matrix .*\(not positive definite\)"),
    (lambda: sim.copula(50, correlation=[[1.0, 0.5], [0.4, 1.0]]), r"\(not symmetric\)"),
    (lambda: sim.copula(50, correlation=[[2.0, 0.5], [0.5, 2.0]]), r"\(its diagonal is not 1\)"),
    (lambda: sim.regime_switching(200, transition=[[1.0, 0.0, 0.0]] * 3), r"transition must be a sequence of "
                                                                           r"len\(means\) \*\* 2 = 4 values"),
    (lambda: sim.mar(50, sigma_max=0.1), r"sigma_max must be >= sigma_min"),
    (lambda: sim.mar(50, weight_concentration=0.0), r"weight_concentration must be > 0"),
], ids=["negative-transition", "rows-not-summing-to-1", "correlation-not-pd", "correlation-asymmetric",
        "correlation-diagonal", "size-before-matrix", "mar-sigma-order", "mar-concentration"])
def test_front_door_checks_what_a_matrix_is(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_cli_checks_a_transition_matrix(capsys):
    from velmora.cli import main

    rc_ = main(["generate", "regime_switching", "--length", "20", "--param", "transition=[[1.5,-0.5],[-0.9,1.9]]",
                "-o", "-"])
    assert rc_ != 0 and "row 0 of" in capsys.readouterr().err


def test_truncated_normal_far_in_the_tail():
    x = recipes.draw_scalar(recipes.Prior("normal", {"mean": -10.0, "std": 1.0, "low": 0.0, "high": 1.0}), KEY)
    # the law is about Exponential(10) on [0, 1]: mean 0.0981, no mass on a bound (it was 0.0 every time)
    assert abs(x.mean() - 0.09807) < 0.003 and 0.0 < x.min() and x.max() < 1.0
    assert np.unique(x).size == x.size


@pytest.mark.parametrize("prior, k", [({"prior": "dirichlet", "k": 2, "alpha": 1e-3}, 2),
                                      ({"prior": "dirichlet", "k": 3, "alpha": 1e-300}, 3),
                                      ({"prior": "markov", "k": 2, "alpha": 1e-3}, 2)])
def test_tiny_concentrations_are_nearly_one_hot(prior, k):
    rows = structured("regime_switching", prior).values.reshape(-1, k)
    assert np.allclose(rows.sum(axis=1), 1.0) and (rows >= 0).all()
    assert (rows.max(axis=1) > 0.99).mean() > 0.99  # 25.7 % of rows were exactly [0.5, 0.5]
    assert not (rows == 1.0 / k).all(axis=1).any()


@pytest.mark.parametrize("eta", [1e-3, 0.1, 0.5])
def test_lkj_never_yields_nan(eta):
    r = rc._lkj(KEY[:2000], 8, eta).reshape(-1, 8, 8)
    assert np.isfinite(r).all() and np.allclose(np.diagonal(r, axis1=1, axis2=2), 1.0)
    assert np.abs(r).max() <= 1.0


def test_uniform_over_the_whole_double_range():
    x = recipes.draw_scalar(recipes.Prior("uniform", {"low": -1e308, "high": 1e308}), KEY)
    assert np.unique(x).size == x.size and abs((x / 1e308).mean()) < 0.02  # was 1e308 every time


def test_normal_near_the_largest_double_stays_finite():
    recipe = one("seasonal", {"base_level": {"prior": "normal", "mean": 1e308, "std": 1e308}})
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # there was a stray RuntimeWarning and an inf draw
        b = recipes.generate(recipes.load(recipe), 200, length=20)
    assert np.isfinite(b.params["base_level"]).all() and np.isfinite(b.values).all()


def test_a_refused_draw_names_component_and_series():
    # validation refuses this recipe; past it, generation names the component and the first series refused
    r = rc._parse(one("regime_switching", {"ar": {"prior": "stationary_ar", "order": [2, 3]}}))
    plan = rc._plan(r, 0, 10, 40, 30)
    first = 10 + int(np.flatnonzero(plan.params[0]["ar"].data.sizes != 2)[0])
    with pytest.raises(recipes.RecipeError, match=rf"component 'c' \(regime_switching\), series {first}: .*ar must"):
        rc._rows(r, plan)


@pytest.mark.parametrize("kind", sorted(constraints._entries()))
def test_the_typed_view_matches_the_generated_front_door(kind):
    """front_params is read from the declaration, not from sim.py: names, order and defaults agree."""
    import inspect

    sig = {n: p for n, p in inspect.signature(getattr(sim, kind)).parameters.items() if n not in ("length", "seed")}
    fp = constraints.front_params(kind)
    assert list(fp) == list(sig)
    for name, p in sig.items():
        assert fp[name].default == p.default and type(fp[name].default) is type(p.default), name
        assert fp[name].optional == ("None" in str(p.annotation)), name
        if fp[name].type in ("choice", "pool"):
            assert set(fp[name].choices) <= set(constraints.constraints_of(kind, name)[0].values)


# ------------------------------------------------------------- declared ranges, end by end

# Work limits whose end costs seconds of generation (1e5 integration steps per sample, 1e7 burn-in steps);
# test_front_validation tries both sides of every limit.
SLOW_ENDS = {("chaotic_system", "dt", 1e-5), ("sarima", "burn_in", 10_000_000), ("mar", "burn_in", 10_000_000)}


def _range_cases():
    out = []
    for kind in recipes.batch_kinds():
        for name, fp in constraints.front_params(kind).items():
            if fp.type not in ("float", "int"):
                continue
            for law, rng in [(None, fp.interval)] + [(w.values[-1], r) for w in fp.when for r in w.rules
                                                     if isinstance(r, constraints.Interval)]:
                if rng is None:
                    continue
                for end in (rng.lo, rng.hi):
                    if (end is not None and math.isfinite(end) and rng != constraints.INT32
                            and (kind, name, end) not in SLOW_ENDS):
                        out.append((kind, name, fp, law, end))
    return out


RANGE_CASES = _range_cases()


@pytest.mark.parametrize("kind, name, fp, law, end", RANGE_CASES,
                         ids=[f"{k}.{n}{'.' + str(law) if law else ''}={e}" for k, n, _, law, e in RANGE_CASES])
def test_a_prior_at_a_declared_end_loads_exactly_when_the_front_door_takes_it(kind, name, fp, law, end):
    value = int(end) if fp.type == "int" else float(end)
    fixed = {fp.when[0].param: law} if law is not None else {}
    prior = {"prior": "int_range" if fp.type == "int" else "uniform", "low": value, "high": value}
    assert _loads(one(kind, {**fixed, name: prior})) == _front_takes(kind, {**fixed, name: value})
    if fp.type == "float":
        # a normal prior centred on the end is truncated to the range, open or closed: its extreme draws lie
        # inside, and it loads exactly when the front door takes both
        normal = {"prior": "normal", "mean": value, "std": 1e-3 * max(1.0, abs(value))}
        rng = fp.range({fp.when[0].param: {law}} if law is not None else None)
        ends = rc._quantile(recipes.Prior("normal", normal), np.array([rd.U_MIN, rd.U_MAX]), rng).tolist()
        assert all(rng.contains(x) for x in ends) and ends[0] < ends[1]
        assert _loads(one(kind, {**fixed, name: normal})) == all(_front_takes(kind, {**fixed, name: x}) for x in ends)


def _front_takes(kind, args):
    try:
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore", sim.EventCapWarning)
            getattr(sim, kind)(64, seed=0, **args)
        return True
    except ValueError:
        return False


def _loads(recipe):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", sim.EventCapWarning)
            recipes.load(recipe)
        return True
    except recipes.RecipeError:
        return False


def test_every_kind_has_declared_ranges_to_test():
    assert len(RANGE_CASES) > 60
    assert {"poisson_process", "regime_switching", "mar", "tsi", "ornstein_uhlenbeck"} & {c[0] for c in RANGE_CASES}


# ------------------------------------------------------------- exactness

def _true_mean(a, b):
    """Mean of the standard normal restricted to [a, b], computed in log space (scipy)."""
    if a < 0 and b <= 0:
        return -_true_mean(-b, -a)
    la, lb = special.log_ndtr(-a), special.log_ndtr(-b)  # log P(Z > a), log P(Z > b)
    log_z = la + np.log1p(-np.exp(lb - la)) if a >= 0 else np.log(special.ndtr(b) - special.ndtr(a))
    pdf = lambda x: np.exp(-0.5 * x * x - 0.5 * np.log(2 * np.pi) - log_z) if np.isfinite(x) else 0.0  # noqa: E731
    return pdf(a) - pdf(b)


@settings(max_examples=60, deadline=None)
@given(a=st.floats(-60.0, 60.0), width=st.floats(1e-3, 50.0), seed=st.integers(0, 2**64 - 1))
def test_truncated_normal_stays_inside_and_has_the_true_mean(a, width, seed):
    b = a + width
    x = rd.truncated_normal(rd.keys(seed, "t", np.arange(4000, dtype=np.uint64)), 0, 0.0, 1.0, a, b)
    assert x.min() >= a and x.max() <= b
    tol = 6.0 * x.std() / math.sqrt(x.size) + 1e-9 * max(1.0, abs(a))
    assert abs(x.mean() - _true_mean(a, b)) <= tol


def _reference_quantile(u, a, b, rest=None):
    """The same inverse distribution function written with scipy's normal functions (``rest`` = 1 - u)."""
    rest = 1 - u if rest is None else rest
    if a >= 0:
        return -special.ndtri(rest * special.ndtr(-a) + u * special.ndtr(-b))
    if b <= 0:
        return -_reference_quantile(rest, -b, -a, u)
    mass = special.ndtr(b) - special.ndtr(a)
    p = special.ndtr(a) + u * mass
    return special.ndtri(p) if p <= 0.5 else -special.ndtri(special.ndtr(-b) + rest * mass)


@settings(max_examples=80, deadline=None)
@given(a=st.floats(-35.0, 35.0), width=st.floats(1e-2, 20.0), u=st.floats(1e-12, 1.0 - 1e-12))
def test_truncated_quantile_matches_scipy(a, width, u):
    mine = rd.standard_truncated(np.array([u]), a, a + width)[0]
    ref = _reference_quantile(u, a, a + width)
    assert abs(mine - ref) <= 1e-9 * max(1.0, abs(ref))


@pytest.mark.parametrize("kind, settings_", [
    ("uniform", {"low": -1.0, "high": 3.0}), ("log_uniform", {"low": 0.1, "high": 30.0}),
    ("int_range", {"low": -4, "high": 9}), ("normal", {"mean": 0.0, "std": 1.0, "low": -2.0, "high": 5.0}),
    ("log_normal", {"mean": 0.0, "std": 2.0, "high": 4.0}), ("normal", {"mean": -10.0, "std": 1.0, "low": 0.0}),
])
def test_the_extreme_uniforms_give_the_ends_of_every_draw(kind, settings_):
    # validation probes the front door at these ends, so they must bound what generation draws
    prior = recipes.Prior(kind, settings_)
    lo, hi = rc._quantile(prior, np.array([rd.U_MIN, rd.U_MAX]))
    x = recipes.draw_scalar(prior, KEY)
    assert lo <= x.min() and x.max() <= hi
    u = rd.uniform(KEY)
    assert np.all(np.diff(rc._quantile(prior, np.sort(u))) >= 0)


def test_exact_draws_are_the_same_in_any_chunking_and_worker_count():
    r = recipes.load({"component": [
        {"name": "a", "kind": "regime_switching", "weight": 1e308, "params": {
            "transition": {"prior": "markov", "k": 2, "alpha": 1e-3},
            "stationary_probs": {"prior": "dirichlet", "k": 2, "alpha": 1e-300},
            "noise_param": {"prior": "normal", "mean": -10.0, "std": 1.0, "low": 0.0, "high": 1.0}}},
        {"name": "b", "kind": "ornstein_uhlenbeck", "weight": 1e308, "params": {
            "dt": {"prior": "normal", "mean": 0.0, "std": 0.01}}}]})
    whole = recipes.generate(r, 120, seed=9, length=30, n_workers=2)
    parts = [recipes.generate(r, 40, seed=9, length=30, start=s, n_workers=1) for s in (0, 40, 80)]
    np.testing.assert_array_equal(whole.values, np.concatenate([p.values for p in parts]))
    for name in ("noise_param", "dt"):
        np.testing.assert_array_equal(whole.params[name], np.concatenate([p.params[name] for p in parts]))
    rows = whole.params["transition"]
    np.testing.assert_array_equal(rows.values, np.concatenate([p.params["transition"].values for p in parts]))
