"""Write velmora/sim.py, the keyword front door, and its page docs/sim.md from
velmora.catalog and velmora._front.

    python scripts/make_sim.py           # rewrite both files
    python scripts/make_sim.py --check   # exit 1 if either is out of date
"""

from __future__ import annotations

import argparse
import pathlib
import re
import sys
import textwrap
from dataclasses import dataclass

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "scripts"))

from _outputs import write_or_check  # noqa: E402
from _source_tree import use_source_package  # noqa: E402

use_source_package()

from velmora import _front, catalog, constraints  # noqa: E402

TARGET = ROOT / "velmora" / "sim.py"
PAGE = ROOT / "docs" / "sim.md"
GENERATOR_SUBMODULES = ("statistical", "stochastic", "volatility", "multivariate", "domain")
WIDTH = 100


@dataclass
class Param:
    """One front-door parameter or derived native value."""

    native: str
    front: str | None  # None: derived, not exposed
    cat: catalog.Param
    arg: _front.Arg
    kind: str  # "float", "int", "bool", "floats", "ints", "opt_float", "law_float", "choice", "pool", "ragged", "parsed"
    choice_const: str = ""
    law_front: str = ""  # law_float: the front-door name of the noise law it belongs to


@dataclass
class Entry:
    key: str  # "submodule.name" or batch kind name
    name: str  # front-door function name
    summary: str
    params: list[Param]
    returns: tuple[str, str]
    raises: tuple[str, ...]
    native_call: str  # "statistical.random_walk" or "batch kind 30"
    kind: catalog.Kind | None
    length_example: str
    has_noise: bool
    notes: str = ""
    result: str = ""  # velmora._simkit helper that receives the native result
    gaps: bool = False  # NaN in the output is intended


def _kind_of(cat: catalog.Param, arg: _front.Arg, conv: str | None) -> str:
    if arg.parse is not None:
        return "parsed"
    if arg.law_defaults is not None:
        return "law_float"
    if arg.ragged:
        return "ragged"
    if arg.choices is not None:
        return "pool" if arg.pool else "choice"
    if conv is not None:  # a batch slot
        if cat.kind == "float64 array":
            return "floats"
        return {"int": "int", "size": "int", "flag": "bool"}.get(conv, "float")
    return {"float": "float", "int32": "int", "uint64": "int", "bool": "bool", "float64 array": "floats",
            "int32 array": "ints", "float or None": "opt_float"}[cat.kind]


def _const_name(entry_name: str, front: str) -> str:
    return f"_{entry_name}_{front}".upper()


def _params(key: str, fn_name: str, items: list[tuple[catalog.Param, str | None]]) -> list[Param]:
    out = []
    for cat, conv in items:
        arg = _front.arg(key, cat.name)
        front = None if arg.derive else (arg.name or cat.name)
        p = Param(cat.name, front, cat, arg, _kind_of(cat, arg, conv))
        if p.kind in ("choice", "pool"):
            p.choice_const = "_NOISE" if arg.choices is _front.NOISE else _const_name(fn_name, front)
        out.append(p)
    laws = [p.front for p in out if p.arg.choices is _front.NOISE and not p.arg.pool]
    for p in out:
        if p.kind == "law_float":
            assert len(laws) == 1, f"{key}: {p.native} needs exactly one noise law beside it"
            p.law_front = laws[0]
    fronts = {p.front for p in out if p.front}
    clash = {p.native for p in out if p.front is None} & fronts
    assert not clash, f"{key}: derived values shadow front-door names {clash}"
    return out


