"""The vocabulary of declared parameter constraints: what a parameter accepts.

:class:`Interval` (open or closed ends; :class:`Limit` for a bound on the work
of one call), :class:`Finite`, :class:`NotNaN`, :class:`OneOf`,
:class:`MinSize`, :class:`SizeMatches` and :class:`Relation` (between two
parameters), plus :class:`When` (a constraint that holds only for some value of
another parameter, such as the degrees of freedom of Student's t noise) and what
a square matrix is (:class:`Stochastic` for a transition matrix,
:class:`Correlation` for a correlation matrix). Each one checks a value with
``check(value, name, args=None)`` and describes itself with ``text()``; every
failure message is written by :func:`message`, so all of them read "<name> must
be <range>, got <value>". Sizes and relations are small typed expressions of the
other arguments (:func:`parse`: numbers, names, ``len(name)``, ``*``, ``/``,
``**``), written as text in the declaration and never run by Python.

This module sits at the bottom of the package and imports no other velmora
module: the declarations (catalog, patterns) use it, and
:mod:`velmora.constraints` looks the declarations up and re-exports it.
"""

from __future__ import annotations

import functools
import math
import numbers
import operator
import re
from collections.abc import Mapping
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


_SCALARS = frozenset({float, int, bool, type(None)})
_SMALL = 32


def _elements(value: Any) -> np.ndarray | None:
    """The values of an array argument (all parts of a ragged one), or None for a scalar."""
    if type(value) in _SCALARS:
        return None
    if isinstance(value, np.ndarray):
        return value if value.ndim == 1 else value.reshape(-1)
    if isinstance(value, list | tuple) and value and all(isinstance(v, np.ndarray) for v in value):
        return np.concatenate([np.asarray(v, dtype=np.float64).reshape(-1) for v in value])
    if isinstance(value, list | tuple):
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

    def bracket(self) -> str:
        """The interval as written in ranges: "[0, inf)", "(0, 1]" (a missing end is an open infinity)."""
        lo = "-inf" if self.lo is None else number(self.lo)
        hi = "inf" if self.hi is None else number(self.hi)
        return (f"{'(' if self.lo_open or self.lo is None or self.lo == -math.inf else '['}{lo}, "
                f"{hi}{')' if self.hi_open or self.hi is None or self.hi == math.inf else ']'}")

    def intersect(self, other: Interval) -> Interval:
        """The values in both (the narrower end wins; at equal ends the open one)."""
        lo, lo_open = self.lo, self.lo_open
        if other.lo is not None and (lo is None or other.lo > lo or (other.lo == lo and other.lo_open)):
            lo, lo_open = other.lo, other.lo_open
        hi, hi_open = self.hi, self.hi_open
        if other.hi is not None and (hi is None or other.hi < hi or (other.hi == hi and other.hi_open)):
            hi, hi_open = other.hi, other.hi_open
        return Interval(lo, hi, lo_open, hi_open)

    def covers(self, other: Interval) -> bool:
        """True when every value of ``other`` lies in this interval (ends compared with their openness)."""
        lo, hi = self.low, self.high
        olo, ohi = other.low, other.high
        lo_ok = olo > lo or (olo == lo and (not self.lo_open or other.lo_open or math.isinf(lo)))
        hi_ok = ohi < hi or (ohi == hi and (not self.hi_open or other.hi_open or math.isinf(hi)))
        return lo_ok and hi_ok

    @property
    def low(self) -> float:
        """The lower end as a float (-inf when unbounded)."""
        return -math.inf if self.lo is None else float(self.lo)

    @property
    def high(self) -> float:
        """The upper end as a float (inf when unbounded)."""
        return math.inf if self.hi is None else float(self.hi)

    @property
    def empty(self) -> bool:
        lo, hi = self.low, self.high
        return lo > hi or (lo == hi and (self.lo_open or self.hi_open))

    def contains(self, x: Any) -> bool:
        # NaN fails every comparison, so it lies outside every interval
        lo, hi = self.lo, self.hi
        if lo is not None and not (x > lo if self.lo_open else x >= lo):
            return False
        if hi is not None and not (x < hi if self.hi_open else x <= hi):
            return False
        return lo is not None or hi is not None or x == x

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        if type(value) is float or type(value) is int:  # the common case, without the array machinery
            if not self.contains(value):
                self.fail(name, value)
            return
        values = _elements(value)
        if values is None:
            if not self.contains(value):
                self.fail(name, value)
            return
        if values.size <= _SMALL:  # a handful of coefficients: Python beats NumPy's per-call cost
            for x in values.tolist():
                if not self.contains(x):
                    self.fail(f"each value of {name}", x)
            return
        inside = ~np.isnan(values) if values.dtype.kind == "f" else np.ones(values.shape, dtype=bool)
        if self.lo is not None:
            inside &= values > self.lo if self.lo_open else values >= self.lo
        if self.hi is not None:
            inside &= values < self.hi if self.hi_open else values <= self.hi
        if not inside.all():
            self.fail(f"each value of {name}", values[~inside][0].item())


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
        if type(value) is float:
            if value - value != 0.0:  # inf - inf and NaN - NaN are NaN
                self.fail(name, value)
            return
        values = _elements(value)
        if values is None:
            if value is not None and not math.isfinite(value):
                self.fail(name, value)
        elif values.size <= _SMALL:
            for x in values.tolist():
                if x - x != 0.0:
                    self.fail(f"each value of {name}", x)
        elif values.dtype.kind == "f" and not np.isfinite(values).all():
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


