"""Shared pieces of the hardening tests: the list of every function of the
extension (read from the module itself), the kind of each parameter, value
recipes per kind and a crash-isolating worker process.

A recipe is a Python expression (a string) evaluated in the worker, so a
failing case prints as a call that can be pasted into an interpreter.
"""

from __future__ import annotations

import inspect
import json
import os
import select
import signal
import subprocess
import sys
import tempfile
import types
from dataclasses import dataclass

import numpy as np

import velmora._lib as lib
from velmora import catalog

UNDER_ASAN = os.environ.get("VELMORA_ASAN") == "1"

# ------------------------------------------------------------ function list


@dataclass(frozen=True)
class Function:
    submodule: str
    name: str
    params: tuple[str, ...]
    defaults: dict

    @property
    def qualname(self) -> str:
        return f"{self.submodule}.{self.name}"


def functions() -> list[Function]:
    """Every function of every submodule, in registration order."""
    out = []
    for sub_name, sub in vars(lib).items():
        if not isinstance(sub, types.ModuleType):
            continue
        for name, fn in vars(sub).items():
            if not isinstance(fn, types.BuiltinFunctionType):
                continue
            sig = inspect.signature(fn)
            params = tuple(sig.parameters)
            defaults = {p.name: p.default for p in sig.parameters.values()
                        if p.default is not inspect.Parameter.empty}
            out.append(Function(sub_name, name, params, defaults))
    return out


# ---------------------------------------------------------- parameter kinds

# Fuzz kind of each catalogue parameter kind (the stub annotation tells a
# list apart from any sequence).
BY_CATALOG_KIND = {
    "int32": "i32", "uint64": "u64", "float": "f64", "float or None": "f64opt", "bool": "bool",
    "float64 array": "farr", "float64 array (changed in place)": "farr_mut", "int32 array": "i32arr",
    "int64 array": "i64arr", "uint64 array": "u64arr", "str": "str", "list of str": "strseq",
    "dict": "piconfig", "list of dict": "specs", "int64 or None": "i64opt", "uint64 or None": "u64opt",
    "list of lists of float": "fseqseq", "list of lists of lists of float": "fseqseqseq",
    "list of uint64": "u64seq", "list of lists of uint64": "u64seqseq",
}
BY_STUB = {"list[_F64]": "farrlist", "Sequence[_F64]": "farrseq"}

# What the catalogue does not say: parameters with recipes of their own, and
# counts whose size is the amount of work asked for.
BY_NAME = {
    "length": "length", "gen_type": "gen_type", "n_workers": "workers", "n_iterations": "u64work",
    **{n: "i32work" for n in ("burn_in", "max_events", "mg_tau", "num_cycles")},
}


class UnknownParameter(KeyError):
    pass


def kind_of(fn: Function, param: str) -> str:
    declared = catalog.FUNCTIONS.get(fn.qualname)
    if declared is None or param not in {p.name for p in declared.params}:
        raise UnknownParameter(f"{fn.qualname}: parameter {param!r} is not in velmora/catalog.py")
    if param in BY_NAME:
        return BY_NAME[param]
    p = declared.param(param)
    return BY_STUB.get(p.stub_type) or BY_CATALOG_KIND[p.kind]


# ---------------------------------------------------------------- recipes

FULL_PI = ("{'changepoints': True, 'num_changepoints': 2, 'changepoint_type': 'mixed', "
           "'anomalies': True, 'anomaly_types': ['spike', 'dip', 'level_shift'], "
           "'anomaly_fraction': 0.05, 'spike_magnitude': 6.0, 'dip_magnitude': -6.0, "
           "'level_shift_magnitude': 2.0, 'level_shift_duration': 3, 'missing_data': True, "
           "'missing_pattern': 'block', 'missing_rate': 0.1, 'missing_block_size': 3}")

