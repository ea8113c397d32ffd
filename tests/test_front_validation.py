"""The keyword front door refuses every bad value itself: a ValueError or
TypeError naming the parameter and its valid range, raised before any native
call, never velmora.InternalAbort, OverflowError or a silent NaN series; and
the loops an argument sets are bounded by declared limits."""

import ast
import math
import subprocess
import sys
import warnings

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import _fuzzkit as fk
from velmora import _simkit, constraints, sim

FUNCTIONS = sorted(n for n in sim.__all__ if n not in ("panel", "Panel", "to_series", "knn", "EventCapWarning"))


@pytest.fixture(scope="module")
def worker():
    w = fk.Worker(timeout=20.0, child=fk.FRONT_CHILD)
    yield w
    w.close()


@pytest.mark.parametrize("name", FUNCTIONS)
def test_hostile_values_get_a_clean_answer(worker, name):
    """Every hostile value, and both sides of every declared bound: a finite series or a clean error."""
    failures = []
    for call, param, expect in fk.front_cases(name):
        status, detail = worker.run(call)
        if status == "raised" and detail.startswith("MemoryError") and "2**31" not in call:
            failures.append(f"{call} -> {detail}")
        elif status not in ("ok", "raised"):
            failures.append(f"{call} -> {status}: {detail}")
        elif expect == "refused" and not (status == "raised" and param in detail):
            failures.append(f"{call} -> expected a ValueError naming {param}, got {status}: {detail}")
    assert not failures, "\n".join(failures)