def entries() -> list[Entry]:
    out = []
    for sub in GENERATOR_SUBMODULES:
        for fn in catalog.functions_of(sub):
            items = [(p, None) for p in fn.params if p.name not in ("length", "seed")]
            kinds = [k for k in catalog.KINDS.values() if k.function == fn.qualname]
            ret = ("tuple of numpy.ndarray", fn.returns) if fn.returns.startswith("tuple") else ("numpy.ndarray", fn.returns)
            extra = _front.EXTRA.get(fn.qualname) or _front.Extra()
            out.append(Entry(fn.qualname, fn.name, fn.summary, _params(fn.qualname, fn.name, items), ret, fn.raises,
                             fn.qualname, kinds[0] if kinds else None, fn.param("length").example,
                             any(p.name == "innov_dist" for p in fn.params), catalog.NOTES.get(fn.qualname, ""),
                             extra.result or "", extra.gaps))
    for name in _front.BATCH_ONLY:
        kind = catalog.KINDS[name]
        items = [(kind.slot_param(s), s.conv) for s in (*kind.scalars, *kind.arrays)]
        summary = kind.summary.replace(" (batch only)", "")
        out.append(Entry(name, name, summary[0].upper() + summary[1:] + ".",
                         _params(name, name, items), ("numpy.ndarray", "float64 array of `length` values"),
                         ("length must be >= 0",), f"batch kind {kind.code}", kind, "500",
                         any(s.name == "innov_dist" for s in kind.scalars),
                         (_front.EXTRA.get(name) or _front.Extra()).notes or kind.notes))
    return out


# ------------------------------------------------------------------ defaults

def _src(value: object) -> str:
    """Python source of a default, strings in double quotes."""
    if isinstance(value, str):
        return f'"{value}"'
    if isinstance(value, tuple):
        inner = ", ".join(_src(v) for v in value)
        return f"({inner},)" if len(value) == 1 else f"({inner})"
    return repr(value)


def _nested(values: list) -> str:
    k = int(round(len(values) ** 0.5))
    if len(values) > 1 and k * k == len(values):
        rows = [tuple(values[i * k:(i + 1) * k]) for i in range(k)]
        return _src(tuple(rows))
    return _src(tuple(values))


def default_source(p: Param) -> str:
    if p.arg.default is not None:
        return p.arg.default
    if p.arg.optional:
        return "None"
    value = catalog.evaluate(p.cat.example)
    if p.kind == "choice":
        names = [n for n, c in p.arg.choices.items() if c == int(value)]
        return _src(names[0])
    if p.kind == "pool":
        inverse = {c: n for n, c in p.arg.choices.items()}
        return _src(tuple(inverse[int(v)] for v in value))
    if p.kind in ("floats", "ints"):
        values = np.asarray(value).reshape(-1).tolist()
        return _nested(values) if p.arg.matrix else _src(tuple(values))
    if p.kind == "float":
        return repr(float(value))
    if p.kind == "int":
        return repr(int(value))
    if p.kind == "bool":
        return repr(bool(value))
    return repr(value)


# ---------------------------------------------------------------- type hints

def _literal_name(const: str) -> str:
    return "_" + const.lstrip("_").title().replace("_", "")


def hint(p: Param) -> str:
    if p.kind in ("choice", "pool"):
        lit = _literal_name(p.choice_const)
        return lit if p.kind == "choice" else f"Sequence[{lit}]"
    return {"float": "float", "int": "int", "bool": "bool", "floats": "ArrayLike", "ints": "ArrayLike",
            "opt_float": "float | None", "law_float": "float | None", "ragged": "Sequence[ArrayLike] | None",
            "parsed": "str | None"}[p.kind] + (
        " | None" if p.arg.optional and p.kind == "floats" else "") + (
        " | None" if p.arg.none_code is not None else "")


def doc_type(p: Param) -> str:
    if p.kind in ("choice", "pool"):
        names = "{" + ", ".join(f'"{n}"' for n in p.arg.choices) + "}"
        return names if p.kind == "choice" else f"sequence of {names}"
    base = {"float": "float", "int": "int", "bool": "bool", "floats": "array_like of float",
            "ints": "array_like of int", "opt_float": "float or None", "law_float": "float or None",
            "ragged": "sequence of array_like of float", "parsed": "str or None"}[p.kind]
    if p.arg.matrix:
        base = "array_like of float (flat or nested, row-major)"
    if p.arg.none_code is not None:
        base += " or None"
    return base


