"""The small vocabulary of declared parameter constraints, and their lookup.

A constraint states what a parameter accepts: :class:`Interval` (open or
closed ends), :class:`Finite`, :class:`OneOf`, :class:`MinSize`,
:class:`SizeMatches` and :class:`Relation` (between two parameters), plus
:class:`When` (a constraint that holds only for some value of another
parameter, such as the degrees of freedom of Student's t noise). Each one
checks a value with ``check(value, name, args=None)`` and describes itself
with ``text()``; every failure message is written by :func:`message`, so all
of them read "<name> must be <range>, got <value>".

The declarations live in :data:`velmora.catalog.CONSTRAINTS` (per function or
batch kind and native parameter). :func:`constraints_of` and :func:`bounds`
read them under the front-door names of :mod:`velmora.sim` (``noise_param``,
``arch``) and add what every parameter of a kind gets (finite floats, 32-bit
integers, seeds in [0, 2**64 - 1], lengths in [1, 2**31 - 1], the named
choices). The keyword front door validates with them before any native call,
and the docs print their ranges.
"""

from __future__ import annotations

import functools
import math
import numbers
import operator
import re
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
UINT64_MAX = 2**64 - 1

_NAMED = {INT32_MAX: "2**31 - 1", INT32_MIN: "-2**31", UINT64_MAX: "2**64 - 1"}


def number(x: Any) -> str:
    """A bound as the docs and messages print it."""
    if isinstance(x, bool) or not isinstance(x, numbers.Real):
        return repr(x)
    if isinstance(x, numbers.Integral) or (math.isfinite(x) and float(x).is_integer() and abs(x) < 1e15):
        n = int(x)
        return _NAMED.get(n, f"{n:_}".replace("_", "") if abs(n) < 10**7 else _power(n))
    if math.isinf(x):
        return "inf" if x > 0 else "-inf"
    return repr(float(x))


def _power(n: int) -> str:
    for base in (10, 2):
        k = round(math.log(abs(n), base))
        if base**k == abs(n):
            return f"{'-' if n < 0 else ''}{base}**{k}"
    return str(n)


def _shown(value: Any) -> str:
    if isinstance(value, np.ndarray):
        return f"array of {value.size} values" if value.size > 4 else repr(value.tolist())
    if isinstance(value, float | np.floating) and not math.isfinite(value):
        return "nan" if math.isnan(value) else ("inf" if value > 0 else "-inf")
    return repr(value)


def message(name: str, expect: str, got: Any) -> str:
    """The one writer of a constraint failure: names the parameter, its valid range and the value given."""
    return f"{name} must be {expect}, got {_shown(got)}"


class Constraint:
    """Base of the vocabulary. ``error`` is the exception type of a failure."""

    error: type[Exception] = ValueError

    def text(self) -> str:  # pragma: no cover - every subclass has its own
        raise NotImplementedError

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        raise NotImplementedError

    def fail(self, name: str, got: Any, expect: str | None = None) -> None:
        raise self.error(message(name, expect or self.text(), got))


def _elements(value: Any) -> np.ndarray | None:
    """The values of an array argument (all parts of a ragged one), or None for a scalar."""
    if isinstance(value, list | tuple) and value and all(isinstance(v, np.ndarray) for v in value):
        return np.concatenate([np.asarray(v, dtype=np.float64).reshape(-1) for v in value])
    if isinstance(value, np.ndarray | list | tuple):
        return np.asarray(value, dtype=np.float64).reshape(-1)
    return None