# One value per kind for the baseline call (a plausible, mostly valid call).
BASE = {
    "length": "24", "u64": "3", "workers": "1", "i32": "2", "i32work": "2", "f64": "0.5",
    "f64opt": "None", "bool": "True", "farr": "np.linspace(0.1, 0.8, 8)",
    "farr_mut": "np.linspace(0.0, 4.0, 40)", "i32arr": "np.array([3, 50], dtype=np.int32)",
    "i64arr": "np.array([0, 20, 40], dtype=np.int64)",
    "u64arr": "np.arange(6, dtype=np.uint64)", "str": "'mixed'",
    "strseq": "['spike', 'dip', 'level_shift']",
    "farrlist": "[]", "farrseq": "[np.linspace(0.0, 1.0, 12), np.cos(np.arange(10.0))]",
    "piconfig": FULL_PI, "specs": "", "i64opt": "None", "u64opt": "None", "u64work": "3",
    "fseqseq": "[[0.5, 0.25, 0.25], [1.0, 0.0, 0.0]]", "fseqseqseq": "[[]]",
    "u64seq": "[1, 2, 3]", "u64seqseq": "[[1, 2]]", "gen_type": "0",
}

MAR_SCALARS = "[2.0, 2.0, 0.0, 1.0, 0.5, 0.1, 1.0, 20.0, 1.0, 0.0, 0.0, 0.0]"

BASE_OVERRIDES = {
    "batch.generate_batch": {"scalar_params": "np.array([0.0, 1.0, 0.0, 0.0, 0.0])",
                             "lengths": "np.array([16, 5], dtype=np.int32)",
                             "gen_seeds": "np.array([1, 2], dtype=np.uint64)"},
    "batch.generate_multi_batch": {
        "specs": "[{'gen_type': 0, 'scalar_params': np.array([0.0, 1.0, 0.0, 0.0, 0.0]), "
                 "'array_params': [], 'lengths': np.array([16, 5], dtype=np.int32), "
                 "'gen_seeds': np.array([1, 2], dtype=np.uint64), "
                 "'pi_seeds': np.arange(6, dtype=np.uint64), 'pi_config': " + FULL_PI + "}]"},
    "pattern_injection.add_missingness": {"pattern": "'block'", "missing_rate": "0.2"},
    "pattern_injection.add_anomalies": {"anomaly_fraction": "0.1"},
    "pattern_injection.add_changepoints": {"locations": "np.array([0.3, 0.6])"},
    "augmentation.dba_barycenter": {"weights": "np.array([0.5, 0.25, 0.25])"},
    "augmentation.mar_features_batch": {"scalars": f"[{MAR_SCALARS}]", "lengths": "[40, 30]",
                                        "seeds": "[[1, 2]]", "arrays": "[[]]"},
    "augmentation.compute_feature_set_batch": {"values": "np.sin(np.arange(40.0))"},
    "augmentation.moving_block_bootstrap": {"values": "np.sin(np.arange(30.0))"},
    "augmentation.moving_block_bootstrap_many": {"values": "np.sin(np.arange(30.0))"},
    "augmentation.classical_decompose": {"values": "np.sin(np.arange(30.0))"},
    "augmentation.compute_features": {"values": "np.sin(np.arange(30.0))"},
    "augmentation.compute_feature_set": {"values": "np.sin(np.arange(30.0))"},
    "distributions.norm_ppf": {"p": "np.linspace(0.01, 0.99, 8)"},
    "multivariate.var_process": {"coef_matrices": "np.array([0.3, 0.0, 0.0, 0.2, 0.1, 0.0, 0.0, 0.1])",
                                 "innovation_cov": "np.array([1.0, 0.2, 0.2, 1.0])",
                                 "intercept": "np.zeros(2)"},
    "multivariate.copula": {"correlation_matrix": "np.array([1.0, 0.3, 0.3, 1.0])"},
    "stochastic.bounded_process": {"lower": "0.0", "upper": "1.0"},
    "domain.daily_active_users": {"event_impact_max": "0.9"},
    "domain.clickstream": {"avg_session_depth": "3.0"},
    "multivariate.state_space": {m: "np.array([0.5, 0.1, 0.0, 0.4])" for m in
                                 ("f_mat", "h_mat", "q_mat", "r_mat", "initial_state_cov")} | {
        "initial_state": "np.zeros(2)"},
    "volatility.regime_switching": {"initial_regime": "0","transition_matrix": "np.array([0.9, 0.1, 0.2, 0.8])",
                                    "stationary_probs": "np.array([0.5, 0.5])",
                                    "regime_means": "np.array([0.0, 1.0])",
                                    "regime_variances": "np.array([1.0, 2.0])",
                                    "regime_ar_coeffs": "np.array([0.5, 0.2])"},
}