def convert(p: Param) -> str:
    n = p.front
    if p.kind == "parsed":
        return f'kernels.{p.arg.parse}("{n}", {n})'
    if p.kind == "choice":
        return f'_choice("{n}", {n}, {p.choice_const})'
    if p.kind == "pool":
        return f'_pool("{n}", {n}, {p.choice_const})'
    if p.kind == "floats":
        extra = (", matrix=True" if p.arg.matrix else "") + (", optional=True" if p.arg.optional else "")
        return f'_floats("{n}", {n}{extra})'
    if p.kind == "law_float":
        return f'_law_param("{n}", {n}, {p.law_front}, _front.NOISE_PARAM_DEFAULTS)'
    if p.kind == "int" and p.arg.none_code is not None:
        return f'_int_or("{n}", {n}, {p.arg.none_code})'
    return {"float": "_real", "int": "_int", "bool": "_flag", "ints": "_ints", "opt_float": "_opt_real",
            "ragged": "_ragged"}[p.kind] + f'("{n}", {n})'


# ----------------------------------------------------------------- docstring

def _wrap(text: str, indent: str) -> list[str]:
    return textwrap.wrap(text, WIDTH - len(indent), break_on_hyphens=False) or [""]


def _renamed_away(e: Entry) -> set[str]:
    return {p.native for p in e.params if p.front != p.native}


def native_raises(e: Entry) -> list[str]:
    """Native messages that only name parameters the caller sees under the same name."""
    hidden = _renamed_away(e)
    # the front door checks the length itself
    return [m for m in e.raises if not hidden & set(re.findall(r"[A-Za-z_]+", m)) and not m.startswith("length ")]


def param_doc(p: Param) -> str:
    text = p.arg.doc or p.cat.doc
    if p.kind == "bool" and not p.arg.doc:
        text = text.replace("non-zero: ", "")
    return text


def valid_text(e: Entry, front: str) -> str:
    """The declared range of a front-door parameter, as the docs print it ("" when it has none)."""
    rules = constraints.describe(constraints.constraints_of(e.name, front))
    return f"valid: {rules}" if rules else ""


def documented(e: Entry, p: Param) -> str:
    valid = valid_text(e, p.front)
    return param_doc(p) + (f" ({valid})" if valid else "")


def length_doc(e: Entry) -> str:
    text = catalog.LENGTH_DOC if e.kind is None or e.kind.function else "number of points, >= 0"
    return f"{text} ({valid_text(e, 'length')})"


def seed_doc(e: Entry) -> str:
    return f"{catalog.SEED_DOC} ({valid_text(e, 'seed')})"


