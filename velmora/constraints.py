"""The declared parameter constraints of every generator, looked up by front-door name.

The vocabulary (:class:`Interval`, :class:`Finite`, :class:`OneOf`,
:class:`MinSize`, :class:`SizeMatches`, :class:`Relation`, :class:`When`, the
message writer :func:`message` and the common rules such as ``INT32`` and
``SEED``) lives in :mod:`velmora._rules` and is re-exported here, so
``from velmora.constraints import Interval`` works as before.

The declarations live in :data:`velmora.catalog.CONSTRAINTS` (per function or
batch kind and native parameter). :func:`constraints_of` and :func:`bounds`
read them under the front-door names of :mod:`velmora.sim` (``noise_param``,
``arch``) and add what every parameter of a kind gets (finite floats, 32-bit
integers, seeds in [0, 2**64 - 1], lengths in [1, 2**31 - 1], the named
choices). The keyword front door validates with them before any native call,
and the docs print their ranges. :func:`front_params` is the typed view of a
generator's parameters (type, named choices, size rule, declared interval,
conditional rules tied to their named choice, matrix rule) that recipes read.
"""

from __future__ import annotations

import functools
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from velmora import _front, catalog
from velmora._rules import (
    BATCH_LENGTH,
    INT32,
    INT32_MAX,
    INT32_MIN,
    LENGTH,
    N_SERIES,
    SEED,
    UINT64_MAX,
    WORKERS,
    Constraint,
    Finite,
    Interval,
    Correlation,
    Limit,
    MatrixRule,
    MinSize,
    Native,
    NotNaN,
    OneOf,
    Relation,
    SizeMatches,
    Stochastic,
    When,
    message,
    number,
)

__all__ = [
    # vocabulary, from velmora._rules
    "BATCH_LENGTH", "INT32", "INT32_MAX", "INT32_MIN", "LENGTH", "N_SERIES", "SEED", "UINT64_MAX", "WORKERS",
    "Constraint", "Correlation", "Finite", "Interval", "Limit", "MatrixRule", "MinSize", "Native", "NotNaN", "OneOf",
    "Relation", "SizeMatches", "Stochastic", "When",
    "message", "number",
    # lookup
    "FrontParam", "bounds", "check", "constraints_of", "describe", "front_params", "is_limit", "length_and_seed",
    "parameters",
]


def _entries() -> dict[str, tuple[str, Any]]:
    """Front-door name -> (catalog key, declared object: catalog.Function or catalog.Kind)."""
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
        cut = c.intersect(INT32)
        return Limit(cut.lo, cut.hi, cut.lo_open, cut.hi_open) if isinstance(c, Limit) else cut
    return c


def is_limit(c: Constraint) -> bool:
    """True for a declared bound on the work of one call."""
    return isinstance(c, Limit) or (isinstance(c, Relation) and c.limit)


@functools.cache
def _table(kind: str) -> dict[str, tuple[Constraint, ...]]:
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
            best = c if best is None else best.intersect(c)
    return None if best is None else Interval(best.lo, best.hi, best.lo_open, best.hi_open)


@dataclass(frozen=True)
class FrontParam:
    """One front-door parameter of ``velmora.sim.<kind>``, typed from the declaration.

    ``type`` is "float", "int", "bool" (a flag), "choice" (one name of ``choices``), "pool" (a sequence of
    them), "array" (numbers; ``size`` is its size rule, ``matrix`` a k x k matrix given nested or flat,
    ``integer`` whole numbers) or "ragged" (one sequence per component). ``optional``: None is accepted.
    ``interval`` is the declared range that always holds (None: any finite value, or any value for a choice),
    ``when`` the rules that hold only for some values of a named choice (``When.param`` is that choice's
    front-door name), ``matrix_rule`` what a matrix must be (:class:`Stochastic`, :class:`Correlation`), and
    ``rules`` every rule as :func:`constraints_of` gives them."""

    name: str
    native: str
    type: str
    choices: Mapping[str, int] | None = None
    optional: bool = False
    matrix: bool = False
    integer: bool = False
    size: SizeMatches | None = None
    interval: Interval | None = None
    when: tuple[When, ...] = ()
    matrix_rule: MatrixRule | None = None
    rules: tuple[Constraint, ...] = ()
    default: Any = None  # the front door's default (a name for a choice, tuples for arrays, nested for a matrix)

    def range(self, chosen: Mapping[str, Any] | None = None) -> Interval:
        """The interval every value must lie in while each named choice ``c`` of ``when`` may take any value
        in ``chosen[c]`` (a collection of names; a choice missing from ``chosen`` is taken as any value)."""
        out = self.interval or Interval()
        for w in self.when:
            values = None if chosen is None else chosen.get(w.param)
            if values is None or any(v in w.values for v in values):
                for r in w.rules:
                    if isinstance(r, Interval):
                        out = out.intersect(r)
        return Interval(out.lo, out.hi, out.lo_open, out.hi_open)