def baseline(fn: Function) -> dict[str, str]:
    over = BASE_OVERRIDES.get(fn.qualname, {})
    return {p: over.get(p, BASE[kind_of(fn, p)]) for p in fn.params}


_WRONG_OBJECTS = ["None", "'x'", "b'x'", "object()", "1j", "[1.0, 2.0]", "{}"]
_ARRAY_HOSTILE = [
    "np.ones((2, 2))", "np.array(1.0)", "np.empty(0)", "np.arange(8.0)[::2]",
    "np.arange(4.0)[::-1]", "np.frombuffer(bytearray(33), dtype=np.float64, offset=1)",
    "np.ones(4, dtype='>f8')", "np.ones(4, dtype=np.float32)", "np.ones(4, dtype=np.int32)",
    "np.ones(4, dtype=np.int64)", "np.ones(4, dtype=np.uint64)", "np.ones(4, dtype=bool)",
    "np.ones(4, dtype=complex)", "np.array([1.0, None], dtype=object)", "np.array(['ab'])",
    "np.ones(4, dtype=np.float64).view(np.ma.MaskedArray)", "np.frombuffer(bytes(32))",
    "np.array([nan, inf, -inf, -0.0])", "np.full(5, 1e308)", "np.full(6, -1e308)",
    "np.full(3, 5e-324)", "np.ones(100000)", "np.array([2.0**31, -2.0**31 - 1, 2.0**64])",
    "np.arange(-40.0, 40.0)",
] + _WRONG_OBJECTS


def _int_array_hostile(dtype: str) -> list[str]:
    return [
        f"np.array([], dtype=np.{dtype})", f"np.arange(8, dtype=np.{dtype})[::2]",
        f"np.arange(4, dtype=np.{dtype})[::-1]", f"np.ones((2, 2), dtype=np.{dtype})",
        f"np.array(1, dtype=np.{dtype})", "np.ones(3)", "np.ones(3, dtype=np.int16)",
        f"np.ones(3, dtype=np.dtype(np.{dtype}).newbyteorder())",
        f"np.full(3, np.iinfo(np.{dtype}).max, dtype=np.{dtype})",
        f"np.full(3, np.iinfo(np.{dtype}).min, dtype=np.{dtype})",
        f"np.frombuffer(bytes(8 * np.dtype(np.{dtype}).itemsize), dtype=np.{dtype})",
        f"np.arange(-3, 3).astype(np.{dtype})", f"np.zeros(1000, dtype=np.{dtype})",
    ] + _WRONG_OBJECTS


_F64_HOSTILE = ["nan", "inf", "-inf", "-0.0", "5e-324", "1.7976931348623157e308", "-1e308",
                "2**64", "10**400", "True", "'1.0'", "np.float64(nan)", "np.int64(7)",
                "np.array([1.0])"] + _WRONG_OBJECTS
_I32_HOSTILE = ["0", "-1", "2**31 - 1", "-2**31", "2**31", "-2**31 - 1", "2**64", "-2**63",
                "1.5", "nan", "True", "np.int64(5)", "np.float64(2.0)", "'3'"] + _WRONG_OBJECTS
_I32WORK_HOSTILE = ["0", "-1", "-2**31", "2**31", "-2**31 - 1", "2**64", "1.5", "True",
                    "np.int64(5)"] + _WRONG_OBJECTS