def docstring(e: Entry) -> list[str]:
    ind = "    "
    lines = _wrap(e.summary, ind) + (["", *_wrap(e.notes, ind)] if e.notes else []) + ["", "Parameters", "----------", "length : int"]
    lines += [ind + s for s in _wrap(length_doc(e), ind)]
    for p in e.params:
        if p.front is None:
            continue
        lines.append(f"{p.front} : {doc_type(p)}, default {default_source(p)}")
        lines += [ind + s for s in _wrap(documented(e, p), ind)]
    lines += ["seed : int, default 0"] + [ind + s for s in _wrap(seed_doc(e), ind)]
    lines += ["", "Returns", "-------", e.returns[0]] + [ind + s for s in _wrap(e.returns[1], ind)]
    choices = [p.front for p in e.params if p.kind in ("choice", "pool")]
    arrays = [p.front for p in e.params if p.kind in ("floats", "ints", "ragged")]
    value_err = ["A value outside its declared range (see the parameters; the message names the parameter and "
                 "its valid range), before any native call."]
    if e.gaps:
        value_err.append("The series overflowed to infinite values (finite arguments too large together); "
                         "NaN marks a gap.")
    elif e.kind is None or e.kind.function:
        value_err.append("The series overflowed to non-finite values (finite arguments too large together).")
    if choices:
        named = [f"`{c}`" for c in choices]
        which = named[0] if len(named) == 1 else ", ".join(named[:-1]) + " or " + named[-1]
        value_err.append(f"A name given for {which} is not one of the listed choices (the message lists them).")
    if arrays:
        value_err.append("An array argument has the wrong size or shape (the message names it).")
    native = native_raises(e)
    if native:
        value_err.append("From the native call: " + "; ".join(f'"{m}"' for m in native) + ".")
    lines += ["", "Raises", "------"]
    if value_err:
        lines += ["ValueError"] + [ind + s for s in _wrap(" ".join(value_err), ind)]
    lines += ["TypeError"] + [ind + s for s in _wrap("An argument has the wrong type (the message names it).", ind)]
    if e.result == "_hawkes_cap":
        lines += ["", "Warns", "-----", "EventCapWarning"] + [ind + s for s in _wrap(
            "The simulation reached max_events before the end of the series (the later bins hold no events).", ind)]
    call = f"sim.{e.name}({e.length_example}, seed=7)"
    lines += ["", "Examples", "--------", ">>> from velmora import sim"]
    if e.returns[0].startswith("tuple"):
        lines += [f">>> first, second = {call}", ">>> first.shape", f"({e.length_example},)"]
    else:
        lines += [f">>> x = {call}", ">>> x.shape", f"({e.length_example},)"]
    lines += ["", "See Also", "--------"]
    if e.kind is not None and e.kind.function:
        lines.append(f"velmora.{e.native_call} : the positional low-level function (batch kind {e.kind.code}).")
    elif e.kind is not None and e.kind.package_only:
        lines.append(f"velmora.columnar.generate_batch : the batch call (kind {e.kind.code}; velmora.batch does not "
                     "serve it).")
    elif e.kind is not None:
        lines.append(f"velmora.batch.generate_batch : the low-level batch call (kind {e.kind.code}).")
    else:
        lines.append(f"velmora.{e.native_call} : the positional low-level function (no batch kind).")
    return lines


# ------------------------------------------------------------------- source

def function_source(e: Entry) -> str:
    shown = [p for p in e.params if p.front is not None]
    sig = ["    length: int,", "    *,"]
    sig += [f"    {p.front}: {hint(p)} = {default_source(p)}," for p in shown]
    sig.append("    seed: int = 0,")
    ret = "tuple[np.ndarray, np.ndarray]" if e.returns[0].startswith("tuple") else "np.ndarray"
    body = [f"def {e.name}(", *sig, f") -> {ret}:"]
    doc = docstring(e)
    body.append('    """' + doc[0])
    body += [("    " + s).rstrip() for s in doc[1:]]
    body.append('    """')
    names = ", ".join(p.front for p in shown)
    body.append(f"    kw = _{e.name}_args({names})")
    if e.kind is not None and not e.kind.function:
        body.append(f'    return _one("{e.kind.name}", length, seed, kw)')
    else:
        sub, name = e.native_call.split(".")
        body.append(f'    _sizes("{e.name}", length, seed)')
        call = f'_guarded("{e.name}", _lib.{sub}.{name}, length, **kw, seed=seed)'
        call = f'_finite("{e.name}", {call}, gaps=True)' if e.gaps else f'_finite("{e.name}", {call})'
        body.append(f"    return {e.result}({call}, length, seed, kw)" if e.result else f"    return {call}")
    return "\n".join(body) + "\n"