# ------------------------------------------------------------------ expressions
# What a size rule or a relation compares with: a small typed expression of the other arguments, written
# as text in the declaration ("len(means) ** 2", "10000 / dt") and parsed once, never evaluated by Python.


class ExprError(ValueError):
    """An expression that cannot be evaluated with the arguments at hand."""


@dataclass(frozen=True)
class Num:
    value: float

    def compute(self, args: Mapping[str, Any]) -> float:
        return self.value

    def names(self) -> frozenset[str]:
        return frozenset()


@dataclass(frozen=True)
class Name:
    name: str

    def compute(self, args: Mapping[str, Any]) -> float:
        if self.name not in args:
            raise ExprError(f"{self.name} is not given")
        v = args[self.name]
        if isinstance(v, bool | np.bool_) or not isinstance(v, numbers.Real):
            raise ExprError(f"{self.name} is not a number, got {_shown(v)}")
        return v

    def names(self) -> frozenset[str]:
        return frozenset({self.name})


@dataclass(frozen=True)
class Len:
    name: str

    def compute(self, args: Mapping[str, Any]) -> float:
        if self.name not in args:
            raise ExprError(f"{self.name} is not given")
        v = args[self.name]
        if isinstance(v, np.ndarray):
            return v.size
        if isinstance(v, list | tuple):
            return len(v)
        raise ExprError(f"{self.name} is not a sequence, got {_shown(v)}")

    def names(self) -> frozenset[str]:
        return frozenset({self.name})


@dataclass(frozen=True)
class BinOp:
    op: str  # "*", "/" or "**" (a whole exponent)
    left: Any
    right: Any

    def compute(self, args: Mapping[str, Any]) -> float:
        a, b = self.left.compute(args), self.right.compute(args)
        if self.op == "*":
            return a * b
        if self.op == "**":
            return a**b
        if b == 0:
            raise ExprError(f"division by zero ({_text_of(self.right)} = {_shown(b)})")
        return a / b

    def names(self) -> frozenset[str]:
        return self.left.names() | self.right.names()


def _text_of(e: Any) -> str:
    if isinstance(e, Num):
        return number(e.value)
    if isinstance(e, Name):
        return e.name
    if isinstance(e, Len):
        return f"len({e.name})"
    return f"{_text_of(e.left)} {e.op} {_text_of(e.right)}"


_TOKEN = re.compile(r"\s*(?:(\d+(?:\.\d*)?(?:e[-+]?\d+)?)|len\s*\(\s*([A-Za-z_]\w*)\s*\)|([A-Za-z_]\w*)|(\*\*|[*/]))")