_U64_HOSTILE = ["0", "-1", "2**64 - 1", "2**63", "2**64", "2**32", "1.5", "True",
                "np.uint64(2**64 - 1)", "np.int64(-1)", "'3'"] + _WRONG_OBJECTS
_U64WORK_HOSTILE = ["0", "-1", "2**64", "1.5", "True", "np.uint64(1)"] + _WRONG_OBJECTS
_WORKERS_HOSTILE = ["0", "-1", "2**64 - 1", "2**64", "4097", "10**6", "2**32", "1.5", "True",
                    "None"]
_SEQ_WRONG = ["None", "'ab'", "b'ab'", "1", "1.5", "object()", "{}"]

PI_HOSTILE = [
    "{}", "{'changepoints': True}", "{'anomalies': True}", "{'missing_data': True}",
    "{'changepoints': True, 'num_changepoints': 2**31 - 1}",
    "{'changepoints': True, 'num_changepoints': -5}",
    "{'changepoints': 'yes', 'anomalies': 1, 'missing_data': None}",
    "{'anomalies': True, 'anomaly_types': 'spike'}",
    "{'anomalies': True, 'anomaly_types': [1, 2]}",
    "{'anomalies': True, 'anomaly_types': ['bogus'], 'anomaly_fraction': nan}",
    "{'anomalies': True, 'anomaly_fraction': inf, 'level_shift_duration': 2**31 - 1}",
    "{'anomalies': True, 'anomaly_fraction': 1e300, 'level_shift_duration': -7}",
    "{'missing_data': True, 'missing_pattern': 'block', 'missing_block_size': 0}",
    "{'missing_data': True, 'missing_pattern': 'block', 'missing_block_size': 2**31 - 1}",
    "{'missing_data': True, 'missing_pattern': 'seasonal', 'missing_seasonal_period': 0}",
    "{'missing_data': True, 'missing_pattern': 'seasonal', 'missing_seasonal_period': -3}",
    "{'missing_data': True, 'missing_rate': nan}", "{'missing_data': True, 'missing_rate': 7.0}",
    "{'missing_data': True, 'missing_pattern': 'random', 'missing_rate': -inf}",
    "{'changepoints': True, 'changepoint_type': 'bogus'}", "{1: 2, None: 3}",
    "{'changepoints': True, 'num_changepoints': 10**30}",
    "None", "[]", "'x'", "{'changepoints': np.bool_(True), 'num_changepoints': np.int64(3)}",
]