def args_source(e: Entry) -> str:
    shown = [p for p in e.params if p.front is not None]
    lines = [f"def _{e.name}_args({', '.join(p.front for p in shown)}):"]
    lines += [f"    {p.front} = {convert(p)}" for p in shown]
    checked = [f'"{p.front}": {p.front}' for p in shown]
    lines.append(f'    _check("{e.name}", {{' + ", ".join(checked) + "})")
    derived = [p for p in e.params if p.front is None]
    for p in derived:
        lines.append(f"    {p.native} = {p.arg.derive}")
    if any(p.arg.size and any(d.native in p.arg.size for d in derived) for p in shown):
        sized = [f'"{p.front}": {p.front}' for p in shown if p.arg.size] + [f'"{d.native}": {d.native}'
                                                                             for d in derived]
        lines.append(f'    _check("{e.name}", {{' + ", ".join(sized) + "}, sizes_only=True)")
    ret = []
    for p in e.params:
        value = p.native if p.front is None else ("_concat(" + p.front + ")" if p.kind == "ragged" else p.front)
        ret.append(f'"{p.native}": {value}')
    lines.append("    return {" + ", ".join(ret) + "}")
    out = []
    for line in lines:  # keep the generated file readable at the usual width
        if len(line) <= WIDTH or not line.startswith(("    return {", "    _check(")):
            out.append(line)
        elif line.startswith("    _check("):
            out.append(line[:line.index("{") + 1])
            out += [f"        {c}," for c in (sized if line.endswith("sizes_only=True)") else checked)]
            out.append("    }" + line[line.rindex("}") + 1:])
        else:
            out.append("    return {")
            out += [f"        {r}," for r in ret]
            out.append("    }")
    return "\n".join(out) + "\n"


HEADER = '''"""Keyword front door: one function per generator, with defaults, named choices and docstrings.

Generated by scripts/make_sim.py from velmora/catalog.py and velmora/_front.py; do not edit by hand.

Every function takes ``length`` and keyword arguments (all with defaults, ``seed``
defaults to 0), converts them (lists, float32 and strided arrays become
contiguous float64; named choices become their codes), checks them against
the declared constraints (velmora.constraints: a ValueError or TypeError that
names the parameter and its valid range, before any native call), and returns exactly what
the positional low-level function returns for the equivalent arguments, bit for
bit. The low-level functions in ``velmora.statistical``, ``velmora.stochastic``
and the other submodules remain the layer for exact control.

Tabular output: :func:`to_series` (a pandas Series), :func:`panel` (many series
as a :class:`Panel`, with ``to_pandas``, ``to_arrow`` and ``to_gluonts``).
Nearest neighbours by DTW distance: :func:`knn` (queries against references).
"""

# ruff: noqa: E501

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, Literal

import numpy as np
from numpy.typing import ArrayLike

from velmora import _front, _lib, kernels
from velmora._simkit import (
    EventCapWarning,
    Panel,
    _blocks,
    _check,
    _choice,
    _finite,
    _concat,
    _flag,
    _floats,
    _guarded,
    _hawkes_cap,
    _int,
    _int_or,
    _ints,
    _law_param,
    _mar_fixed,
    _one,
    _opt_real,
    _pool,
    _ragged,
    _real,
    _side,
    _sizes,
    noise,
    panel,
    register,
    to_series,
)
from velmora.neighbors import knn
'''


def module_source() -> str:
    es = entries()
    consts, literals, seen = [], [], set()
    for e in es:
        for p in e.params:
            if p.kind in ("choice", "pool") and p.choice_const not in seen:
                seen.add(p.choice_const)
                src = "_front.NOISE" if p.choice_const == "_NOISE" else f'_front.arg("{e.key}", "{p.native}").choices'
                consts.append(f"{p.choice_const}: dict[str, int] = {src}")
                lit = _literal_name(p.choice_const)
                literals.append(f"{lit} = Literal[{', '.join(_src(n) for n in p.arg.choices)}]")
    parts = [HEADER, "\n".join(literals), "", "\n".join(consts), ""]
    names = [e.name for e in es]
    parts.append("__all__ = [\n" + "".join(f'    "{n}",\n' for n in sorted([*names, "noise", "panel", "Panel",
                                                                           "to_series", "knn", "EventCapWarning"])) + "]\n")
    for e in es:
        parts += ["", function_source(e), "", args_source(e)]
    builders = [f'    "{e.name}": ({e.name}, _{e.name}_args),' for e in es if e.kind is not None]
    parts += ["", "# Functions that have a batch kind, for panel(): the public function and its argument builder.",
              "_BUILDERS: dict[str, Any] = {", *builders, "}", "register(_BUILDERS)", ""]
    return "\n".join(parts)