@functools.cache
def parse(text: str) -> Any:
    """The typed expression of ``text``: numbers, names, ``len(name)``, ``*``, ``/`` and a whole power
    ``**``, evaluated left to right with ``**`` binding first. ValueError for anything else."""
    items: list[Any] = []
    pos = 0
    while pos < len(text.rstrip()):
        m = _TOKEN.match(text, pos)
        if m is None:
            raise ValueError(f"cannot read the expression {text!r} at {text[pos:]!r}")
        num, call, name, op = m.groups()
        items.append(Num(float(num) if "." in num or "e" in num else int(num)) if num else
                     Len(call) if call else Name(name) if name else op)
        pos = m.end()
    operands, ops = items[0::2], items[1::2]
    if (not operands or any(isinstance(o, str) for o in operands) or any(not isinstance(o, str) for o in ops)
            or len(operands) != len(ops) + 1):
        raise ValueError(f"cannot read the expression {text!r}")
    # ** first (a whole number exponent), then * and / from the left
    merged, rest = [operands[0]], []
    for op, right in zip(ops, operands[1:]):
        if op == "**":
            if not (isinstance(right, Num) and float(right.value).is_integer()):
                raise ValueError(f"cannot read the expression {text!r}: ** takes a whole number")
            merged[-1] = BinOp("**", merged[-1], right)
        else:
            rest.append(op)
            merged.append(right)
    out = merged[0]
    for op, right in zip(rest, merged[1:]):
        out = BinOp(op, out, right)
    return out


@dataclass(frozen=True)
class SizeMatches(Constraint):
    """A sequence whose size is ``expr``, an expression of the other arguments (``"len(means) ** 2"``;
    see :func:`parse`)."""

    expr: str

    def __post_init__(self) -> None:
        parse(self.expr)  # a declaration that does not read fails at import

    def text(self) -> str:
        return f"a sequence of {self.expr} values"

    def names(self) -> frozenset[str]:
        """The arguments the size is read from."""
        return parse(self.expr).names()

    def size(self, args: Mapping[str, Any]) -> int:
        try:
            return int(parse(self.expr).compute(args or {}))
        except ExprError as exc:
            raise ValueError(f"the size {self.expr} cannot be evaluated: {exc}") from None

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        want = self.size(args or {})
        size = value.size if isinstance(value, np.ndarray) else len(value)
        if size != want:
            self.fail(name, size, f"a sequence of {self.expr} = {want} values")


def _square(value: Any) -> np.ndarray | None:
    """A flat row-major argument as its k x k matrix, or None when its size is no square (the size rules
    report that)."""
    values = _elements(value)
    if values is None:
        return None
    k = math.isqrt(values.size)
    if k == 0 or k * k != values.size:
        return None
    return np.asarray(values, dtype=np.float64).reshape(k, k)


def _matrix_shown(m: np.ndarray) -> Any:
    return m.tolist() if m.size <= 16 else f"a {m.shape[0]} x {m.shape[0]} matrix"


class MatrixRule(Constraint):
    """A rule about what a square matrix (given flat, row-major) is. Checked after the size rules."""


@dataclass(frozen=True)
class Stochastic(MatrixRule):
    """A transition matrix: every entry >= 0 and each row sums to 1 within ``tol``."""

    tol: float = 1e-9

    def text(self) -> str:
        return f"a row-stochastic matrix (entries >= 0, each row summing to 1 within {self.tol:g})"

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        m = _square(value)
        if m is None:
            return
        for i, row in enumerate(m):
            # NaN fails both tests; an overflowing sum is inf and fails too
            if not (row >= 0.0).all() or not abs(math.fsum(row.tolist()) - 1.0) <= self.tol:
                raise self.error(message(f"row {i} of {name}", "a probability law (entries >= 0 summing to 1 "
                                         f"within {self.tol:g}) of a row-stochastic matrix", row.tolist()))