def hostile(kind: str) -> list[str]:
    """Wrong kinds and extreme values for one parameter kind."""
    if kind in ("farr", "farr_mut"):
        return _ARRAY_HOSTILE
    if kind == "i32arr":
        return _int_array_hostile("int32") + ["np.array([2**31 - 1, 3], dtype=np.int32)",
                                              "np.array([-1, 3], dtype=np.int32)"]
    if kind == "i64arr":
        return _int_array_hostile("int64") + [
            "np.array([0, 100], dtype=np.int64)", "np.array([20, 0, 40], dtype=np.int64)",
            "np.array([-5, 40], dtype=np.int64)", "np.array([0], dtype=np.int64)",
            "np.array([0, 0, 0], dtype=np.int64)", "np.array([0, 2**62, 40], dtype=np.int64)"]
    if kind == "u64arr":
        return _int_array_hostile("uint64") + ["np.array([2**64 - 1] * 6, dtype=np.uint64)",
                                               "np.arange(2, dtype=np.uint64)"]
    if kind in ("f64", "f64opt"):
        return _F64_HOSTILE
    if kind == "i32":
        return _I32_HOSTILE
    if kind == "i32work":
        return _I32WORK_HOSTILE
    if kind == "length":
        return ["0", "1", "2", "-1", "2**31 - 1", "2**30", "-2**31", "2**31", "2**64", "1.5",
                "nan", "True", "np.int32(3)"] + _WRONG_OBJECTS
    if kind == "gen_type":
        return [str(v) for v in (-1, 17, 18, 23, 26, 28, 29, 30, 31, 2**31 - 1, -2**31)] + \
            ["2**31", "1.5", "None"]
    if kind in ("u64", "u64opt"):
        return _U64_HOSTILE
    if kind == "u64work":
        return _U64WORK_HOSTILE
    if kind == "workers":
        return _WORKERS_HOSTILE
    if kind == "i64opt":
        return ["0", "-1", "2**63 - 1", "-2**63", "2**63", "2**64", "1.5", "'1'", "True",
                "np.int64(3)"]
    if kind == "bool":
        return ["0", "1", "None", "'True'", "np.bool_(False)", "np.True_", "1.0",
                "np.array([True])", "object()"]
    if kind == "str":
        return ["''", "'bogus'", "'level'", "'trend'", "'variance'", "'random'", "'seasonal'",
                "'block'", "'\\x00'", "'\\udcff'", "'é' * 1000", "None", "b'mixed'", "1",
                "['mixed']"]
    if kind == "strseq":
        return ["[]", "['bogus']", "['spike'] * 1000", "('spike', 'dip')", "'spike'",
                "[b'spike']", "[1]", "[None]", "['\\udcff']", "np.array(['spike'])"] + \
            _SEQ_WRONG
    if kind in ("farrlist", "farrseq"):
        return ["[]", "[np.empty(0)]", "[np.ones(3)] * 9", "[np.ones(3), None]",
                "[np.ones((2, 2))]", "[np.arange(8.0)[::2]]", "[np.ones(3, dtype=np.int64)]",
                "[[1.0, 2.0]]", "(np.ones(3), np.ones(4))", "[np.array([nan, inf])]",
                "[np.ones(1)]", "[np.ones(2000), np.ones(3)]", "[np.frombuffer(bytes(24))]",
                ] + _SEQ_WRONG
    if kind == "fseqseq":
        return ["[]", "[[]]", "[[nan, inf, -inf]]", "[[1.0]]", "[[1.0, 2.0, 3.0, 4.0]]",
                "[[1.0, 'x', 2.0]]", "['abc']", "[None]", "[[0.0, 0.0, 0.0]]",
                "[[-1.0, 1.0, 1.0]]", "np.ones((2, 3))", "np.ones((0, 3))", "[np.ones(3)]",
                "[[1e308, 1e308, 1e308]]", "[[1.0] * 40] * 3", "[[1.0] * 12] * 200"] + _SEQ_WRONG
    if kind == "fseqseqseq":
        return ["[]", "[[[]]]", "[[[1.0, 2.0]]]", "[['x']]", "[[None]]", "[[[nan]]]",
                "[[[1.0] * 3] * 10]", "[[], []]", "[[np.ones(3)]]"] + _SEQ_WRONG
    if kind == "u64seq":
        return ["[]", "[0]", "[2**64 - 1]", "[-1]", "[2**64]", "[1.5]", "[None]", "[1] * 300",
                "np.arange(3, dtype=np.uint64)", "(1, 2)", "range(4)", "[2**40]", "[10**7]",
                "[1, 0]"] + _SEQ_WRONG
    if kind == "u64seqseq":
        return ["[]", "[[]]", "[[1]]", "[[-1]]", "[[2**64]]", "[[1.5]]", "[None]", "['ab']",
                "[[1] * 50]", "[[1, 2], [3, 4]]", "np.ones((1, 2), dtype=np.uint64)"] + _SEQ_WRONG
    if kind == "piconfig":
        return PI_HOSTILE
    if kind == "specs":
        return ["[]", "[{}]", "[None]", "[{'gen_type': 0}]", "[{'gen_type': 99}]",
                "({'gen_type': 0},)", "[{'gen_type': 0, 'lengths': np.array([5], dtype=np.int32)}]",
                "[{'gen_type': 'x'}]", "[{'gen_type': 0, 'scalar_params': [1.0]}]",
                "[{'gen_type': 0, 'array_params': 'ab'}]"] + _SEQ_WRONG
    raise UnknownParameter(f"no hostile values for kind {kind!r}")


# ------------------------------------------------------------------ calls