@dataclass(frozen=True)
class Interval(Constraint):
    """lo <= value <= hi (either end may be open or None for unbounded). NaN is outside every interval.

    For an array argument, every value must lie in the interval."""

    lo: float | None = None
    hi: float | None = None
    lo_open: bool = False
    hi_open: bool = False

    def text(self) -> str:
        if self.lo is not None and self.hi is not None:
            return (f"in {'(' if self.lo_open else '['}{number(self.lo)}, "
                    f"{number(self.hi)}{')' if self.hi_open else ']'}")
        if self.lo is not None:
            return f"{'>' if self.lo_open else '>='} {number(self.lo)}"
        if self.hi is not None:
            return f"{'<' if self.hi_open else '<='} {number(self.hi)}"
        return "a number"

    def contains(self, x: Any) -> bool:
        if isinstance(x, float | np.floating) and math.isnan(x):
            return False
        if self.lo is not None and (x <= self.lo if self.lo_open else x < self.lo):
            return False
        if self.hi is not None and (x >= self.hi if self.hi_open else x > self.hi):
            return False
        return True

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        values = _elements(value)
        if values is None:
            if not self.contains(value):
                self.fail(name, value)
            return
        for x in values:
            if not self.contains(x):
                self.fail(f"each value of {name}", float(x))


@dataclass(frozen=True)
class Limit(Interval):
    """An interval whose ends bound the work of one call (a loop per cycle, event or component, or the
    integration steps per sample): chosen generously for real use, so that no typo starts work that runs for
    minutes and ignores Ctrl-C."""


@dataclass(frozen=True)
class Finite(Constraint):
    """Not NaN and not infinite (every value, for an array argument)."""

    def text(self) -> str:
        return "finite"

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        values = _elements(value)
        if values is None:
            if value is not None and not math.isfinite(value):
                self.fail(name, value)
        elif not np.isfinite(values).all():
            self.fail(f"each value of {name}", float(values[~np.isfinite(values)][0]))


@dataclass(frozen=True)
class NotNaN(Constraint):
    """Not NaN; infinity allowed (it means "never" or "no bound"). Declared, it replaces :class:`Finite`."""

    def text(self) -> str:
        return "not NaN"

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        if value is not None and math.isnan(value):
            self.fail(name, value)


@dataclass(frozen=True)
class OneOf(Constraint):
    """One of a fixed set of values (the named choices of a parameter)."""

    values: tuple[Any, ...]

    def text(self) -> str:
        return "one of " + ", ".join(repr(v) for v in self.values)

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        if not isinstance(value, str | int | float) or value not in self.values:
            self.fail(name, value)


@dataclass(frozen=True)
class MinSize(Constraint):
    """A sequence of at least ``n`` values."""

    n: int

    def text(self) -> str:
        return f"a sequence of at least {self.n} value{'s' if self.n != 1 else ''}"

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        size = value.size if isinstance(value, np.ndarray) else len(value)
        if size < self.n:
            self.fail(name, value if size == 0 else f"{size} values")


@dataclass(frozen=True)
class SizeMatches(Constraint):
    """A sequence whose size is ``expr``, an expression of the other arguments (``"len(means) ** 2"``)."""

    expr: str

    def text(self) -> str:
        return f"a sequence of {self.expr} values"

    def size(self, args: Mapping[str, Any]) -> int:
        return int(eval(self.expr, {"__builtins__": {"len": len}}, dict(args)))  # noqa: S307 - declared text

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        want = self.size(args or {})
        size = value.size if isinstance(value, np.ndarray) else len(value)
        if size != want:
            self.fail(name, size, f"a sequence of {self.expr} = {want} values")