@dataclass(frozen=True)
class Correlation(MatrixRule):
    """A correlation matrix: symmetric and with a unit diagonal (within ``tol``), positive definite."""

    tol: float = 1e-12

    def text(self) -> str:
        return "a correlation matrix (symmetric, unit diagonal, positive definite)"

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        m = _square(value)
        if m is None:
            return
        why = ""
        if not np.isfinite(m).all():
            why = "not finite"
        elif not (np.abs(np.diagonal(m) - 1.0) <= self.tol).all():
            why = "its diagonal is not 1"
        elif not (np.abs(m - m.T) <= self.tol).all():
            why = "not symmetric"
        else:
            try:
                np.linalg.cholesky(m)
            except np.linalg.LinAlgError:
                why = "not positive definite"
        if why:
            raise self.error(message(name, self.text(), _matrix_shown(m)) + f" ({why})")


_OPS = {"<": operator.lt, "<=": operator.le, ">": operator.gt, ">=": operator.ge, "!=": operator.ne}


def _rename(expr: str, names: Mapping[str, str]) -> str:
    return re.sub(r"[A-Za-z_][A-Za-z_0-9]*", lambda m: names.get(m.group(0), m.group(0)), expr)


@dataclass(frozen=True)
class Relation(Constraint):
    """``a op b``: the value of parameter ``a`` against ``b``, a number or an expression of the other
    parameters (``"upper"``, ``"10000 / dt"``; see :func:`parse`).

    Declared on parameter ``a``; ``check`` reads the others from ``args``. A
    comparison with NaN never holds, and an expression that cannot be evaluated (an argument missing, not
    a number, a division by zero) is an error, never a pass."""

    a: str
    op: str
    b: str | float
    limit: bool = False  # the relation bounds the work of one call (see Limit)

    def __post_init__(self) -> None:
        if self.op not in _OPS:
            raise ValueError(f"op must be one of {', '.join(_OPS)}, got {self.op!r}")
        if isinstance(self.b, str):
            parse(self.b)

    def text(self) -> str:
        return f"{self.op} {self.b if isinstance(self.b, str) else number(self.b)}"

    def renamed(self, names: Mapping[str, str]) -> Relation:
        b = _rename(self.b, names) if isinstance(self.b, str) else self.b
        return Relation(names.get(self.a, self.a), self.op, b, self.limit)

    def other(self, args: Mapping[str, Any]) -> Any:
        if not isinstance(self.b, str):
            return self.b
        return parse(self.b).compute(args)

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        if value is None:  # an optional argument left out
            return
        try:
            other = self.other(args or {})
        except (ExprError, ArithmeticError) as exc:
            raise self.error(message(name, self.text(), value) + f" ({self.b} cannot be evaluated: {exc})") from None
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



_NATIVE = {"positive": "> 0", "non_negative": ">= 0"}


@dataclass(frozen=True)
class Native(Constraint):
    """A check the native extension runs itself, with a message that is part of its interface
    ("<name> must be > 0", no value): ``rule`` names its writer in src/common/rules.hpp. The generated
    prologues and batch adapters call it; the Python-side declared ranges leave it out."""

    rule: str  # "positive" or "non_negative"

    def __post_init__(self) -> None:
        if self.rule not in _NATIVE:
            raise ValueError(f"rule must be one of {', '.join(_NATIVE)}, got {self.rule!r}")

    def text(self) -> str:
        return _NATIVE[self.rule]

    def check(self, value: Any, name: str, args: Mapping[str, Any] | None = None) -> None:
        if value <= 0 if self.rule == "positive" else value < 0:
            raise self.error(f"{name} must be {self.text()}")


# ------------------------------------------------------------------ common rules

LENGTH = Interval(1, INT32_MAX)
BATCH_LENGTH = Interval(0, INT32_MAX)
SEED = Interval(0, UINT64_MAX)
INT32 = Interval(INT32_MIN, INT32_MAX)
# sim.panel's own arguments (the batch engine refuses pools of more threads).
N_SERIES = Interval(0, INT32_MAX)
WORKERS = Interval(0, 4096)
