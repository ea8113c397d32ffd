"""Hostile-argument fuzzing of every function of the extension.

Each call runs in a persistent child interpreter (tests/_fuzzkit.py), so a
crash shows up as a failing test with the call that reproduces it. Every
call must return a well-formed result or raise TypeError, OverflowError,
ValueError, MemoryError or InternalAbort.

VELMORA_FUZZ_EXAMPLES sets the random cases per function (CI: a small
budget); VELMORA_FUZZ_RANDOM=1 draws fresh cases on every run instead of the
fixed CI sequence (scripts/fuzz_long.sh does both); VELMORA_FUZZ_SHRINK=1
shrinks a failing case to a smaller one.
"""

import os

import pytest
from hypothesis import HealthCheck, Phase, given, settings
from hypothesis import strategies as st

import _fuzzkit as fk

FUNCTIONS = fk.functions()
IDS = [f.qualname for f in FUNCTIONS]
EXAMPLES = int(os.environ.get("VELMORA_FUZZ_EXAMPLES", "25" if fk.UNDER_ASAN else "60"))
REPORT = os.environ.get("VELMORA_FUZZ_REPORT")


@pytest.fixture(scope="module")
def worker():
    w = fk.Worker()
    yield w
    w.close()


def record(fn, count):
    if REPORT:
        with open(REPORT, "a") as f:
            f.write(f"{fn.qualname}\t{count}\n")


def test_all_functions_are_enumerated():
    # Registration is table driven; an empty submodule here means a lost table.
    names = {f.qualname for f in FUNCTIONS}
    assert "statistical.random_walk" in names and "batch.generate_multi_batch" in names
    assert len(names) == len(FUNCTIONS)


def test_every_parameter_has_a_kind():
    unknown = []
    for fn in FUNCTIONS:
        for p in fn.params:
            try:
                fk.hostile(fk.kind_of(fn, p))
            except fk.UnknownParameter as e:
                unknown.append(str(e))
    assert not unknown, "\n".join(unknown)


def binding_cases(fn):
    base = fk.baseline(fn)
    yield fk.call_expr(fn, base)
    yield fk.call_expr(fn, base, as_keywords=True)
    yield f"{fn.qualname}()"
    yield f"{fn.qualname}({', '.join(list(base.values()) + ['1'])})"
    yield f"{fn.qualname}({', '.join(base.values())}, bogus=1)"
    first = fn.params[0]
    yield f"{fn.qualname}({', '.join(base.values())}, {first}={base[first]})"


def sweep_cases(fn):
    """The baseline call with one parameter at a time replaced by each hostile value."""
    yield from binding_cases(fn)
    base = fk.baseline(fn)
    for p in fn.params:
        for value in fk.hostile(fk.kind_of(fn, p)):
            if (fn.qualname, p, value) in fk.LONG_WORK:
                continue
            yield fk.call_expr(fn, {**base, p: value})


@pytest.mark.parametrize("fn", FUNCTIONS, ids=IDS)
def test_hostile_arguments(worker, fn):
    failures, count = [], 0
    for expr in sweep_cases(fn):
        status, detail = worker.run(expr)
        count += 1
        if status not in ("ok", "raised"):
            failures.append(fk.describe(expr, status, detail))
    record(fn, count)
    assert not failures, f"{len(failures)} of {count} calls failed:\n" + "\n".join(failures)


# ------------------------------------------------------- random mixes

def _f(x):
    return repr(float(x))


floats_any = st.one_of(st.floats(-10, 10), st.floats(), st.sampled_from([0.0, 1.0, 0.5, 1e-9]))
small_floats = st.one_of(st.floats(-5, 5), st.sampled_from(["nan", "inf", "-inf", "0.0"]))


def farr(min_size=0, max_size=40, elements=None):
    elements = floats_any if elements is None else elements
    return st.lists(elements, min_size=min_size, max_size=max_size).map(
        lambda xs: f"np.array([{', '.join(_f(x) for x in xs)}], dtype=np.float64)")


def int_arr(dtype, lo, hi, max_size=8):
    return st.lists(st.integers(lo, hi), max_size=max_size).map(
        lambda xs: f"np.array({xs!r}, dtype=np.{dtype})")


def nested_floats(depth):
    if depth == 0:
        return floats_any.map(_f)
    return st.lists(nested_floats(depth - 1), max_size=6).map(lambda xs: f"[{', '.join(xs)}]")


PI_VALUES = {
    "changepoints": st.booleans().map(repr),
    "num_changepoints": st.integers(-2, 8).map(repr),
    "changepoint_type": st.sampled_from(["'level'", "'trend'", "'variance'", "'mixed'", "'x'"]),
    "anomalies": st.booleans().map(repr),
    "anomaly_types": st.lists(st.sampled_from(["'spike'", "'dip'", "'level_shift'", "'x'"]),
                              max_size=4).map(lambda xs: f"[{', '.join(xs)}]"),
    "anomaly_fraction": small_floats.map(str),
    "spike_magnitude": small_floats.map(str),
    "dip_magnitude": small_floats.map(str),
    "level_shift_magnitude": small_floats.map(str),
    "level_shift_duration": st.integers(-2, 30).map(repr),
    "missing_data": st.booleans().map(repr),
    "missing_pattern": st.sampled_from(["'random'", "'block'", "'seasonal'", "'x'"]),
    "missing_rate": small_floats.map(str),
    "missing_block_size": st.integers(-1, 20).map(repr),
    "missing_seasonal_period": st.integers(-1, 20).map(repr),
}