# The reproducers of the reports, each now a clean error naming the parameter (with its range) or a result.
REFUSED = [
    (lambda: sim.noise(10, law="t", param=2.0), ValueError, 'param must be > 2 when noise is "t", got 2.0'),
    (lambda: sim.random_walk(10, noise="t", noise_param=1.5), ValueError,
     'noise_param must be > 2 when noise is "t", got 1.5'),
    (lambda: sim.tsi(16, seasonal_periods=[]), ValueError, r"seasonal_periods must be a sequence of at least 1 "),
    (lambda: sim.garch(10, omega=float("nan")), ValueError, "omega must be finite, got nan"),
    (lambda: sim.seasonal(10, trend=float("nan")), ValueError, "trend must be finite, got nan"),
    (lambda: sim.noise(10, law="t", param=float("inf")), ValueError, "param must be finite, got inf"),
    (lambda: sim.garch(10, arch=[0.1, float("inf")]), ValueError, "each value of arch must be finite, got inf"),
    (lambda: sim.random_walk(10, seed=-1), ValueError, r"seed must be in \[0, 2\*\*64 - 1\], got -1"),
    (lambda: sim.random_walk(2**31), ValueError, r"length must be in \[1, 2\*\*31 - 1\], got 2147483648"),
    (lambda: sim.panel("garch", 2, 10, n_workers=-1), ValueError, r"n_workers must be in \[0, 4096\], got -1"),
    (lambda: sim.panel("garch", 2, 10, seed=-1), ValueError, r"seed must be in \[0, 2\*\*64 - 1\]"),
    (lambda: sim.panel("garch", -1, 10), ValueError, r"n_series must be in \[0, 2\*\*31 - 1\], got -1"),
    (lambda: sim.panel("garch", 2, 2**31), ValueError, r"length must be in \[0, 2\*\*31 - 1\]"),
    (lambda: sim.panel("garch", 2, lengths=[5, -1]), ValueError, r"each value of lengths must be in \[0, "),
    (lambda: sim.panel("tsi", 2, 10, params={"seasonal_periods": []}), ValueError, "seasonal_periods must be"),
    (lambda: sim.panel("garch", 2, 10, params={"omega": float("nan")}), ValueError, "omega must be finite"),
    (lambda: sim.tsi(16, seasonal_count_max=2**31 - 1), ValueError, r"seasonal_count_max must be in \[0, 64\]"),
    (lambda: sim.tsi(16, seasonal_count_min=2**31 - 1), ValueError, r"seasonal_count_min must be in \[0, 64\]"),
    (lambda: sim.tsi(16, knots_max=2**31 - 1), ValueError, r"knots_max must be in \[0, 1000\]"),
    (lambda: sim.jump_diffusion(50, lambda_jump=1e18), ValueError, r"lambda_jump must be <= 10000 / dt"),
    (lambda: sim.jump_diffusion(50, dt=2**31 - 1), ValueError, r"lambda_jump must be <= 10000 / dt"),
    (lambda: sim.cyclic(50, num_cycles=2**31 - 1), ValueError, r"num_cycles must be in \[0, 1000\]"),
    (lambda: sim.hawkes_process(50, max_events=2**31 - 1), ValueError, r"max_events must be in \[0, 10\*\*7\]"),
    (lambda: sim.chaotic_system(50, dt=1e-9), ValueError, r"dt must be in \[1e-05, 1\]"),
    (lambda: sim.chaotic_system(50, mg_tau=2**31 - 1), ValueError, r"mg_tau must be in \[0, 1000000\]"),
    (lambda: sim.sarima(50, burn_in=2**31 - 1), ValueError, r"burn_in must be in \[0, 10\*\*7\]"),
    (lambda: sim.bounded_process(50, lower=5.0, upper=1.0), ValueError, r"lower must be < upper \(upper = 1.0\)"),
    (lambda: sim.ets(10, seasonal_period=2**31), ValueError, r"seasonal_period must be in \[1, 2\*\*31 - 1\]"),
    (lambda: sim.chaotic_system(200, sigma=1e18), ValueError, "chaotic_system overflowed"),
    (lambda: sim.garch(10, arch=[1e18]), ValueError, "garch overflowed"),
    # its gaps are NaN on purpose; an infinity is still an overflow
    (lambda: sim.iot_sensor(50, trend=1e308), ValueError, "iot_sensor overflowed"),
    # values valid one by one whose combination a native check still stops
    (lambda: sim.daily_active_users(2000, growth_rate=5.0, step_hours=240.0), ValueError,
     "daily_active_users cannot make a series from these arguments: invalid normal params"),
    (lambda: sim.bounded_process(100, kappa=1e-300), ValueError, "bounded_process cannot make a series"),
    (lambda: sim.panel("bounded_process", 2, 100, params={"kappa": 1e-300}), ValueError,
     "bounded_process cannot make a series"),
    (lambda: sim.daily_active_users(10, event_impact_min=2.0, event_impact_max=1.5), ValueError,
     r"event_impact_max must be > event_impact_min \(event_impact_min = 2.0\), got 1.5"),
    (lambda: sim.random_walk(10, length=5), TypeError, "multiple values"),
    (lambda: sim.random_walk(1.5), TypeError, "length must be an integer, got float"),
    (lambda: sim.noise(10, param="5"), TypeError, "param must be a real number, got str"),
    # the native search reads k and n_workers as unsigned (OverflowError there)
    (lambda: sim.knn([np.ones(4)], [np.ones(4)], k=-1), ValueError, r"k must be in \[1, 2\*\*64 - 1\], got -1"),
    (lambda: sim.knn([np.ones(4)], [np.ones(4)], k=0), ValueError, r"k must be in \[1, "),
    (lambda: sim.knn([np.ones(4)], [np.ones(4)], n_workers=-1), ValueError, r"n_workers must be in \[0, 4096\]"),
    (lambda: sim.knn([np.ones(4)], [np.ones(4)], k=1.0), TypeError, "k must be an int, got float"),
    (lambda: sim.panel("garch", 2, 10, params=[0.1]), TypeError, "params must be a mapping of garch's keyword"),
]