# Values that legitimately ask for an enormous amount of work (a jump rate
# just under the Poisson sampler's bound draws ~1e19 jumps per step). They
# are not hangs, so the sweep leaves them out.
LONG_WORK = {
    ("stochastic.jump_diffusion", "lambda_jump", "2**64"),
    ("stochastic.jump_diffusion", "dt", "2**64"),
}


# Float parameters that scale the work of a call (the expected number of
# jumps per step; the Lorenz steps per sample, up to 1e5 for a tiny dt).
# Random mixes draw them from a bounded range.
WORK_FLOATS = {
    "stochastic.jump_diffusion.lambda_jump", "stochastic.jump_diffusion.dt",
    "stochastic.chaotic_system.dt",
}


def call_expr(fn: Function, args: dict[str, str], as_keywords: bool = False) -> str:
    if as_keywords:
        inner = ", ".join(f"{k}={v}" for k, v in args.items())
    else:
        inner = ", ".join(args[p] for p in fn.params if p in args)
    return f"{fn.qualname}({inner})"


REPRO_PRELUDE = ("import numpy as np; from numpy import nan, inf; from velmora._lib import *; "
                 "from velmora._lib import InternalAbort")

# ----------------------------------------------------------------- worker

_CHILD = r"""
import json, os, resource, sys
limit = int(os.environ.get("VELMORA_FUZZ_AS_LIMIT", "0"))
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import numpy as np
from numpy import nan, inf
import velmora._lib as lib
from velmora import catalog
from velmora._lib import *
from velmora._lib import InternalAbort

ALLOWED = (TypeError, OverflowError, ValueError, MemoryError, InternalAbort)
ARRAY_DTYPES = {np.dtype(np.float64), np.dtype(np.int64), np.dtype(np.int32)}

def check(obj, depth=0):
    if depth > 6:
        return "result nested too deeply"
    if obj is None or type(obj) in (bool, int, float, str):
        return None
    if isinstance(obj, np.ndarray):
        if obj.ndim != 1 or obj.dtype not in ARRAY_DTYPES or not obj.flags.c_contiguous:
            return f"malformed array ndim={obj.ndim} dtype={obj.dtype} flags={obj.flags}"
        if not obj.flags.writeable:
            return "result array is read-only"
        obj.sum()  # touch every element
        return None
    if type(obj) in (tuple, list):
        for item in obj:
            err = check(item, depth + 1)
            if err:
                return err
        return None
    if type(obj) is dict:
        for k, v in obj.items():
            if type(k) is not str:
                return f"dict key {k!r} is not a str"
            err = check(v, depth + 1)
            if err:
                return err
        return None
    return f"unexpected result type {type(obj).__name__}"

out = sys.stdout
sys.stdout = sys.stderr
for line in sys.stdin:
    expr = json.loads(line)
    try:
        value = eval(expr)
    except BaseException as e:
        if isinstance(e, ALLOWED):
            reply = {"status": "raised", "detail": f"{type(e).__name__}: {str(e)[:200]}"}
        else:
            reply = {"status": "bad", "detail": f"disallowed exception {type(e).__name__}: {e}"}
    else:
        err = check(value)
        reply = {"status": "bad", "detail": err} if err else {"status": "ok", "detail": ""}
        del value
    out.write(json.dumps(reply) + "\n")
    out.flush()
"""

# ASan cannot turn a failed operator new into std::bad_alloc; an oversized
# request ends the process with one of these reports instead. In the plain
# build the same request raises MemoryError, which the plain run checks.
_ASAN_OOM = ("allocation-size-too-big", "out-of-memory", "requested allocation size",
             "allocator is out of memory")


