"""Every function, on its success path and on its error paths, called many
thousands of times: resident memory stays flat and the argument objects
keep their reference counts."""

import gc
import os
import sys

import numpy as np
import pytest
from numpy import inf, nan  # noqa: F401  (used by the evaluated recipes)

import _fuzzkit as fk
import velmora._lib as lib
from velmora._lib import InternalAbort

pytestmark = pytest.mark.skipif(fk.UNDER_ASAN, reason="the sanitizer's quarantine grows the heap")

CALLS = int(os.environ.get("VELMORA_LEAK_CALLS", "10000"))
# Allowed growth of resident memory per 10^4 calls of one path (the smaller
# of two halves of the run). Leaking one small result array per call costs
# over 1 MiB per 10^4 calls.
BOUND_KIB = 256
PAGE_KIB = os.sysconf("SC_PAGE_SIZE") // 1024
NS = {"np": np, "nan": nan, "inf": inf, **{k: v for k, v in vars(lib).items()}}
FUNCTIONS = fk.functions()

# Small replacements that make a call fail in validation (not in conversion),
# tried in order until one raises ValueError or InternalAbort.
FAILING = {"length": ["0", "-1"], "farr": ["np.empty(0)", "np.array([nan, 1.0])"],
           "farr_mut": ["np.empty(0)"], "i32": ["-1", "0"], "i32arr": ["np.array([-1], dtype=np.int32)"],
           "u64arr": ["np.empty(0, dtype=np.uint64)"], "str": ["'bogus'"], "strseq": ["['bogus']"],
           "gen_type": ["99"], "farrseq": ["[]", "[np.empty(0)]"], "u64": ["0"], "u64opt": ["1"],
           "i64opt": ["-1"], "fseqseq": ["[[1.0]]"], "u64seq": ["[]"], "specs": ["[{}]"],
           "f64": ["nan", "-1.0"], "workers": ["10**6"]}


def refcounts(values):
    # Small ints and interned strings are shared with the interpreter; the
    # arrays and containers are ours alone.
    return [sys.getrefcount(v) for v in values if isinstance(v, (np.ndarray, list, dict, tuple))]


def rss_kib():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * PAGE_KIB


def evaluate(fn, args):
    return [eval(args[p], NS) for p in fn.params]  # noqa: S307


def outcome(f, values):
    try:
        f(*values)
        return "ok"
    except (ValueError, InternalAbort):
        return "fails"
    except TypeError:
        return "type"


def paths(fn):
    """(label, argument values) of the success path and two error paths."""
    f = getattr(getattr(lib, fn.submodule), fn.name)
    base = fk.baseline(fn)
    out = [("success", evaluate(fn, base))]
    last = fn.params[-1]
    out.append(("conversion error", evaluate(fn, {**base, last: "object()"})))
    for p in fn.params:
        for expr in FAILING.get(fk.kind_of(fn, p), []):
            values = evaluate(fn, {**base, p: expr})
            if outcome(f, values) == "fails":
                out.append((f"validation error ({p}={expr})", values))
                break
        else:
            continue
        break
    return f, out


@pytest.mark.parametrize("fn", FUNCTIONS, ids=[f.qualname for f in FUNCTIONS])
def test_memory_flat_over_many_calls(fn):
    f, cases = paths(fn)
    assert outcome(f, cases[0][1]) == "ok", f"{fn.qualname}: the baseline call must succeed"
    assert outcome(f, cases[1][1]) == "type"
    report = []
    for label, values in cases:
        refs = refcounts(values)
        for _ in range(CALLS // 5):  # warm-up: pools, caches, allocator arenas
            outcome(f, values)
        # A leak grows memory in both halves; the allocator's one-off steps
        # (a new arena, a grown free list) show up in only one.
        halves = []
        for _ in range(2):
            gc.collect()
            before = rss_kib()
            for _ in range(CALLS // 2):
                outcome(f, values)
            gc.collect()
            halves.append(rss_kib() - before)
        growth = min(halves) * 10_000 / (CALLS // 2)
        assert refcounts(values) == refs, f"{label}: argument references leaked"
        report.append(f"{label}: {growth:+.0f} KiB")
        assert growth <= BOUND_KIB, f"{fn.qualname} {label}: RSS grew {growth:.0f} KiB per 1e4 calls"
    print(f"\n{fn.qualname}: " + "; ".join(report), end="")