pi_config = st.dictionaries(st.sampled_from(sorted(PI_VALUES)), st.just(None), max_size=10).flatmap(
    lambda keys: st.fixed_dictionaries({k: PI_VALUES[k] for k in keys})).map(
    lambda d: "{" + ", ".join(f"{k!r}: {v}" for k, v in d.items()) + "}")

gen_types = st.one_of(st.integers(-1, 32), st.integers(-2**31, 2**31 - 1))
lengths_i32 = int_arr("int32", -1, 300)


@st.composite
def batch_spec(draw):
    n = draw(st.integers(0, 5))
    return ("{'gen_type': %s, 'scalar_params': %s, 'array_params': %s, 'lengths': %s, "
            "'gen_seeds': %s, 'pi_seeds': %s, 'pi_config': %s}" % (
                draw(gen_types), draw(farr(0, 26, small_floats.map(float))),
                draw(st.lists(farr(0, 12, small_floats.map(float)), max_size=6).map(
                    lambda xs: f"[{', '.join(xs)}]")),
                f"np.array({draw(st.lists(st.integers(0, 200), min_size=n, max_size=n))!r}, "
                "dtype=np.int32)",
                f"np.arange({draw(st.integers(0, n + 1))}, dtype=np.uint64)",
                f"np.arange({draw(st.integers(0, 3 * n + 1))}, dtype=np.uint64)",
                draw(pi_config)))


VALID = {
    # Cubic-cost methods (fbm and GP kernel 4 by Cholesky or eigen) make long series slow.
    "length": st.one_of(st.integers(0, 300), st.sampled_from([1, 2, 3, 400])).map(repr),
    "i32": st.one_of(st.integers(-3, 40), st.sampled_from([2**31 - 1, -2**31])).map(repr),
    "i32work": st.integers(-3, 60).map(repr),
    "u64": st.integers(0, 2**64 - 1).map(repr),
    "u64work": st.integers(0, 6).map(repr),
    "workers": st.integers(0, 4).map(repr),
    "f64": floats_any.map(_f),
    "f64opt": st.one_of(st.none().map(repr), floats_any.map(_f)),
    "bool": st.booleans().map(repr),
    "farr": farr(),
    "farr_mut": farr(0, 200),
    "i32arr": lengths_i32,
    "i64arr": st.lists(st.integers(-2, 120), max_size=6).map(
        lambda xs: f"np.array({sorted(xs)!r}, dtype=np.int64)"),
    "u64arr": st.integers(0, 30).map(lambda n: f"np.arange({n}, dtype=np.uint64)"),
    "str": st.sampled_from(["'level'", "'trend'", "'variance'", "'mixed'", "'random'", "'block'",
                            "'seasonal'", "'x'"]),
    "strseq": PI_VALUES["anomaly_types"],
    "farrlist": st.lists(farr(0, 12), max_size=6).map(lambda xs: f"[{', '.join(xs)}]"),
    "farrseq": st.lists(farr(0, 30, small_floats.map(float)), max_size=6).map(
        lambda xs: f"[{', '.join(xs)}]"),
    "fseqseq": nested_floats(2),
    "fseqseqseq": nested_floats(3),
    "u64seq": st.lists(st.integers(0, 300), max_size=6).map(repr),
    "u64seqseq": st.lists(st.lists(st.integers(0, 2**64 - 1), max_size=4), max_size=4).map(repr),
    "piconfig": pi_config,
    "specs": st.lists(batch_spec(), max_size=3).map(lambda xs: f"[{', '.join(xs)}]"),
    "gen_type": gen_types.map(repr),
    "i64opt": st.one_of(st.none(), st.integers(-3, 50)).map(repr),
    "u64opt": st.one_of(st.none(), st.integers(0, 50)).map(repr),
}


work_floats = st.one_of(st.floats(0.001, 10.0).map(_f),
                        st.sampled_from(["-1.0", "nan", "inf", "-inf"]))


def arg_strategy(fn, p, kind):
    if f"{fn.qualname}.{p}" in fk.WORK_FLOATS:
        hostile = [v for v in fk.hostile(kind) if (fn.qualname, p, v) not in fk.LONG_WORK
                   and v not in ("5e-324", "-0.0")]
        return st.one_of(work_floats, st.sampled_from(hostile))
    return st.one_of(VALID[kind], VALID[kind], VALID[kind], VALID[kind],
                     st.sampled_from(fk.hostile(kind)))


# The failure message already holds the whole reproducing call; shrinking a
# case that hangs would cost a worker timeout per step, so it is opt-in.
PHASES = [Phase.explicit, Phase.generate] + (
    [Phase.shrink] if os.environ.get("VELMORA_FUZZ_SHRINK") == "1" else [])
FUZZ_SETTINGS = settings(
    max_examples=EXAMPLES, deadline=None, database=None, phases=PHASES,
    derandomize=os.environ.get("VELMORA_FUZZ_RANDOM") != "1",
    suppress_health_check=list(HealthCheck), print_blob=True)


@pytest.mark.parametrize("fn", FUNCTIONS, ids=IDS)
def test_random_argument_mixes(worker, fn):
    base = fk.baseline(fn)
    count = 0

    @FUZZ_SETTINGS
    @given(st.data())
    def run(data):
        nonlocal count
        args = {}
        for p in fn.params:
            kind = fk.kind_of(fn, p)
            # Keep some arguments at the baseline so deeper checks are reached.
            if data.draw(st.integers(0, 3), label=f"keep {p}") == 0:
                args[p] = base[p]
            else:
                args[p] = data.draw(arg_strategy(fn, p, kind), label=p)
        expr = fk.call_expr(fn, args)
        count += 1
        status, detail = worker.run(expr)
        assert status in ("ok", "raised"), fk.describe(expr, status, detail)

    run()
    record(fn, count)