@pytest.mark.parametrize(("call", "error", "message"), REFUSED)
def test_reproducers_are_clean_errors(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_iot_sensor_gaps_stay_nan_under_the_overflow_guard():
    x = sim.iot_sensor(400, seed=3)
    assert np.isnan(x).any() and not np.isinf(x).any()


NOISY = [n for n in FUNCTIONS if n != "noise" and "noise_param" in sim.__dict__[n].__code__.co_varnames]


@pytest.mark.parametrize("name", NOISY)
@pytest.mark.parametrize(("law", "default"), [("t", 5.0), ("skew-normal", 4.0)])
def test_a_law_without_its_parameter_uses_its_documented_default(name, law, default):
    got = getattr(sim, name)(64, noise=law, seed=3)
    assert np.array_equal(got, getattr(sim, name)(64, noise=law, noise_param=default, seed=3))
    assert f"{default:g} degrees" in sim.__dict__[name].__doc__ or "alpha = 4" in sim.__dict__[name].__doc__


def test_normal_noise_keeps_its_bits_and_explicit_values_reach_the_native_call_unchanged():
    assert np.array_equal(sim.random_walk(64, seed=1), sim.random_walk(64, noise_param=0.0, seed=1))
    assert np.array_equal(sim.noise(64, law="t", seed=2), sim.noise(64, law="t", param=5.0, seed=2))
    assert np.array_equal(sim.noise(64, law="laplace", param=123.0, seed=2), sim.noise(64, law="laplace", seed=2))
    p = sim.panel("random_walk", 3, 40, params={"noise": "t"}, seed=4)
    assert np.array_equal(p[1], sim.random_walk(40, noise="t", noise_param=5.0, seed=5))


def test_work_limits_are_reachable():
    """The largest value a limit allows still finishes (the limits are for typos, not for real use)."""
    assert sim.tsi(16, seasonal_count_min=64, seasonal_count_max=64).size == 16
    assert sim.cyclic(16, num_cycles=1000).size == 16
    assert sim.jump_diffusion(16, lambda_jump=10000 / 0.004).size == 16
    assert sim.tcm(16, min_nodes=64, max_nodes=64, min_lag=100, max_lag=100).size == 16


def test_hawkes_warns_when_max_events_cut_the_series_short():
    with pytest.warns(sim.EventCapWarning, match="max_events = 50"):
        x = sim.hawkes_process(2000, max_events=50, seed=1)
    assert x.sum() == 50 and x[-100:].sum() == 0
    with pytest.warns(sim.EventCapWarning):
        sim.hawkes_process(2000, max_events=50, output="indicator", seed=1)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert sim.hawkes_process(200, seed=1).sum() < 10_000
    assert issubclass(sim.EventCapWarning, RuntimeWarning)


def test_messages_come_from_one_writer():
    for rule, value, text in [
        (constraints.Interval(0, 1, lo_open=True), 0.0, "x must be in (0, 1], got 0.0"),
        (constraints.Interval(2, None, lo_open=True), float("nan"), "x must be > 2, got nan"),
        (constraints.Finite(), float("-inf"), "x must be finite, got -inf"),
        (constraints.OneOf(("a", "b")), "c", "x must be one of 'a', 'b', got 'c'"),
        (constraints.MinSize(2), [1.0], "x must be a sequence of at least 2 values, got '1 values'"),
        (constraints.Relation("x", "<", "y"), 3.0, "x must be < y (y = 1.0), got 3.0"),
        (constraints.When("law", ("t",), (constraints.Interval(2, None, lo_open=True),)), 1.0,
         "x must be > 2 when law is 't', got 1.0"),
    ]:
        with pytest.raises(ValueError) as err:
            rule.check(value, "x", {"y": 1.0, "law": "t"})
        assert str(err.value) == text


@pytest.mark.parametrize("rule, args, text", [
    # a relation or size that cannot be evaluated used to pass silently
    (constraints.Relation("x", "<=", "10 / dt"), {"dt": 0.0},
     "x must be <= 10 / dt, got 3.0 (10 / dt cannot be evaluated: division by zero (dt = 0.0))"),
    (constraints.Relation("x", "<", "y"), {}, "x must be < y, got 3.0 (y cannot be evaluated: y is not given)"),
    (constraints.Relation("x", "<", "y"), {"y": "a"},
     "x must be < y, got 3.0 (y cannot be evaluated: y is not a number, got 'a')"),
    (constraints.SizeMatches("len(means) ** 2"), {"means": 2.0},
     "the size len(means) ** 2 cannot be evaluated: means is not a sequence, got 2.0"),
], ids=["division-by-zero", "missing", "not-a-number", "size-of-a-number"])
def test_a_declared_expression_that_cannot_be_evaluated_is_an_error(rule, args, text):
    with pytest.raises(ValueError) as err:
        rule.check(3.0 if isinstance(rule, constraints.Relation) else [1.0], "x", args)
    assert str(err.value) == text


@pytest.mark.parametrize("text", ["__import__('os')", "len(x", "x + 1", "x ** y", "(x)", ""])
def test_declared_expressions_are_parsed_not_run(text):
    with pytest.raises(ValueError, match="cannot read the expression"):
        constraints.SizeMatches(text)


def test_lookup_by_front_door_names():
    assert constraints.bounds("garch", "omega") == constraints.Interval(0, None)
    assert constraints.bounds("tsi", "seasonal_count_max") == constraints.Interval(0, 64)
    assert constraints.bounds("random_walk", "drift") is None
    assert constraints.Finite() in constraints.constraints_of("random_walk", "drift")
    assert constraints.OneOf(("normal", "t", "laplace", "uniform", "skew-normal")) in \
        constraints.constraints_of("garch", "noise")
    assert constraints.bounds("mar", "length") == constraints.Interval(0, 2**31 - 1)
    assert constraints.bounds("garch", "length") == constraints.Interval(1, 2**31 - 1)
    with pytest.raises(KeyError):
        constraints.constraints_of("garch", "alpha_arr")  # native names are not front-door names
    assert not math.isinf(constraints.bounds("chaotic_system", "dt").lo)


def test_sim_and_simkit_import_without_a_cycle():
    code = ("import sys; import velmora._simkit as k; assert 'velmora.sim' not in sys.modules; "
            "assert not k._BUILDERS; from velmora import sim; assert set(k._BUILDERS) == set(sim._BUILDERS)")
    subprocess.run([sys.executable, "-c", code], check=True)
    tree = ast.parse(open(_simkit.__file__).read())
    imported = {a.name for node in ast.walk(tree) if isinstance(node, ast.ImportFrom | ast.Import) for a in node.names}
    imported |= {node.module for node in ast.walk(tree) if isinstance(node, ast.ImportFrom)}
    assert "sim" not in imported and "velmora.sim" not in imported


bound = st.one_of(st.none(), st.floats(-1e6, 1e6, allow_nan=False))
value = st.floats(allow_nan=True, allow_infinity=True, width=64)


@given(lo=bound, hi=bound, lo_open=st.booleans(), hi_open=st.booleans(), values=st.lists(value, max_size=6))
@settings(max_examples=300, deadline=None)
def test_an_array_passes_an_interval_exactly_when_each_value_does(lo, hi, lo_open, hi_open, values):
    rule = constraints.Interval(lo, hi, lo_open, hi_open)
    inside = [rule.contains(v) for v in values]
    for v, ok in zip(values, inside):
        assert ok == (not math.isnan(v) and (lo is None or (v > lo if lo_open else v >= lo))
                      and (hi is None or (v < hi if hi_open else v <= hi)))
    if all(inside):
        rule.check(np.array(values, dtype=np.float64), "x")
    else:
        with pytest.raises(ValueError, match=r"^each value of x must be "):
            rule.check(np.array(values, dtype=np.float64), "x")