def _default(cat: Any, arg: Any, typ: str) -> Any:
    """The front door's default, from the declaration: the entry's own default text, or the catalogue's
    example (a named choice shown by its name, arrays as tuples, a matrix as rows)."""
    if arg.default is not None:
        return catalog.evaluate(arg.default)
    if arg.optional:
        return None
    value = catalog.evaluate(cat.example)
    if value is None:
        return None
    if typ in ("choice", "pool"):
        names = {code: name for name, code in arg.choices.items()}
        return names[int(value)] if typ == "choice" else tuple(names[int(v)] for v in value)
    if typ == "array":
        flat = tuple(np.asarray(value).reshape(-1).tolist())
        k = int(round(len(flat) ** 0.5))
        if arg.matrix and len(flat) > 1 and k * k == len(flat):
            return tuple(flat[i * k:(i + 1) * k] for i in range(k))
        return flat
    return {"float": float, "int": int, "bool": bool}.get(typ, lambda v: v)(value)


def _type_of(cat: Any, arg: Any, conv: str | None) -> str:
    if arg.ragged or arg.parse is not None:  # handed to the builder as written (a kernel expression)
        return "ragged"
    if arg.choices is not None:
        return "pool" if arg.pool else "choice"
    if conv is not None:  # a batch slot: float64, its conversion says how it is read
        if cat.kind == "float64 array":
            return "array"
        return {"int": "int", "size": "int", "flag": "bool"}.get(conv, "float")
    return {"float": "float", "int32": "int", "bool": "bool", "float64 array": "array", "int32 array": "array",
            "float or None": "float"}[cat.kind]


@functools.cache
def front_params(kind: str) -> dict[str, FrontParam]:
    """The front-door parameters of ``velmora.sim.<kind>`` (length and seed excluded), in signature order,
    each typed from the catalogue's ``Param``, the entry's ``Arg`` facts and its declared rules. KeyError for
    an unknown kind."""
    entries = _entries()
    if kind not in entries:
        raise KeyError(f"unknown generator {kind!r}")
    key, obj = entries[kind]
    table = _table(kind)
    out: dict[str, FrontParam] = {}
    for cat, conv in _native_params(obj):
        arg = _front.arg(key, cat.name)
        if arg.derive or cat.name in ("length", "seed"):
            continue
        name = arg.name or cat.name
        rules = table[name]
        interval: Interval | None = None
        for c in rules:
            if isinstance(c, Interval):
                interval = c if interval is None else interval.intersect(c)
        typ = _type_of(cat, arg, conv)
        # a parsed text (a kernel expression) may be left out: None draws one per series
        optional = (arg.none_code is not None or arg.optional or arg.law_defaults is not None
                    or arg.parse is not None or cat.kind == "float or None")
        out[name] = FrontParam(
            name, cat.name, typ, arg.choices, optional, arg.matrix, cat.kind == "int32 array",
            next((c for c in rules if isinstance(c, SizeMatches)), None),
            None if interval is None else Interval(interval.lo, interval.hi, interval.lo_open, interval.hi_open),
            tuple(c for c in rules if isinstance(c, When)),
            next((c for c in rules if isinstance(c, MatrixRule)), None), rules, _default(cat, arg, typ))
    return out


def parameters(kind: str) -> tuple[str, ...]:
    """Front-door parameter names of ``kind`` that have constraints, in signature order."""
    return tuple(_table(kind))


@functools.cache
def _checks(kind: str) -> tuple[tuple[str, Constraint, frozenset[str] | None], ...]:
    """(name, rule, names a size rule reads or None) of ``kind``. The conversion of a named choice has
    refused anything else, so OneOf is left out. Size rules run late: a size measured against an empty
    sequence is better reported as that sequence being empty."""
    out = []
    for name, rules in _table(kind).items():
        if name in ("length", "seed"):
            continue
        for rule in rules:
            if isinstance(rule, SizeMatches):
                out.append((name, rule, rule.names()))
            elif not isinstance(rule, OneOf):
                out.append((name, rule, None))
    # plain rules first (so a relation reads values already in their ranges), then relations, then sizes,
    # then what a matrix is (a matrix of the wrong size is reported as such; a matrix rule leaves a size
    # that is no square to the size rules)
    return tuple(sorted(out, key=_stage))


def _stage(item: tuple[str, Constraint, frozenset[str] | None]) -> int:
    rule = item[1]
    if isinstance(rule, MatrixRule):
        return 3
    if item[2] is not None:
        return 2
    return 1 if isinstance(rule, Relation) or (isinstance(rule, When) and any(isinstance(r, Relation)
                                                                               for r in rule.rules)) else 0


@functools.cache
def length_and_seed(kind: str) -> tuple[Constraint, Constraint]:
    """The rules of ``length`` and ``seed`` of ``kind``."""
    table = _table(kind)
    return table["length"][0], table["seed"][0]


def check(kind: str, args: Mapping[str, Any], sizes_only: bool = False) -> None:
    """Validate the converted front-door arguments of ``kind`` (in parameter order; named choices are
    already codes and are not checked again; ``length`` and ``seed`` see :func:`length_and_seed`). A size
    rule that refers to a value not in ``args`` (one derived from the others) waits for the call with
    ``sizes_only``, made once that value is known."""
    for name, rule, reads in _checks(kind):
        if name not in args:
            continue
        if reads is None:
            if not sizes_only:
                rule.check(args[name], name, args)
        elif reads.issubset(args):
            rule.check(args[name], name, args)


def describe(rules: Sequence[Constraint]) -> str:
    """Docs text of a parameter's rules ("finite, >= 0")."""
    return ", ".join(r.text() for r in rules if not isinstance(r, OneOf) and r != INT32)