PAGE_INTRO = """# The keyword front door: `velmora.sim`

`velmora.sim` has one function per generator (and per batch-only kind: MAR, TCM, TSI). Only `length` is
required; every other parameter is a keyword with a default, `seed` included (default 0). Choices are
names, not codes (`noise="t"`, `method="davies-harte"`, `kernel="matern52"`); arrays may be lists, tuples or
any NumPy array (float32, strided, nested for matrices): they are converted to contiguous float64 before the
call. Lag counts and dimensions follow from the sequences you pass (`sim.garch(arch=[0.1, 0.05],
garch=[0.8])` is a GARCH with two ARCH lags and one GARCH lag). The result is bit-identical to the positional
low-level function called with the equivalent arguments, which stays available for exact control (see the
[reference pages](index.md)). Every function has a NumPy-style docstring: `help(sim.garch)`.
`sim.knn` finds the nearest references of each query by DTW distance, with exact pruning
([neighbors.md](neighbors.md)).

```python
from velmora import sim

x = sim.garch(1000, arch=[0.1], garch=[0.85], noise="t", noise_param=5.0, seed=7)
e = sim.noise(1000, law="laplace", seed=7)          # the standardised innovation stream itself
s = sim.to_series(x, start="2024-01-01", freq="h")  # pandas Series with a DatetimeIndex
p = sim.panel("garch", 100, 500, params={"arch": [0.1]}, seed=1,
              injections={"anomalies": True, "anomaly_types": ["spike"], "anomaly_fraction": 0.01,
                          "spike_magnitude": 8.0})
df = p.to_pandas(start="2024-01-01", freq="h")      # long format: unique_id, ds, y
f = p.to_pandas(start="2024-01-01", freq="h", flags=True)  # adds changepoint, anomaly, missing
table = p.to_arrow(start="2024-01-01", freq="h")    # the same as a pyarrow.Table
entries = p.to_gluonts(start="2024-01-01", freq="h")  # [{"start", "target", "item_id"}, ...]
```

`sim.panel(kind, n_series, length, seed=..., params=..., injections=...)` makes many series of a kind in one
parallel batch: series `i` equals `sim.<kind>(length, **params, seed=seed + i)` before injection. The long
table is `unique_id, ds, y`, so a forecasting library never takes the injection flags for regressors;
`flags=True` adds the boolean columns `changepoint`, `anomaly` and `missing`, and `p.positions(flag, i)` gives
the positions of series `i` (negative `i` counts from the end). Missing values are nulls in Arrow tables and
NaN in NumPy and pandas. `injections` takes the settings of the batch
engine's `pi_config_dict` ([batch kinds](reference/batch_kinds.md#pattern-injection-settings-pi_config_dict)).
pandas is optional (`pip install 'velmora[pandas]'`); `to_arrow` needs only pyarrow when `freq` is a fixed step.

This page is generated from `velmora/catalog.py` and `velmora/_front.py` by `python scripts/make_sim.py`
(which also writes `velmora/sim.py`); the tests fail while either is out of date.
"""


def _limits() -> str:
    rows = []
    for e in entries():
        for p in e.params:
            if p.front is None:
                continue
            for c in constraints.constraints_of(e.name, p.front):
                if constraints.is_limit(c):
                    rows.append(f"`{e.name}(…, {p.front}=…)` {c.text()}")
    return "; ".join(rows)