class Worker:
    """A persistent child interpreter that evaluates one call per request."""

    def __init__(self, timeout: float | None = None, child: str | None = None):
        self.timeout = timeout or (90.0 if UNDER_ASAN else 10.0)
        self.child = child or _CHILD
        self.proc = None
        self.stderr = None
        self.cases = 0

    def _start(self):
        env = dict(os.environ)
        env.setdefault("MALLOC_ARENA_MAX", "2")
        if UNDER_ASAN:
            env["ASAN_OPTIONS"] = (env.get("ASAN_OPTIONS", "") +
                                   ":allocator_may_return_null=1:max_allocation_size_mb=3072")
        else:
            env.setdefault("VELMORA_FUZZ_AS_LIMIT", str(8 << 30))
        self.stderr = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([sys.executable, "-c", self.child], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=self.stderr, env=env,
                                     bufsize=0)

    def close(self):
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.kill()
            self.proc.wait()
            self.proc.stdin.close()
            self.proc.stdout.close()
            self.stderr.close()
        self.proc = None

    def _stderr_since(self, offset: int) -> str:
        self.stderr.seek(offset)
        return self.stderr.read().decode(errors="replace")

    def run(self, expr: str) -> tuple[str, str]:
        """Returns (status, detail); status is ok, raised, bad, crash or timeout."""
        if self.proc is None or self.proc.poll() is not None:
            self.close()
            self._start()
        self.cases += 1
        self.stderr.seek(0, os.SEEK_END)
        offset = self.stderr.tell()
        try:
            self.proc.stdin.write((json.dumps(expr) + "\n").encode())
        except BrokenPipeError:
            pass
        line = b""
        ready, _, _ = select.select([self.proc.stdout], [], [], self.timeout)
        if ready:
            line = self.proc.stdout.readline()
        if line:
            reply = json.loads(line)
            return reply["status"], reply["detail"]
        if not ready:
            self.proc.kill()
            self.proc.wait()
            status, detail = "timeout", f"no answer within {self.timeout:.0f} s"
        else:
            self.proc.wait()
            code = self.proc.returncode
            report = self._stderr_since(offset)
            if UNDER_ASAN and any(m in report for m in _ASAN_OOM):
                status, detail = "raised", "MemoryError (sanitizer allocation limit)"
            else:
                sig = -code if code < 0 else None
                how = f"signal {signal.Signals(sig).name}" if sig else f"exit code {code}"
                if len(report) > 6000:
                    report = report[:4000] + "\n...\n" + report[-2000:]
                status, detail = "crash", f"worker died ({how})\n{report}"
        self.close()
        return status, detail


def describe(expr: str, status: str, detail: str) -> str:
    return f"{status}: {REPRO_PRELUDE}; {expr}\n    -> {detail}"


# ------------------------------------------------------------ front door

# The keyword front door (velmora.sim) promises more than the native layer: a
# ValueError or TypeError for every bad value (never InternalAbort or
# OverflowError) and a finite series otherwise. Its child reports "nonfinite"
# for a series holding inf or NaN (iot_sensor's gaps excepted) and "bad" for
# any other exception. MemoryError stays allowed for a length near 2**31.
FRONT_CHILD = r"""
import json, os, resource, sys, warnings
# the Worker sets the cap (none under the sanitizer, whose shadow memory needs the address space)
limit = int(os.environ.get("VELMORA_FUZZ_AS_LIMIT", "0"))
if limit:
    resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
import numpy as np
from numpy import nan, inf
from velmora import sim
out = sys.stdout
sys.stdout = sys.stderr
for line in sys.stdin:
    expr = json.loads(line)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            value = eval(expr)
    except (ValueError, TypeError, MemoryError) as e:
        reply = {"status": "raised", "detail": f"{type(e).__name__}: {str(e)[:300]}"}
    except BaseException as e:
        reply = {"status": "bad", "detail": f"{type(e).__name__}: {str(e)[:300]}"}
    else:
        parts = value if isinstance(value, tuple) else (value,)
        gaps = expr.startswith("sim.iot_sensor(")
        bad = [p for p in parts if p.dtype.kind == "f" and not (np.isfinite(p) | (gaps & np.isnan(p))).all()]
        reply = {"status": "nonfinite", "detail": f"{len(bad)} arrays hold inf or NaN"} if bad else \
            {"status": "ok", "detail": ""}
    out.write(json.dumps(reply) + "\n")
    out.flush()
"""