_OPS = {"<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge, "!=": operator.ne}


def _rename(expr: str, names: Mapping[str, str]) -> str:
    return re.sub(r"[A-Za-z_][A-Za-z_0-9]*", lambda m: names.get(m.group(0), m.group(0)), expr)


@dataclass(frozen=True)
class Relation(Constraint):
    """``a op b``: the value of parameter ``a`` against ``b``, a number or an expression of the other
    parameters (``"upper"``, ``"10000 / dt"``).

    Declared on parameter ``a``; ``check`` reads the others from ``args``. A
    comparison with NaN never holds."""

    a: str
    op: str
    b: str | float
    limit: bool = False  # the relation bounds the work of one call (see Limit)

    def __post_init__(self) -> None:
        if self.op not in _OPS:
            raise ValueError(f"op must be one of {', '.join(_OPS)}, got {self.op!r}")

    def text(self) -> str:
        return f"{self.op} {self.b if isinstance(self.b, str) else number(self.b)}"

    def renamed(self, names: Mapping[str, str]) -> Relation:
        b = _rename(self.b, names) if isinstance(self.b, str) else self.b
        return Relation(names.get(self.a, self.a), self.op, b, self.limit)

    def other(self, args: Mapping[str, Any]) -> Any:
        if not isinstance(self.b, str):
            return self.b
        if self.b in args:
            return args[self.b]
        try:
            return eval(self.b, {"__builtins__": {}}, dict(args))  # noqa: S307 - declared text
        except (ArithmeticError, TypeError):
            return None

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        other = self.other(args or {})
        if other is None or value is None:
            return
        if not _OPS[self.op](value, other):
            shown = f" ({self.b} = {_shown(other)})" if isinstance(self.b, str) else ""
            self.fail(name, value, self.text() + shown)


@dataclass(frozen=True)
class When(Constraint):
    """``rules`` hold while parameter ``param`` has one of ``values`` (``label`` names them in messages)."""

    param: str
    values: tuple[Any, ...]
    rules: tuple[Constraint, ...]
    label: str = ""

    def text(self) -> str:
        cond = self.label or " or ".join(repr(v) for v in self.values)
        return " and ".join(r.text() for r in self.rules) + f" when {self.param} is {cond}"

    def renamed(self, names: Mapping[str, str]) -> When:
        rules = tuple(r.renamed(names) if isinstance(r, Relation | When) else r for r in self.rules)
        return When(names.get(self.param, self.param), self.values, rules, self.label)

    def applies(self, args: Mapping[str, Any] | None) -> bool:
        return args is not None and args.get(self.param) in self.values

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        if not self.applies(args):
            return
        for rule in self.rules:
            try:
                rule.check(value, name, args)
            except (ValueError, TypeError) as exc:
                raise type(exc)(message(name, self.text(), value)) from None


# ------------------------------------------------------------------ lookup

LENGTH = Interval(1, INT32_MAX)
BATCH_LENGTH = Interval(0, INT32_MAX)
SEED = Interval(0, UINT64_MAX)
INT32 = Interval(INT32_MIN, INT32_MAX)
# sim.panel's own arguments (the batch engine refuses pools of more threads).
N_SERIES = Interval(0, INT32_MAX)
WORKERS = Interval(0, 4096)


def _entries() -> dict[str, tuple[str, Any]]:
    """Front-door name -> (catalog key, declared object: catalog.Function or catalog.Kind)."""
    from velmora import _front, catalog

    out: dict[str, tuple[str, Any]] = {}
    for fn in catalog.FUNCTIONS.values():
        if fn.submodule in ("statistical", "stochastic", "volatility", "multivariate", "domain"):
            out[fn.name] = (fn.qualname, fn)
    for name in _front.BATCH_ONLY:
        out[name] = (name, catalog.KINDS[name])
    return out


def _native_params(obj: Any) -> list[tuple[Any, str | None]]:
    """(catalog.Param, slot conversion or None) of a function or batch-only kind."""
    if hasattr(obj, "scalars"):
        return [(obj.slot_param(s), s.conv) for s in (*obj.scalars, *obj.arrays)]
    return [(p, None) for p in obj.params]


def _generic(cat: Any, conv: str | None, declared: tuple[Constraint, ...]) -> tuple[Constraint, ...]:
    """What a parameter gets from its kind alone, before its own declarations (an int32's own interval is
    cut to 32 bits instead)."""
    kind = cat.kind
    if conv is not None:  # batch slot: float64 in the slot list, its conversion says how it is read
        kind = "float64 array" if cat.kind == "float64 array" else ("int32" if conv in ("int", "size") else
                                                                    ("bool" if conv == "flag" else "float"))
    if kind in ("float", "float or None", "float64 array"):
        return () if any(isinstance(c, NotNaN) for c in declared) else (Finite(),)
    if kind == "int32":
        return () if any(isinstance(c, Interval) for c in declared) else (INT32,)
    return ()


def _int32(cat: Any, conv: str | None, c: Constraint) -> Constraint:
    if isinstance(c, Interval) and (cat.kind == "int32" or conv in ("int", "size")):
        cut = _intersect(c, INT32)
        return Limit(cut.lo, cut.hi, cut.lo_open, cut.hi_open) if isinstance(c, Limit) else cut
    return c


def is_limit(c: Constraint) -> bool:
    """True for a declared bound on the work of one call."""
    return isinstance(c, Limit) or (isinstance(c, Relation) and c.limit)


@functools.cache
def _table(kind: str) -> dict[str, tuple[Constraint, ...]]:
    from velmora import _front, catalog

    entries = _entries()
    if kind not in entries:
        raise KeyError(f"unknown generator {kind!r}")
    key, obj = entries[kind]
    declared = catalog.CONSTRAINTS.get(key, {})
    params = _native_params(obj)
    names = {}
    for cat, _ in params:
        arg = _front.arg(key, cat.name)
        if not arg.derive:
            names[cat.name] = arg.name or cat.name
    batch_only = hasattr(obj, "scalars")
    out: dict[str, tuple[Constraint, ...]] = {"length": (BATCH_LENGTH if batch_only else LENGTH,)}
    for cat, conv in params:
        if cat.name not in names or cat.name in ("length", "seed"):
            continue
        arg = _front.arg(key, cat.name)
        own = tuple(_int32(cat, conv, c.renamed(names) if isinstance(c, Relation | When) else c)
                    for c in declared.get(cat.name, ()))
        rules: tuple[Constraint, ...]
        if arg.choices is not None:
            rules = (OneOf(tuple(arg.choices)),)
            if arg.pool:
                rules += (MinSize(1),)
        else:
            rules = _generic(cat, conv, own)
        if arg.size:
            rules += (SizeMatches(arg.size),)
        out[names[cat.name]] = rules + own
    out["seed"] = (SEED,)
    return out


def constraints_of(kind: str, param: str) -> tuple[Constraint, ...]:
    """Every constraint of front-door parameter ``param`` of ``velmora.sim.<kind>``.

    ``kind`` is a generator function name ("garch") or a batch-only kind
    ("mar", "tcm", "tsi"). KeyError for an unknown kind or parameter."""
    table = _table(kind)
    if param not in table:
        raise KeyError(f"{kind} has no parameter {param!r}")
    return table[param]


def bounds(kind: str, param: str) -> Interval | None:
    """The declared interval of a numeric parameter (the narrowest given), or None when it has none.

    Relations, conditional rules and size rules are not folded in."""
    best: Interval | None = None
    for c in constraints_of(kind, param):
        if isinstance(c, Interval):
            best = c if best is None else _intersect(best, c)
    return None if best is None else Interval(best.lo, best.hi, best.lo_open, best.hi_open)


def _intersect(a: Interval, b: Interval) -> Interval:
    lo, lo_open = a.lo, a.lo_open
    if b.lo is not None and (lo is None or b.lo > lo or (b.lo == lo and b.lo_open)):
        lo, lo_open = b.lo, b.lo_open
    hi, hi_open = a.hi, a.hi_open
    if b.hi is not None and (hi is None or b.hi < hi or (b.hi == hi and b.hi_open)):
        hi, hi_open = b.hi, b.hi_open
    return Interval(lo, hi, lo_open, hi_open)


def parameters(kind: str) -> tuple[str, ...]:
    """Front-door parameter names of ``kind`` that have constraints, in signature order."""
    return tuple(_table(kind))


def check(kind: str, args: Mapping[str, Any]) -> None:
    """Validate the converted front-door arguments of ``kind`` (named choices already turned into codes
    are skipped; every other declared rule runs in parameter order)."""
    for name, rules in _table(kind).items():
        if name not in args:
            continue
        value = args[name]
        for rule in rules:
            if not isinstance(rule, OneOf):  # the conversion of a named choice has refused anything else
                rule.check(value, name, args)


def describe(rules: Sequence[Constraint]) -> str:
    """Docs text of a parameter's rules ("finite, >= 0")."""
    return ", ".join(r.text() for r in rules if not isinstance(r, OneOf) and r != INT32)