VALIDATION_HEAD = """## Validation and limits

Every function here checks its arguments before any native call, against the constraints declared per
parameter in `velmora/catalog.py` (`CONSTRAINTS`, vocabulary in `velmora/constraints.py`): the "valid:" part of
each parameter below is printed from them. `velmora.constraints.constraints_of("garch", "omega")` and
`velmora.constraints.bounds("garch", "omega")` read the same declarations under the names used here.

- A wrong type (a string for a number, a float for a count) is a `TypeError`; a value outside its range is a
  `ValueError`. Both messages name the parameter as you wrote it and its valid range, for example
  `noise_param must be > 2 when noise is "t", got 2.0` or `seed must be in [0, 2**64 - 1], got -1`.
  `velmora.InternalAbort` never reaches a caller of the generators of `velmora.sim`, `sim.noise` or `sim.panel`.
- Every float and every value of a float sequence must be finite: NaN and infinity are refused instead of
  turning the series into NaN (the few parameters where infinity means "never" or "no bound", such as
  `iot_sensor`'s `battery_life` or `vital_signs`' clamps, say "not NaN"). Counts and codes must fit in 32 bits, seeds in [0, 2**64 - 1], lengths in
  [1, 2**31 - 1] (batch-only kinds and `sim.panel` also take 0). A pool of choices, and `seasonal_periods`,
  needs at least one entry; sizes that follow from another argument are checked against it.
- A series that overflows (finite arguments too large together, such as a GARCH coefficient of 1e18 or an
  unstable Lorenz step) is a `ValueError` instead of a series of inf or NaN. `iot_sensor` is the one generator
  whose output holds NaN on purpose (missing readings of a failing sensor).
- Should a native check still stop a combination of valid values (a growth rate that overflows over a
  long series), it arrives as a `ValueError` naming the function, not as `velmora.InternalAbort`.
- Noise laws: `noise_param=None` (the default) stands for the law's default: 5 degrees of freedom for `"t"`,
  alpha = 4 for `"skew-normal"`; the other laws ignore the parameter. An explicit value goes to the native
  call unchanged; Student's t needs more than 2 degrees of freedom (finite variance).
- Limits on the work of one call: arguments that set how often a loop runs are bounded, generously for real
  use, so that a typo cannot start hours of work that Ctrl-C cannot stop.
  `sim.panel` takes `n_series` in [0, 2**31 - 1] and `n_workers` in [0, 4096].
- `sim.hawkes_process` warns with `sim.EventCapWarning` (a `RuntimeWarning`) when `max_events` stopped the
  simulation before the end of the series.
- The positional functions of `velmora._lib` keep their own, more lenient checks (and `InternalAbort`).

The bounded arguments: """


def _cell(text: str) -> str:
    return text.replace("|", "\\|").replace("\n", " ")


def page_source() -> str:
    global VALIDATION
    VALIDATION = VALIDATION_HEAD + _limits() + "."
    es = entries()
    out = [PAGE_INTRO, "| function | what it makes | low-level call |", "|---|---|---|"]
    for e in es:
        low = f"`{e.native_call}`" if e.kind is None or e.kind.function else f"`batch.generate_batch` kind {e.kind.code}"
        out.append(f"| [`{e.name}`](#{e.name}) | {_cell(e.summary)} | {low} |")
    out += ["", "`sim.noise(length, law=\"normal\", param=None, seed=0)`: the standardised noise of any law "
                "(iid, mean 0, variance 1), exactly the values the generators scale and add.", "", VALIDATION]
    for e in es:
        shown = [p for p in e.params if p.front is not None]
        out += ["", f"## `{e.name}`", "", e.summary + (" " + e.notes if e.notes else ""), "",
                "| parameter | default | meaning, units, range |", "|---|---|---|",
                f"| `length` | required | {_cell(length_doc(e))} |"]
        for p in shown:
            meaning = documented(e, p)
            if p.kind in ("choice", "pool"):
                meaning += " (" + ", ".join(f'`\"{n}\"`' for n in p.arg.choices) + ")"
            out.append(f"| `{p.front}` | `{_cell(default_source(p))}` | {_cell(meaning)} |")
        out.append(f"| `seed` | `0` | {_cell(seed_doc(e))} |")
        derived = [p for p in e.params if p.front is None]
        if derived:
            out += ["", "Derived: " + "; ".join(f"`{p.native} = {p.arg.derive}`" for p in derived) + "."]
    return "\n".join(out) + "\n"


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true", help="only report files that are out of date")
    args = ap.parse_args(argv)
    return write_or_check({TARGET: module_source(), PAGE: page_source()}, ROOT, args.check, "make_sim.py")


if __name__ == "__main__":
    sys.exit(main())