_FRONT_FLOAT = ["nan", "inf", "-inf", "-1.0", "0.0", "1e18", "-1e18"]
_FRONT_INT = ["-1", "0", "2**31 - 1", "2**31", "-2**31 - 1", "10**7"]
_FRONT_ARRAY = ["[]", "[nan]", "[inf]", "[-1.0]", "[0.0]", "[1e18]"]


def _outside(c) -> list[str]:
    """Values just outside a declared interval (integers step by one, floats by a relative hair)."""
    from velmora import constraints as cs

    out = []
    if not isinstance(c, cs.Interval):
        return out
    for end, sign, is_open in ((c.lo, -1, c.lo_open), (c.hi, 1, c.hi_open)):
        if end is None:
            continue
        if is_open:
            out.append(repr(end))
        elif float(end).is_integer() and abs(end) < 2**62:
            out.append(repr(int(end) + sign))
        else:
            out.append(repr(float(np.nextafter(end, sign * np.inf))))
    return out


def _inside(c) -> list[str]:
    """The closed ends of a declared interval: the largest work a limit allows must still finish."""
    from velmora import constraints as cs

    if not isinstance(c, cs.Interval):
        return []
    ends = [e for e, is_open in ((c.lo, c.lo_open), (c.hi, c.hi_open)) if e is not None and not is_open]
    return [repr(int(e)) if float(e).is_integer() and abs(e) < 2**62 else repr(float(e)) for e in ends]


def front_cases(name: str) -> list[tuple[str, str, str]]:
    """(call, parameter, expectation) for one velmora.sim function: the hostile values of each parameter's
    annotation, plus values just outside (expectation "refused") and at the ends (expectation "any") of
    its declared intervals. "any" still excludes InternalAbort, OverflowError, hangs and a silent NaN."""
    import inspect

    from velmora import constraints as cs
    from velmora import sim

    fn = getattr(sim, name)
    key = "sarima" if name == "noise" else name
    length = "16"
    outside = [*_outside(cs.constraints_of(key, "length")[0]), "-2**31 - 1"]
    cases = [(f"sim.{name}({v})", "length", "refused") for v in outside]
    cases += [(f"sim.{name}({length}, seed={v})", "seed", "refused") for v in ("-1", "2**64")]
    params = inspect.signature(fn).parameters
    law, shape = ("law", "param") if name == "noise" else ("noise", "noise_param")
    if law in params:
        cases += [(f"sim.{name}({length}, {law}={v!r})", law, "any") for v in ("t", "skew-normal")]
        cases += [(f"sim.{name}({length}, {law}='t', {shape}={v})", shape, "refused") for v in ("2.0", "-1.0", "inf")]
    cases += [(f"sim.{name}({length}, seed=2**64 - 1)", "seed", "any")]
    for p in list(inspect.signature(fn).parameters.values())[1:]:
        if p.name == "seed":
            continue
        ann = str(p.annotation)
        values = []
        if ann.startswith("float"):
            values = _FRONT_FLOAT + (["None"] if "None" in ann else [])
        elif ann.startswith("int"):
            values = _FRONT_INT + (["None"] if "None" in ann else [])
        elif "ArrayLike" in ann:
            values = _FRONT_ARRAY + (["[[nan]]", "[[]]"] if ann.startswith("Sequence") else [])
        elif ann.startswith("Sequence["):
            values = ["[]", "['bogus']"]
        elif ann.startswith("_"):
            values = ["'bogus'", "None"]
        cases += [(f"sim.{name}({length}, {p.name}={v})", p.name, "any") for v in values]
        try:
            rules = cs.constraints_of(key, "noise_param" if name == "noise" and p.name == "param" else p.name)
        except KeyError:
            rules = ()
        for c in rules:
            cases += [(f"sim.{name}({length}, {p.name}={v})", p.name, "refused") for v in _outside(c)]
            cases += [(f"sim.{name}({length}, {p.name}={v})", p.name, "any") for v in _inside(c)
                      if c != cs.INT32]
    return cases
