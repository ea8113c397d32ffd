"""Corpus recipes: parsing, validation, the counter-based draws and generation.

The public names are in :mod:`velmora.recipes` (see its docstring); files,
datasets and Dask runs are in :mod:`velmora._recipe_io`, which builds on this
module.
"""

from __future__ import annotations

import functools
import inspect
import json
import math
import operator
import os
import re
import tomllib
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass, field
from typing import Any

import numpy as np

from velmora import _front, _recipe_draw as rd, catalog, columnar, patterns
from velmora.constraints import Interval

INJECTIONS = ("changepoints", "anomalies", "missing_data")
# Per-series numeric injection settings, in the order of the rows entry's pi_values.
INJECTION_NUMBERS = ("num_changepoints", "anomaly_fraction", "spike_magnitude", "dip_magnitude",
                     "level_shift_magnitude", "level_shift_duration", "missing_rate", "missing_block_size",
                     "missing_seasonal_period")
_INJECTION_INTS = {"num_changepoints", "level_shift_duration", "missing_block_size", "missing_seasonal_period"}
_INJECTION_OWNER = {"num_changepoints": "changepoints", "anomaly_fraction": "anomalies",
                    "spike_magnitude": "anomalies", "dip_magnitude": "anomalies",
                    "level_shift_magnitude": "anomalies", "level_shift_duration": "anomalies",
                    "missing_rate": "missing_data", "missing_block_size": "missing_data",
                    "missing_seasonal_period": "missing_data"}
_INJECTION_FIXED = {"changepoints": ("changepoint_type", "changepoint_locations", "changepoint_level_changes",
                                     "changepoint_trend_changes", "changepoint_variance_changes"),
                    "anomalies": ("anomaly_types",), "missing_data": ("missing_pattern",)}
_INJECTION_RANGES = {"anomaly_fraction": (0.0, 1.0), "missing_rate": (0.0, 1.0), "num_changepoints": (0, 1000),
                     "level_shift_duration": (1, 1 << 20), "missing_block_size": (1, 1 << 20),
                     "missing_seasonal_period": (1, 1 << 20)}

SCALAR_PRIORS = ("uniform", "log_uniform", "normal", "log_normal", "choice", "int_range")
STRUCTURED_PRIORS = ("stationary_ar", "invertible_ma", "garch", "dirichlet", "markov", "lkj")
LENGTH_DEFAULT = 256
POINTS_PER_CHUNK = 1_000_000


class RecipeError(ValueError):
    """A recipe that cannot be generated; the message names the component and parameter."""


# ------------------------------------------------------------- front door

@dataclass(frozen=True)
class FrontParam:
    """One front-door parameter of a kind: its type and default."""

    name: str
    type: str  # "float", "int", "bool", "choice", "array", "pool", "ragged"
    default: Any
    choices: Mapping[str, int] | None = None


@functools.cache
def kind_params(kind: str) -> dict[str, FrontParam]:
    """Front-door parameters of a batch kind (``velmora.sim`` names), length and seed excluded."""
    from velmora import sim

    fn = sim._BUILDERS[kind][0]
    k = catalog.KINDS[kind]
    key = k.function or k.name
    by_front: dict[str, _front.Arg] = {}
    for slot in (*k.scalars, *k.arrays):
        a = _front.arg(key, slot.name)
        by_front[a.name or slot.name] = a
    out: dict[str, FrontParam] = {}
    for p in inspect.signature(fn).parameters.values():
        if p.name in ("length", "seed"):
            continue
        a = by_front.get(p.name, _front.Arg())
        d = p.default
        ann = str(p.annotation).split("|")[0].strip()  # "float | None": a float that may be left out
        if a.choices is not None:
            typ = "pool" if a.pool else "choice"
        elif a.ragged or a.parse is not None:  # handed to the builder as written (a kernel expression)
            typ = "ragged"
        elif ann == "bool" or isinstance(d, bool):
            typ = "bool"
        elif ann == "int":
            typ = "int"
        elif ann == "float":
            typ = "float"
        else:
            typ = "array"
        out[p.name] = FrontParam(p.name, typ, d, a.choices)
    return out


@functools.cache
def _defaults_cached(kind: str) -> tuple[tuple[str, Any], ...]:
    from velmora import sim

    fn = sim._BUILDERS[kind][0]
    return tuple((p.name, p.default) for p in inspect.signature(fn).parameters.values()
                 if p.name not in ("length", "seed"))


def _defaults(kind: str) -> dict[str, Any]:
    """The front door's defaults of a kind (length and seed excluded)."""
    return dict(_defaults_cached(kind))


def batch_kinds() -> list[str]:
    from velmora import sim

    return list(sim._BUILDERS)


# ------------------------------------------------------------- declared ranges

_NUM = r"(-?(?:\d+(?:\.\d*)?|\.\d+)(?:e-?\d+)?)"


@functools.cache
def _doc_range(kind: str, name: str) -> tuple[float, float, bool, bool]:
    """The range a parameter's documentation states (``>= 0``, ``> 0``, ``in [a, b]``, ...): the
    fallback when velmora.constraints is not there. Returns (low, high, low_open, high_open)."""
    from velmora import sim

    doc = sim._BUILDERS[kind][0].__doc__ or ""
    m = re.search(rf"^    {re.escape(name)} : [^\n]*\n((?:        [^\n]*\n?)+)", doc, re.M)
    text = " ".join(m.group(1).split()) if m else ""
    low, high, lo_open, hi_open = -math.inf, math.inf, False, False
    lead = r"(?:^|[,;] )"  # a range phrase of its own, not a comparison inside a sentence
    r = re.search(rf"in ([\[(]){_NUM}, {_NUM}([\])])", text)
    if r:
        return float(r.group(2)), float(r.group(3)), r.group(1) == "(", r.group(4) == ")"
    r = re.search(rf"{lead}(>=|>) {_NUM}", text)
    if r:
        low, lo_open = float(r.group(2)), r.group(1) == ">"
    r = re.search(rf"{lead}(<=|<) {_NUM}", text)
    if r:
        high, hi_open = float(r.group(2)), r.group(1) == "<"
    return low, high, lo_open, hi_open


@functools.cache
def declared_range(kind: str, name: str) -> tuple[float, float, bool, bool]:
    """(low, high, low_open, high_open) of a front-door parameter, from velmora.constraints where it
    declares one, else from the parameter's documentation."""
    try:
        from velmora import constraints  # type: ignore[attr-defined]
    except ImportError:
        constraints = None
    if constraints is not None:
        try:
            b = constraints.bounds(kind, name)
        except (KeyError, ValueError, AttributeError, TypeError):
            b = None
        if b is not None:
            lo, hi = getattr(b, "lo", None), getattr(b, "hi", None)
            lo_open, hi_open = bool(getattr(b, "lo_open", False)), bool(getattr(b, "hi_open", False))
            return (-math.inf if lo is None else float(lo), math.inf if hi is None else float(hi), lo_open, hi_open)
    return _doc_range(kind, name)


def _fmt(x: float) -> str:
    """A bound as written: whole numbers in full, others shortest."""
    if math.isfinite(x) and x == int(x) and abs(x) < 1e16:
        return str(int(x))
    return f"{x:g}"


def _range_text(r: tuple[float, float, bool, bool]) -> str:
    lo, hi, lo_open, hi_open = r
    return f"{'(' if lo_open else '['}{_fmt(lo)}, {_fmt(hi)}{')' if hi_open else ']'}"


def _inside(x: float, r: tuple[float, float, bool, bool]) -> bool:
    lo, hi, lo_open, hi_open = r
    return (x > lo if lo_open else x >= lo) and (x < hi if hi_open else x <= hi)


# ------------------------------------------------------------- priors

@dataclass(frozen=True)
class Prior:
    """A prior over one parameter: ``fixed`` (``value``) or a named law with its settings."""

    kind: str
    settings: Mapping[str, Any] = field(default_factory=dict)

    @property
    def fixed(self) -> bool:
        return self.kind == "fixed"

    def to_value(self) -> Any:
        if self.fixed:
            return self.settings["value"]
        return {"prior": self.kind, **self.settings}


def _prior_of(value: Any, where: str) -> Prior:
    if isinstance(value, Mapping):
        if "prior" not in value:
            raise RecipeError(f"{where}: a table needs a 'prior' key (one of {', '.join(SCALAR_PRIORS + STRUCTURED_PRIORS)})")
        kind = value["prior"]
        if kind not in SCALAR_PRIORS + STRUCTURED_PRIORS:
            raise RecipeError(f"{where}: unknown prior {kind!r}; expected one of "
                              f"{', '.join(SCALAR_PRIORS + STRUCTURED_PRIORS)}")
        return Prior(kind, {k: v for k, v in value.items() if k != "prior"})
    return Prior("fixed", {"value": value})


def _num(where: str, s: Mapping[str, Any], key: str, default: Any = None) -> float:
    v = s.get(key, default)
    if v is None:
        raise RecipeError(f"{where}: missing {key!r}")
    if isinstance(v, bool) or not isinstance(v, (int, float)) or not math.isfinite(v):
        raise RecipeError(f"{where}: {key!r} must be a finite number, got {v!r}")
    return float(v)


def _bounds_pair(where: str, s: Mapping[str, Any], key: str, default: tuple[float, float]) -> tuple[float, float]:
    v = s.get(key, default)
    if isinstance(v, Mapping):
        v = (v.get("low"), v.get("high"))
    if (not isinstance(v, (list, tuple)) or len(v) != 2
            or not all(isinstance(x, (int, float)) and not isinstance(x, bool) and math.isfinite(x) for x in v)
            or v[0] > v[1]):
        raise RecipeError(f"{where}: {key!r} must be [low, high] with low <= high, got {v!r}")
    return float(v[0]), float(v[1])


_ALLOWED = {
    "uniform": {"low", "high"}, "log_uniform": {"low", "high"}, "normal": {"mean", "std", "low", "high"},
    "log_normal": {"mean", "std", "low", "high"}, "choice": {"values", "weights"}, "int_range": {"low", "high"},
    "stationary_ar": {"order", "radius"}, "invertible_ma": {"order", "radius"},
    "garch": {"p", "q", "persistence", "arch_share"}, "dirichlet": {"alpha", "k"},
    "markov": {"k", "alpha", "stay"}, "lkj": {"k", "eta"},
}


# ------------------------------------------------------------- recipe model

@dataclass(frozen=True)
class Component:
    name: str
    kind: str
    weight: float
    params: Mapping[str, Prior]
    length: Prior | None = None
    injections: Mapping[str, Mapping[str, Any]] = field(default_factory=dict)

    def to_dict(self) -> dict[str, Any]:
        out: dict[str, Any] = {"name": self.name, "kind": self.kind, "weight": self.weight}
        if self.length is not None:
            out["length"] = self.length.to_value()
        out["params"] = {k: p.to_value() for k, p in self.params.items()}
        if self.injections:
            out["injections"] = {k: {kk: (vv.to_value() if isinstance(vv, Prior) else vv) for kk, vv in v.items()}
                                 for k, v in self.injections.items()}
        return out


@dataclass(frozen=True)
class Recipe:
    name: str
    components: tuple[Component, ...]
    description: str = ""
    length: Prior | None = None

    @property
    def component_names(self) -> list[str]:
        return [c.name for c in self.components]

    def to_dict(self) -> dict[str, Any]:
        out: dict[str, Any] = {"name": self.name}
        if self.description:
            out["description"] = self.description
        if self.length is not None:
            out["length"] = self.length.to_value()
        out["component"] = [c.to_dict() for c in self.components]
        return out

    def to_toml(self) -> str:
        return self._toml_text

    def to_json(self) -> str:
        return self._json_text

    # Computed once: every chunk writes the TOML into its metadata and keys caches by the JSON.
    @functools.cached_property
    def _toml_text(self) -> str:
        return _toml(self.to_dict())

    @functools.cached_property
    def _json_text(self) -> str:
        return json.dumps(self.to_dict(), sort_keys=True)

    def save(self, path: str | os.PathLike[str]) -> None:
        with open(path, "w", encoding="utf-8") as f:
            f.write(self.to_toml())


def load(source: str | os.PathLike[str] | Mapping[str, Any] | Recipe) -> Recipe:
    """A recipe from a mapping, a TOML file path, or a Recipe; validated in full."""
    if isinstance(source, Recipe):
        return source
    if isinstance(source, Mapping):
        data = source
    else:
        if not isinstance(source, (str, os.PathLike)):  # an int would be read as an open file descriptor
            raise TypeError(f"recipe must be a path, a mapping or a Recipe, got {type(source).__name__}")
        with open(source, "rb") as f:
            try:
                data = tomllib.load(f)
            except tomllib.TOMLDecodeError as exc:
                raise RecipeError(f"{os.fspath(source)}: not valid TOML: {exc}") from None
    return _validate(_parse(data))


def loads(text: str) -> Recipe:
    """A recipe from TOML text."""
    try:
        return load(tomllib.loads(text))
    except tomllib.TOMLDecodeError as exc:
        raise RecipeError(f"not valid TOML: {exc}") from None


_TOP_KEYS = {"name", "description", "length", "component"}
_COMPONENT_KEYS = {"name", "kind", "weight", "params", "length", "injections"}


def _parse(data: Mapping[str, Any]) -> Recipe:
    unknown = set(data) - _TOP_KEYS
    if unknown:
        raise RecipeError(f"unknown recipe keys {sorted(unknown)}; expected {sorted(_TOP_KEYS)}")
    comps = data.get("component")
    if not isinstance(comps, Sequence) or isinstance(comps, str) or not comps:
        raise RecipeError("a recipe needs at least one [[component]]")
    kinds = batch_kinds()
    out = []
    seen: set[str] = set()
    for j, c in enumerate(comps):
        if not isinstance(c, Mapping):
            raise RecipeError(f"component {j} must be a table")
        name = str(c.get("name", c.get("kind", f"component{j}")))
        where = f"component {name!r}"
        unknown = set(c) - _COMPONENT_KEYS
        if unknown:
            raise RecipeError(f"{where}: unknown keys {sorted(unknown)}; expected {sorted(_COMPONENT_KEYS)}")
        if name in seen:
            raise RecipeError(f"{where}: component names must be unique")
        seen.add(name)
        kind = c.get("kind")
        if kind not in kinds:
            raise RecipeError(f"{where}: unknown kind {kind!r}; expected one of {', '.join(kinds)}")
        weight = c.get("weight", 1.0)
        if isinstance(weight, bool) or not isinstance(weight, (int, float)) or not (math.isfinite(weight) and weight > 0):
            raise RecipeError(f"{where}: weight must be a positive finite number, got {weight!r}")
        params_in = c.get("params", {})
        if not isinstance(params_in, Mapping):
            raise RecipeError(f"{where}: params must be a table")
        params = {str(k): _prior_of(v, f"{where}, parameter {k!r}") for k, v in params_in.items()}
        length = _prior_of(c["length"], f"{where}, length") if "length" in c else None
        inj_in = c.get("injections", {})
        if not isinstance(inj_in, Mapping):
            raise RecipeError(f"{where}: injections must be a table")
        injections = {}
        for key, settings in inj_in.items():
            if key not in INJECTIONS:
                raise RecipeError(f"{where}: unknown injection {key!r}; expected one of {', '.join(INJECTIONS)}")
            if not isinstance(settings, Mapping):
                raise RecipeError(f"{where}, injection {key!r}: must be a table")
            injections[key] = {k: (_prior_of(v, f"{where}, injection {key!r}, {k!r}") if k in INJECTION_NUMBERS else v)
                               for k, v in settings.items()}
        out.append(Component(name, kind, float(weight), params, length, injections))
    length = _prior_of(data["length"], "recipe length") if "length" in data else None
    return Recipe(str(data.get("name", "recipe")), tuple(out), str(data.get("description", "")), length)


# ------------------------------------------------------------- validation

def _support(prior: Prior, where: str) -> tuple[float, float] | None:
    """(min, max) a numeric scalar prior can draw (None for choices of names)."""
    s = prior.settings
    k = prior.kind
    extra = set(s) - _ALLOWED.get(k, {"value"})
    if extra:
        raise RecipeError(f"{where}: unknown settings {sorted(extra)} for prior {k!r}")
    if k in ("uniform", "int_range"):
        lo, hi = _num(where, s, "low"), _num(where, s, "high")
        if lo > hi:
            raise RecipeError(f"{where}: low {lo:g} > high {hi:g}")
        if k == "int_range" and (lo != int(lo) or hi != int(hi)):
            raise RecipeError(f"{where}: int_range bounds must be whole numbers")
        return lo, hi
    if k == "log_uniform":
        lo, hi = _num(where, s, "low"), _num(where, s, "high")
        if not 0 < lo <= hi:
            raise RecipeError(f"{where}: log_uniform needs 0 < low <= high, got [{lo:g}, {hi:g}]")
        return lo, hi
    if k in ("normal", "log_normal"):
        mean, std = _num(where, s, "mean"), _num(where, s, "std")
        if std <= 0:
            raise RecipeError(f"{where}: std must be > 0, got {std:g}")
        lo = _num(where, s, "low") if "low" in s else -math.inf
        hi = _num(where, s, "high") if "high" in s else math.inf
        if k == "log_normal":
            lo = max(lo, 0.0)
        if lo > hi:
            raise RecipeError(f"{where}: low {lo:g} > high {hi:g}")
        return lo, hi
    if k == "choice":
        vals = s.get("values")
        if not isinstance(vals, Sequence) or isinstance(vals, str) or not vals:
            raise RecipeError(f"{where}: choice needs a non-empty list 'values'")
        w = s.get("weights")
        if w is not None:
            if (not isinstance(w, Sequence) or len(w) != len(vals)
                    or not all(isinstance(x, (int, float)) and not isinstance(x, bool) and math.isfinite(x) and x > 0
                               for x in w)):
                raise RecipeError(f"{where}: weights must be {len(vals)} positive numbers, got {w!r}")
        if all(isinstance(v, (int, float)) and not isinstance(v, bool) for v in vals):
            return float(min(vals)), float(max(vals))
        return None
    return None


def _clip_support(prior: Prior, rng: tuple[float, float, bool, bool]) -> tuple[float, float]:
    """The support of a normal/log-normal prior once truncated to the declared range."""
    lo, hi = _support(prior, "")  # type: ignore[misc]
    return max(lo, rng[0]), min(hi, rng[1])


def _validate(recipe: Recipe) -> Recipe:
    for c in recipe.components:
        fp = kind_params(c.kind)
        where = f"component {c.name!r} ({c.kind})"
        for name, prior in c.params.items():
            pw = f"{where}, parameter {name!r}"
            if name not in fp:
                raise RecipeError(f"{pw}: unknown parameter; {c.kind} takes {', '.join(fp)}")
            _check_prior(c, fp, name, prior, pw)
        for lp, lw in ((c.length, f"{where}, length"),):
            if lp is not None:
                _check_length(lp, lw)
        for inj, settings in c.injections.items():
            _check_injection(inj, settings, f"{where}, injection {inj!r}")
        _probe(c)
    if recipe.length is not None:
        _check_length(recipe.length, "recipe length")
    return recipe


def _check_length(prior: Prior, where: str) -> None:
    if prior.fixed:
        v = prior.settings["value"]
        if isinstance(v, bool) or not isinstance(v, int) or not 1 <= v <= catalog_int32_max():
            raise RecipeError(f"{where}: a fixed length must be an integer in [1, 2**31 - 1], got {v!r}")
        return
    if prior.kind not in ("int_range", "choice"):
        raise RecipeError(f"{where}: a length takes a fixed value, 'int_range' or 'choice', not {prior.kind!r}")
    sup = _support(prior, where)
    if prior.kind == "choice" and not all(isinstance(v, int) and not isinstance(v, bool) for v in prior.settings["values"]):
        raise RecipeError(f"{where}: length choices must be integers")
    if sup is None or sup[0] < 1 or sup[1] > catalog_int32_max():
        raise RecipeError(f"{where}: support {sup} leaves the range [1, 2147483647]")


def catalog_int32_max() -> int:
    return 2**31 - 1


def _check_injection(inj: str, settings: Mapping[str, Any], where: str) -> None:
    p = settings.get("probability", 1.0)
    if isinstance(p, bool) or not isinstance(p, (int, float)) or not 0.0 <= p <= 1.0:
        raise RecipeError(f"{where}: probability must be a number in [0, 1], got {p!r}")
    for key, v in settings.items():
        if key == "probability":
            continue
        if key in INJECTION_NUMBERS:
            if _INJECTION_OWNER[key] != inj:
                raise RecipeError(f"{where}: {key!r} belongs to the {_INJECTION_OWNER[key]!r} injection")
            kw = f"{where}, {key!r}"
            if v.kind not in ("fixed",) + SCALAR_PRIORS[:-2] + ("int_range", "choice"):
                raise RecipeError(f"{kw}: prior {v.kind!r} does not apply to a number")
            if v.fixed:
                val = v.settings["value"]
                if isinstance(val, bool) or not isinstance(val, (int, float)):
                    raise RecipeError(f"{kw}: must be a number, got {val!r}")
                sup = (float(val), float(val))
            else:
                sup = _support(v, kw)
                if sup is None:
                    raise RecipeError(f"{kw}: choices must be numbers")
            if key in _INJECTION_INTS and v.kind not in ("fixed", "int_range", "choice"):
                raise RecipeError(f"{kw}: an integer setting takes a fixed value, 'int_range' or 'choice'")
            if v.kind in ("fixed", "choice") and not all(math.isfinite(x) for x in sup):
                raise RecipeError(f"{kw}: values must be finite, got {_fmt(sup[0])} … {_fmt(sup[1])}")
            rng = _injection_range(key)
            # Injection draws are not truncated, so a normal prior's own low/high must keep it in range.
            if not (_inside(sup[0], rng) and _inside(sup[1], rng)):
                hint = " (give low and high inside it)" if v.kind in ("normal", "log_normal") else ""
                raise RecipeError(f"{kw}: prior support [{_fmt(sup[0])}, {_fmt(sup[1])}] leaves the valid range "
                                  f"{_range_text(rng)}{hint}")
        elif key in _INJECTION_FIXED[inj]:
            if isinstance(v, Mapping):
                raise RecipeError(f"{where}: {key!r} takes a fixed value, not a prior")
            try:  # the one validator of injection settings, as for sim.panel and the command line
                patterns.validate_injections({key: v})
            except (TypeError, ValueError) as e:
                raise RecipeError(f"{where}: {e}") from None
        else:
            allowed = ("probability", *_INJECTION_FIXED[inj], *[k for k, o in _INJECTION_OWNER.items() if o == inj])
            raise RecipeError(f"{where}: unknown setting {key!r}; expected one of {', '.join(allowed)}")
    if inj == "anomalies" and "anomaly_fraction" in settings and not settings.get("anomaly_types"):
        raise RecipeError(f"{where}: anomaly_types is needed with anomaly_fraction (e.g. [\"spike\", \"dip\"])")


def _injection_range(key: str) -> tuple[float, float, bool, bool]:
    """The declared range of a numeric injection setting (velmora.patterns), cut to the recipe's work limits."""
    lo, hi = -math.inf, math.inf
    lo_open = hi_open = False
    limit = _INJECTION_RANGES.get(key)
    rules = [*patterns.SETTINGS_BY_NAME[key].rules, *([Interval(*limit)] if limit else [])]
    for r in rules:
        if isinstance(r, Interval):
            if r.lo is not None and (r.lo > lo or (r.lo == lo and r.lo_open)):
                lo, lo_open = float(r.lo), r.lo_open
            if r.hi is not None and (r.hi < hi or (r.hi == hi and r.hi_open)):
                hi, hi_open = float(r.hi), r.hi_open
    return lo, hi, lo_open, hi_open


_NUMBER_PRIORS = ("uniform", "log_uniform", "normal", "log_normal", "choice", "int_range")
_ARRAY_PRIORS = {"stationary_ar", "invertible_ma", "garch", "dirichlet", "markov", "lkj"}


def _check_prior(c: Component, fp: dict[str, FrontParam], name: str, prior: Prior, where: str) -> None:
    p = fp[name]
    if prior.fixed:
        return  # checked by the probe (the front door's own checks)
    if p.type in ("float", "int"):
        if prior.kind not in _NUMBER_PRIORS:
            raise RecipeError(f"{where}: prior {prior.kind!r} does not apply to a number")
        if p.type == "int" and prior.kind not in ("int_range", "choice"):
            raise RecipeError(f"{where}: an integer parameter takes 'int_range' or 'choice', not {prior.kind!r}")
        sup = _support(prior, where)
        if sup is None:
            raise RecipeError(f"{where}: choices must be numbers")
        if p.type == "int" and prior.kind == "choice" and not all(float(v) == int(v) for v in prior.settings["values"]):
            raise RecipeError(f"{where}: choices must be whole numbers")
        rng = declared_range(c.kind, name)
        if prior.kind in ("normal", "log_normal"):
            sup = _clip_support(prior, rng)
            if sup[0] > sup[1]:
                raise RecipeError(f"{where}: prior support is empty inside the valid range {_range_text(rng)}")
        if not (_inside(sup[0], rng) and _inside(sup[1], rng)):
            raise RecipeError(f"{where}: prior support [{_fmt(sup[0])}, {_fmt(sup[1])}] leaves the valid range "
                              f"{_range_text(rng)}")
    elif p.type in ("choice", "bool"):
        if prior.kind != "choice":
            raise RecipeError(f"{where}: a named choice takes 'choice', not {prior.kind!r}")
        _support(prior, where)
        for v in prior.settings["values"]:
            if p.type == "bool" and not isinstance(v, bool):
                raise RecipeError(f"{where}: choices must be true or false, got {v!r}")
            if p.type == "choice" and v not in (p.choices or {}):
                raise RecipeError(f"{where}: unknown choice {v!r}; expected one of {', '.join(map(repr, p.choices or {}))}")
    elif p.type == "array":
        if prior.kind == "choice":
            _support(prior, where)
            rng = declared_range(c.kind, name)
            for v in prior.settings["values"]:
                if isinstance(v, str) or not isinstance(v, Sequence):
                    raise RecipeError(f"{where}: choices of an array parameter must be lists, got {v!r}")
                flat = np.asarray(v, dtype=np.float64).reshape(-1)
                if flat.size and not (_inside(float(flat.min()), rng) and _inside(float(flat.max()), rng)):
                    raise RecipeError(f"{where}: prior support [{flat.min():g}, {flat.max():g}] (choice {v!r}) "
                                      f"leaves the valid range {_range_text(rng)}")
            return
        if prior.kind not in _ARRAY_PRIORS:
            raise RecipeError(f"{where}: prior {prior.kind!r} does not apply to an array parameter")
        _check_structured(c, name, prior, where)
    else:
        if prior.kind != "choice":
            raise RecipeError(f"{where}: {p.type} parameters take a fixed value or 'choice'")
        _support(prior, where)


def _order(where: str, s: Mapping[str, Any], key: str, default: Any) -> tuple[int, int]:
    v = s.get(key, default)
    if isinstance(v, int) and not isinstance(v, bool):
        v = (v, v)
    lo, hi = _bounds_pair(where, {key: v}, key, (0, 0))
    if lo != int(lo) or hi != int(hi) or lo < 0 or hi > 64:
        raise RecipeError(f"{where}: {key!r} must be whole numbers in [0, 64], got {v!r}")
    return int(lo), int(hi)


def _check_structured(c: Component, name: str, prior: Prior, where: str) -> None:
    s = prior.settings
    extra = set(s) - _ALLOWED[prior.kind]
    if extra:
        raise RecipeError(f"{where}: unknown settings {sorted(extra)} for prior {prior.kind!r}")
    k = prior.kind
    if k in ("stationary_ar", "invertible_ma"):
        _order(where, s, "order", 1)
        r = _num(where, s, "radius", 0.9)
        if not 0 < r < 1:
            raise RecipeError(f"{where}: radius must be in (0, 1), got {r:g}")
    elif k == "garch":
        if name != "garch" or c.kind != "garch":
            raise RecipeError(f"{where}: the 'garch' prior sets the garch kind's 'garch' and 'arch' together; "
                              "put it on 'garch'")
        if "arch" in c.params:
            raise RecipeError(f"{where}: 'arch' is drawn by the 'garch' prior; remove its own prior")
        for key in ("p", "q"):
            lo, _ = _order(where, s, key, 1)
            if lo < 1:
                raise RecipeError(f"{where}: {key!r} must be >= 1")
        lo, hi = _bounds_pair(where, s, "persistence", (0.8, 0.98))
        if not 0 < lo <= hi < 1:
            raise RecipeError(f"{where}: persistence must lie in (0, 1), got [{lo:g}, {hi:g}]")
        lo, hi = _bounds_pair(where, s, "arch_share", (0.05, 0.3))
        if not 0 < lo <= hi < 1:
            raise RecipeError(f"{where}: arch_share must lie in (0, 1), got [{lo:g}, {hi:g}]")
    elif k in ("dirichlet", "markov"):
        kk = s.get("k")
        alpha = s.get("alpha", 1.0)
        if isinstance(alpha, Sequence):
            if kk is None:
                kk = len(alpha)
            if len(alpha) != kk or not all(isinstance(a, (int, float)) and a > 0 for a in alpha):
                raise RecipeError(f"{where}: alpha must be {kk} positive numbers, got {alpha!r}")
        elif isinstance(alpha, bool) or not isinstance(alpha, (int, float)) or not alpha > 0:
            raise RecipeError(f"{where}: alpha must be > 0, got {alpha!r}")
        if not isinstance(kk, int) or isinstance(kk, bool) or not 1 <= kk <= 64:
            raise RecipeError(f"{where}: k must be an integer in [1, 64], got {kk!r}")
        stay = s.get("stay", 0.0)
        if isinstance(stay, bool) or not isinstance(stay, (int, float)) or stay < 0:
            raise RecipeError(f"{where}: stay must be >= 0, got {stay!r}")
    elif k == "lkj":
        kk = s.get("k")
        if not isinstance(kk, int) or isinstance(kk, bool) or not 1 <= kk <= 64:
            raise RecipeError(f"{where}: k must be an integer in [1, 64], got {kk!r}")
        eta = _num(where, s, "eta", 1.0)
        if eta <= 0:
            raise RecipeError(f"{where}: eta must be > 0, got {eta:g}")


def _ends(prior: Prior) -> list[Any]:
    """The values worth trying for a prior: its support ends, or every choice."""
    if prior.fixed:
        return [prior.settings["value"]]
    s = prior.settings
    if prior.kind == "choice":
        return list(s["values"])
    if prior.kind in ("uniform", "log_uniform", "int_range"):
        lo, hi = float(s["low"]), float(s["high"])
        if prior.kind == "int_range":
            return [int(lo), int(hi)]
        return [lo, hi]
    return []


def _probe(c: Component) -> None:
    """Calls the front door with every support end of every prior (the others at a
    representative value): what the generator itself refuses is an error here."""
    from velmora import sim

    fn = sim._BUILDERS[c.kind][0]
    fp = kind_params(c.kind)
    keys = rd.keys(0, "probe", np.arange(1, dtype=np.uint64))
    base: dict[str, Any] = {}
    for name, prior in c.params.items():
        ends = _ends(prior)
        if ends:
            base[name] = ends[0]
        else:
            for k2, col in _draw_param(c, name, prior, fp[name], keys).items():
                base[k2] = _front_args(c, {k2: col}, 0)[k2]
    _call_probe(fn, c, None, None, base)
    for name, prior in c.params.items():
        for v in _ends(prior)[1:] if prior.kind != "choice" else _ends(prior):
            trial = dict(base)
            trial[name] = v
            _call_probe(fn, c, name, prior, trial)


def _call_probe(fn: Any, c: Component, name: str | None, prior: Prior | None, trial: dict[str, Any]) -> None:
    try:
        fn(64, seed=0, **trial)
    except Exception as exc:  # the generator's own refusal, reported with the recipe's names
        if name is None or prior is None:
            raise RecipeError(f"component {c.name!r} ({c.kind}): the parameters {sorted(trial)} are refused "
                              f"together: {type(exc).__name__}: {exc}") from None
        sup = _ends(prior)
        support = f"prior support {sup}" if sup else f"prior {prior.kind!r}"
        raise RecipeError(f"component {c.name!r} ({c.kind}), parameter {name!r}: {support} leaves the valid range: "
                          f"{type(exc).__name__}: {exc}") from None


# ------------------------------------------------------------- draws

@dataclass
class Ragged:
    """Per-series arrays: series j is ``values[offsets[j]:offsets[j + 1]]``; ``valid[j]`` False is a null."""

    values: np.ndarray
    offsets: np.ndarray
    valid: np.ndarray

    def __len__(self) -> int:
        return self.offsets.size - 1

    def item(self, j: int) -> np.ndarray | None:
        if not self.valid[j]:
            return None
        return self.values[self.offsets[j]:self.offsets[j + 1]]

    def __getitem__(self, j: int) -> np.ndarray | None:
        return self.item(j)

    @property
    def sizes(self) -> np.ndarray:
        return np.diff(self.offsets)

    @staticmethod
    def from_rows(rows: np.ndarray, sizes: np.ndarray | None = None) -> Ragged:
        """From a (n, w) matrix, row j cut to sizes[j] values."""
        n, w = rows.shape
        if sizes is None:
            sizes = np.full(n, w, dtype=np.int64)
        offsets = np.zeros(n + 1, dtype=np.int64)
        np.cumsum(sizes, out=offsets[1:])
        mask = np.arange(w)[None, :] < sizes[:, None]
        return Ragged(np.ascontiguousarray(rows[mask]), offsets, np.ones(n, dtype=bool))


@dataclass
class Column:
    """Drawn values of one parameter for some series: numbers (float64), names (codes into ``names``),
    flags, or per-series arrays (Ragged)."""

    kind: str  # "number", "name", "flag", "array"
    data: Any
    names: tuple[str, ...] = ()

    def item(self, j: int) -> Any:
        if self.kind == "array":
            v = self.data.item(j)
            return None if v is None else v.copy()
        if self.kind == "name":
            return self.names[int(self.data[j])]
        if self.kind == "flag":
            return bool(self.data[j])
        return float(self.data[j])


def _weighted_index(u: np.ndarray, weights: Sequence[float] | None, n: int) -> np.ndarray:
    w = np.ones(n) if weights is None else np.asarray(weights, dtype=np.float64)
    cum = np.cumsum(w)
    cum = cum / cum[-1]
    return np.minimum(np.searchsorted(cum, u, side="right"), n - 1)


def _int_between(u: np.ndarray, lo: int, hi: int) -> np.ndarray:
    span = hi - lo + 1
    return np.minimum(lo + np.floor(u * span), hi)


@functools.lru_cache(maxsize=1024)
def _log_of(x: float) -> np.float64:
    # A prior's bounds are logged again for every chunk: keep the engine's value of each.
    return rd.log(np.array([x]))[0]


def draw_scalar(prior: Prior, key: np.ndarray, rng: tuple[float, float, bool, bool] = (-math.inf, math.inf, False, False)
                ) -> np.ndarray:
    """Draws of a numeric scalar prior, one per key (float64)."""
    s = prior.settings
    n = key.size
    k = prior.kind
    if k == "fixed":
        return np.full(n, float(s["value"]))
    u = rd.uniform(key)
    if k == "uniform":
        lo, hi = float(s["low"]), float(s["high"])
        return np.clip(lo + u * (hi - lo), lo, hi)
    if k == "log_uniform":
        lo, hi = float(s["low"]), float(s["high"])
        a, b = _log_of(lo), _log_of(hi)
        return np.clip(rd.exp(a + u * (b - a)), lo, hi)
    if k == "int_range":
        return _int_between(u, int(s["low"]), int(s["high"]))
    if k == "choice":
        vals = np.asarray(s["values"], dtype=np.float64)
        return vals[_weighted_index(u, s.get("weights"), vals.size)]
    lo = max(float(s.get("low", -math.inf)), rng[0])
    hi = min(float(s.get("high", math.inf)), rng[1])
    if k == "normal":
        return rd.truncated_normal(key, 0, float(s["mean"]), float(s["std"]), lo, hi)
    if k == "log_normal":
        llo = -math.inf if lo <= 0 else _log_of(lo)
        lhi = math.inf if hi == math.inf else _log_of(hi)
        z = rd.truncated_normal(key, 0, float(s["mean"]), float(s["std"]), llo, lhi)
        return np.clip(rd.exp(z), max(lo, 0.0), hi)
    raise RecipeError(f"prior {k!r} does not draw numbers")


def _draw_structured(c: Component, name: str, prior: Prior, key: np.ndarray) -> dict[str, Column]:
    s = prior.settings
    n = key.size
    k = prior.kind
    where = f"component {c.name!r}, parameter {name!r}"
    if k in ("stationary_ar", "invertible_ma"):
        lo, hi = _order(where, s, "order", 1)
        r = float(s.get("radius", 0.9))
        order = _int_between(rd.uniform(key, 0), lo, hi).astype(np.int64) if hi > lo else np.full(n, lo, np.int64)
        pac = np.stack([(2.0 * rd.uniform(key, 1 + j) - 1.0) * r for j in range(hi)], axis=1) if hi else np.zeros((n, 0))
        pac = np.where(np.arange(hi)[None, :] < order[:, None], pac, 0.0)
        phi = rd.pacf_to_ar(pac)
        if k == "invertible_ma":
            phi = -phi
        return {name: Column("array", Ragged.from_rows(phi, order))}
    if k == "garch":
        p_lo, p_hi = _order(where, s, "p", 1)
        q_lo, q_hi = _order(where, s, "q", 1)
        pers_lo, pers_hi = _bounds_pair(where, s, "persistence", (0.8, 0.98))
        sh_lo, sh_hi = _bounds_pair(where, s, "arch_share", (0.05, 0.3))
        p = _int_between(rd.uniform(key, 0), p_lo, p_hi).astype(np.int64)
        q = _int_between(rd.uniform(key, 1), q_lo, q_hi).astype(np.int64)
        total = pers_lo + rd.uniform(key, 2) * (pers_hi - pers_lo)
        share = sh_lo + rd.uniform(key, 3) * (sh_hi - sh_lo)
        out = {}
        for nm, order, width, amount, base in (("arch", q, q_hi, total * share, 100),
                                                ("garch", p, p_hi, total * (1.0 - share), 200)):
            e = np.stack([-rd.log(rd.uniform(key, base + j)) for j in range(width)], axis=1)
            e = np.where(np.arange(width)[None, :] < order[:, None], e, 0.0)
            coef = e / e.sum(axis=1, keepdims=True) * amount[:, None]
            out[nm] = Column("array", Ragged.from_rows(coef, order))
        return out
    if k == "dirichlet":
        alpha = s.get("alpha", 1.0)
        kk = int(s.get("k", len(alpha) if isinstance(alpha, Sequence) else 0))
        a = np.broadcast_to(np.asarray(alpha, dtype=np.float64), (kk,))
        return {name: Column("array", Ragged.from_rows(rd.dirichlet(key, 0, a)))}
    if k == "markov":
        kk = int(s["k"])
        alpha = float(s.get("alpha", 1.0))
        stay = float(s.get("stay", 0.0))
        rows = []
        for i in range(kk):
            a = np.full(kk, alpha)
            a[i] += stay
            rows.append(rd.dirichlet(key, 10_000 * (i + 1), a))
        return {name: Column("array", Ragged.from_rows(np.concatenate(rows, axis=1)))}
    if k == "lkj":
        return {name: Column("array", Ragged.from_rows(_lkj(key, int(s["k"]), float(s.get("eta", 1.0)))))}
    raise RecipeError(f"{where}: prior {k!r} does not draw arrays")


def _lkj(key: np.ndarray, k: int, eta: float) -> np.ndarray:
    """Correlation matrices from the LKJ(eta) law by the C-vine of partial correlations (flat, row-major)."""
    n = key.size
    P = np.zeros((n, k, k))
    R = np.zeros((n, k, k))
    for i in range(k):
        R[:, i, i] = 1.0
    beta = eta + (k - 1) / 2.0
    for j in range(k - 1):
        beta -= 0.5
        for i in range(j + 1, k):
            t = 50 * (j * k + i)
            g1 = rd.gamma(key, t, beta)
            g2 = rd.gamma(key, t + 1000 * k * k, beta)
            x = g1 / (g1 + g2)
            P[:, j, i] = 2.0 * x - 1.0
            p = P[:, j, i]
            for m in range(j - 1, -1, -1):
                p = p * np.sqrt((1.0 - P[:, m, i] ** 2) * (1.0 - P[:, m, j] ** 2)) + P[:, m, i] * P[:, m, j]
            R[:, j, i] = p
            R[:, i, j] = p
    return R.reshape(n, k * k)


def _draw_param(c: Component, name: str, prior: Prior, fp: FrontParam, key: np.ndarray) -> dict[str, Column]:
    n = key.size
    if fp.type in ("choice", "pool", "bool") or (fp.type == "array" and prior.kind == "choice") or \
            (fp.type == "ragged" and prior.kind == "choice"):
        if prior.fixed:
            vals = [prior.settings["value"]]
            idx = np.zeros(n, dtype=np.int64)
        else:
            vals = list(prior.settings["values"])
            idx = _weighted_index(rd.uniform(key), prior.settings.get("weights"), len(vals))
        if fp.type == "choice":
            return {name: Column("name", idx.astype(np.int32), tuple(vals))}
        if fp.type == "bool":
            return {name: Column("flag", np.asarray(vals, dtype=bool)[idx])}
        if fp.type == "array":
            rows = [np.asarray(v, dtype=np.float64).reshape(-1) for v in vals]
            sizes = np.array([r.size for r in rows], dtype=np.int64)[idx]
            w = max(1, max(r.size for r in rows))
            mat = np.zeros((len(rows), w))
            for j, r in enumerate(rows):
                mat[j, :r.size] = r
            return {name: Column("array", Ragged.from_rows(mat[idx], sizes))}
        return {name: Column("fixed", (vals, idx))}
    if fp.type == "array":
        if prior.fixed:
            row = np.asarray(prior.settings["value"], dtype=np.float64).reshape(-1)
            return {name: Column("array", Ragged.from_rows(np.broadcast_to(row, (n, row.size))))}
        return _draw_structured(c, name, prior, key)
    if fp.type == "ragged":
        return {name: Column("fixed", ([prior.settings["value"]], np.zeros(n, dtype=np.int64)))}
    rng = declared_range(c.kind, name)
    return {name: Column("number", draw_scalar(prior, key, rng))}


# ------------------------------------------------------------- chunk assembly

def _length_prior(recipe: Recipe, c: Component, length: Any) -> Prior:
    if length is not None:
        if isinstance(length, (tuple, list)):
            return Prior("int_range", {"low": int(length[0]), "high": int(length[1])})
        return Prior("fixed", {"value": operator.index(length)})
    if c.length is not None:
        return c.length
    if recipe.length is not None:
        return recipe.length
    return Prior("fixed", {"value": LENGTH_DEFAULT})


def _as_ids(start: int, stop: int) -> np.ndarray:
    return np.arange(start, stop, dtype=np.uint64)


@dataclass
class _Plan:
    """One chunk's draws, in series-id order."""

    ids: np.ndarray
    component: np.ndarray  # int32
    lengths: np.ndarray  # int32
    gen_seeds: np.ndarray  # uint64
    pi_seeds: np.ndarray  # uint64, 3 per series
    params: dict[int, dict[str, Column]]  # per component: its drawn columns (over its series)
    members: dict[int, np.ndarray]  # per component: positions in the chunk
    injected: dict[int, dict[str, np.ndarray]]  # per component: per injection the enabled flags
    inject_values: dict[int, dict[str, np.ndarray]]  # per component: numeric injection settings


_HEAD_STREAMS = ("component", "seed", "injection seed 0", "injection seed 1", "injection seed 2")


def _component_streams(c: Component) -> list[str]:
    """Names of the streams a component draws from, per series (see docs/recipes.md)."""
    tags = [f"length:{c.name}", *(f"param:{c.name}:{name}" for name in c.params)]
    for inj, settings in c.injections.items():
        tags.append(f"inject:{c.name}:{inj}")
        tags.extend(f"inject:{c.name}:{key}" for key in settings if key in INJECTION_NUMBERS)
    return tags


def _plan(recipe: Recipe, seed: int, start: int, stop: int, length: Any) -> _Plan:
    ids = _as_ids(start, stop)
    n = ids.size
    weights = [c.weight for c in recipe.components]
    # Streams over the same series are keyed and drawn together (one pass per array, the same bits).
    head = rd.bits(rd.keys_many(seed, _HEAD_STREAMS, ids))
    component = _weighted_index(rd.uniform_of(head[0].copy()), weights, len(weights)).astype(np.int32)
    gen_seeds = head[1].copy()
    pi = np.ascontiguousarray(head[2:5].T)
    lengths = np.empty(n, dtype=np.int32)
    params: dict[int, dict[str, Column]] = {}
    members: dict[int, np.ndarray] = {}
    injected: dict[int, dict[str, np.ndarray]] = {}
    inject_values: dict[int, dict[str, np.ndarray]] = {}
    for ci, c in enumerate(recipe.components):
        pos = np.flatnonzero(component == ci)
        members[ci] = pos
        sub = ids[pos]
        tags = _component_streams(c)
        keyed = dict(zip(tags, rd.keys_many(seed, tags, sub)))
        lengths[pos] = draw_scalar(_length_prior(recipe, c, length), keyed[f"length:{c.name}"])
        fp = kind_params(c.kind)
        cols: dict[str, Column] = {}
        for name, prior in c.params.items():
            cols.update(_draw_param(c, name, prior, fp[name], keyed[f"param:{c.name}:{name}"]))
        params[ci] = cols
        injected[ci] = {}
        inject_values[ci] = {}
        for inj, settings in c.injections.items():
            prob = float(settings.get("probability", 1.0))
            injected[ci][inj] = rd.uniform(keyed[f"inject:{c.name}:{inj}"]) < prob
            for key, v in settings.items():
                if key in INJECTION_NUMBERS:
                    inject_values[ci][key] = draw_scalar(v, keyed[f"inject:{c.name}:{key}"])
    return _Plan(ids, component, lengths, gen_seeds, pi.reshape(-1), params, members, injected, inject_values)


def _front_args(c: Component, cols: dict[str, Column], j: int) -> dict[str, Any]:
    """Front-door arguments of member j of a component (the drawn or fixed values)."""
    fp = kind_params(c.kind)
    out: dict[str, Any] = {}
    for name, col in cols.items():
        if col.kind == "fixed":
            vals, idx = col.data
            out[name] = vals[int(idx[j])]
        else:
            out[name] = col.item(j)
            if col.kind == "number" and name in fp and fp[name].type == "int":
                out[name] = int(out[name])
    return out


@dataclass
class _Rows:
    """The per-series parameter rows of a chunk, as the native rows entry takes them."""

    codes: np.ndarray
    scalars: np.ndarray
    scalar_offsets: np.ndarray
    arrays: np.ndarray
    array_offsets: np.ndarray
    array_index: np.ndarray
    pi_configs: list[dict[str, Any]]
    pi_index: np.ndarray
    pi_values: np.ndarray


def _shape_groups(cols: dict[str, Column], m: int) -> list[np.ndarray]:
    """Members of a component split by the sizes of their array parameters, their named choices and
    flags (and the picks of fixed pools/ragged values): members of one group flatten to the same layout
    and the same derived values."""
    parts = []
    for col in cols.values():
        if col.kind == "array":
            parts.append(col.data.sizes)
        elif col.kind == "fixed":
            parts.append(col.data[1])
        elif col.kind in ("name", "flag"):
            # A named choice can decide a derived value (the default noise_param of a noise law).
            parts.append(col.data.astype(np.int64))
    if not parts or m == 0:
        return [np.arange(m)]
    # The parts are small non-negative integers: one mixed-radix key per member splits them like the
    # rows of their matrix, and a 1-D unique is far cheaper than a row-wise one.
    key: np.ndarray | None = np.zeros(m, dtype=np.int64)
    scale = 1
    for p in parts:
        p = np.asarray(p, dtype=np.int64)
        top = int(p.max()) + 1
        if int(p.min()) < 0 or scale * top >= 2**62:
            key = None
            break
        key += p * scale  # type: ignore[operator]
        scale *= top
    if key is None:
        _, inverse = np.unique(np.stack(parts, axis=1), axis=0, return_inverse=True)
    else:
        _, inverse = np.unique(key, return_inverse=True)
    inverse = inverse.reshape(-1)
    return [np.flatnonzero(inverse == g) for g in range(int(inverse.max()) + 1)]


def _slot_sources(kind: catalog.Kind) -> tuple[list[str | None], list[str | None]]:
    """For every scalar and array slot the front-door parameter it copies, or None (derived)."""
    key = kind.function or kind.name
    sc, ar = [], []
    for slots, out in ((kind.scalars, sc), (kind.arrays, ar)):
        for slot in slots:
            a = _front.arg(key, slot.name)
            out.append(None if a.derive is not None else (a.name or slot.name))
    return sc, ar


def _rows(recipe: Recipe, plan: _Plan) -> _Rows:
    from velmora import sim

    n = plan.ids.size
    codes = np.empty(n, dtype=np.int32)
    n_scalars = np.zeros(n, dtype=np.int64)
    n_arrays = np.zeros(n, dtype=np.int64)
    group_info = []  # (positions in chunk, flat template, scalar overrides, array overrides)
    for ci, c in enumerate(recipe.components):
        pos = plan.members[ci]
        if pos.size == 0:
            continue
        kind = catalog.KINDS[c.kind]
        codes[pos] = kind.code
        cols = plan.params[ci]
        build = sim._BUILDERS[c.kind][1]
        defaults = _defaults(c.kind)
        sc_src, ar_src = _slot_sources(kind)
        for g in _shape_groups(cols, pos.size):
            args = dict(defaults)
            args.update(_front_args(c, cols, int(g[0])))
            flat = catalog.flatten(kind, build(**args))
            n_scalars[pos[g]] = flat.scalars.size
            n_arrays[pos[g]] = len(flat.arrays)
            group_info.append((ci, pos[g], g, flat, sc_src, ar_src))
    scalar_offsets = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(n_scalars, out=scalar_offsets[1:])
    array_index = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(n_arrays, out=array_index[1:])
    scalars = np.empty(int(scalar_offsets[-1]), dtype=np.float64)
    array_sizes = np.zeros(int(array_index[-1]), dtype=np.int64)
    array_fill = []
    for ci, where, g, flat, sc_src, ar_src in group_info:
        c = recipe.components[ci]
        cols = plan.params[ci]
        fp = kind_params(c.kind)
        mat = np.broadcast_to(flat.scalars, (g.size, flat.scalars.size)).copy()
        for s, src in enumerate(sc_src):
            col = cols.get(src) if src is not None else None
            if col is None or s >= mat.shape[1]:
                continue
            if col.kind == "number":
                mat[:, s] = col.data[g]
            elif col.kind == "flag":
                mat[:, s] = col.data[g].astype(np.float64)
            elif col.kind == "name":
                codes_of = np.array([fp[src].choices[v] for v in col.names], dtype=np.float64)
                mat[:, s] = codes_of[col.data[g]]
        base = scalar_offsets[where]
        scalars[base[:, None] + np.arange(mat.shape[1])[None, :]] = mat
        for a, arr in enumerate(flat.arrays):
            src = ar_src[a] if a < len(ar_src) else None
            col = cols.get(src) if src is not None else None
            slot = array_index[where] + a
            array_sizes[slot] = arr.size
            if col is not None and col.kind == "array":
                rg = col.data
                starts = rg.offsets[g]
                array_fill.append((slot, starts[:, None] + np.arange(arr.size)[None, :], rg.values))
            else:
                array_fill.append((slot, None, arr))
    array_offsets = np.zeros(array_sizes.size + 1, dtype=np.int64)
    np.cumsum(array_sizes, out=array_offsets[1:])
    arrays = np.empty(int(array_offsets[-1]), dtype=np.float64)
    for slot, gather, src in array_fill:
        if gather is None:
            if src.size:
                arrays[array_offsets[slot][:, None] + np.arange(src.size)[None, :]] = src
        elif gather.shape[1]:
            arrays[array_offsets[slot][:, None] + np.arange(gather.shape[1])[None, :]] = src[gather]
    pi_configs, pi_index, pi_values = _injection_rows(recipe, plan)
    return _Rows(codes, scalars, scalar_offsets, arrays, array_offsets, array_index, pi_configs, pi_index, pi_values)


def _injection_rows(recipe: Recipe, plan: _Plan) -> tuple[list[dict[str, Any]], np.ndarray, np.ndarray]:
    """One config per (component, set of enabled injections); per series its config (-1: none) and
    its numeric settings (NaN: the config's own)."""
    n = plan.ids.size
    configs: list[dict[str, Any]] = []
    index = np.full(n, -1, dtype=np.int32)
    values = np.full((n, len(INJECTION_NUMBERS)), np.nan)
    for ci, c in enumerate(recipe.components):
        if not c.injections:
            continue
        pos = plan.members[ci]
        names = list(c.injections)
        mask = np.zeros(pos.size, dtype=np.int64)
        for b, inj in enumerate(names):
            mask |= plan.injected[ci][inj].astype(np.int64) << b
        for combo in range(1, 1 << len(names)):
            sel = mask == combo
            if not sel.any():
                continue
            cfg: dict[str, Any] = {}
            for b, inj in enumerate(names):
                if combo >> b & 1:
                    cfg[inj] = True
                    for key, v in c.injections[inj].items():
                        if key in _INJECTION_FIXED[inj]:
                            cfg[key] = list(v) if isinstance(v, (list, tuple)) else v
            index[pos[sel]] = len(configs)
            configs.append(cfg)
        for key, col in plan.inject_values[ci].items():
            on = plan.injected[ci][_INJECTION_OWNER[key]]
            values[pos[on], INJECTION_NUMBERS.index(key)] = col[on]
    return configs, index, values.reshape(-1)


def _run_rows(rows: _Rows, lengths: np.ndarray, gen_seeds: np.ndarray, pi_seeds: np.ndarray,
              n_workers: int) -> columnar.ColumnarBatch:
    native = getattr(columnar._columnar, "generate_rows", None)
    if native is not None:
        return columnar.ColumnarBatch(native(rows.codes, rows.scalars, rows.scalar_offsets, rows.arrays,
                                             rows.array_offsets, rows.array_index, lengths, gen_seeds, pi_seeds,
                                             rows.pi_configs, rows.pi_index, rows.pi_values, n_workers))
    return _run_rows_by_specs(rows, lengths, gen_seeds, pi_seeds, n_workers)


def _series_config(rows: _Rows, j: int) -> dict[str, Any]:
    if rows.pi_index[j] < 0:
        return {}
    cfg = dict(rows.pi_configs[rows.pi_index[j]])
    vals = rows.pi_values[j * len(INJECTION_NUMBERS):(j + 1) * len(INJECTION_NUMBERS)]
    for key, v in zip(INJECTION_NUMBERS, vals):
        if not np.isnan(v):
            cfg[key] = int(v) if key in _INJECTION_INTS else float(v)
    return cfg


def _run_rows_by_specs(rows: _Rows, lengths: np.ndarray, gen_seeds: np.ndarray, pi_seeds: np.ndarray,
                       n_workers: int) -> columnar.ColumnarBatch:
    """The rows through generate_multi_batch, one spec per series: the reference the native entry matches."""
    specs = []
    for j in range(rows.codes.size):
        a0, a1 = rows.array_index[j], rows.array_index[j + 1]
        specs.append({
            "gen_type": int(rows.codes[j]),
            "scalar_params": rows.scalars[rows.scalar_offsets[j]:rows.scalar_offsets[j + 1]],
            "array_params": [rows.arrays[rows.array_offsets[s]:rows.array_offsets[s + 1]] for s in range(a0, a1)],
            "lengths": lengths[j:j + 1], "gen_seeds": gen_seeds[j:j + 1], "pi_seeds": pi_seeds[3 * j:3 * j + 3],
            "pi_config": _series_config(rows, j),
        })
    parts = columnar.generate_multi_batch(specs, n_workers) if specs else []
    out = {}
    for key in columnar.COLUMNS:
        okey = columnar._offsets_key(key)
        flats = [getattr(p, key) for p in parts]
        sizes = np.array([f.size for f in flats], dtype=np.int64)
        off = np.zeros(len(parts) + 1, dtype=np.int64)
        np.cumsum(sizes, out=off[1:])
        out[key] = np.concatenate(flats) if flats else np.empty(0, np.float64 if key == "values" else np.int64)
        out[okey] = off
    return columnar.ColumnarBatch(out)


# ------------------------------------------------------------- results

@dataclass
class RecipeBatch:
    """Series ``start`` … ``start + len - 1`` of a recipe in the columnar layout, with what made each:
    ``component`` (int32 into ``component_names``), ``params`` (front-door name -> per-series column:
    float64 with NaN, str with '' or :class:`Ragged` with nulls where a component lacks it), the
    generator ``seeds`` and the ``lengths``."""

    recipe: Recipe
    seed: int
    start: int
    batch: columnar.ColumnarBatch
    component: np.ndarray
    seeds: np.ndarray
    pi_seeds: np.ndarray
    params: dict[str, Any]
    injected: dict[str, np.ndarray]

    @property
    def component_names(self) -> list[str]:
        return self.recipe.component_names

    @property
    def values(self) -> np.ndarray:
        return self.batch.values

    @property
    def offsets(self) -> np.ndarray:
        return self.batch.offsets

    @property
    def lengths(self) -> np.ndarray:
        return self.batch.lengths

    @property
    def ids(self) -> np.ndarray:
        return np.arange(self.start, self.start + len(self), dtype=np.int64)

    def __len__(self) -> int:
        return len(self.batch)

    def __repr__(self) -> str:
        return f"RecipeBatch({self.recipe.name!r}, {len(self)} series from {self.start}, {self.values.size} values)"

    def series(self, i: int) -> np.ndarray:
        """Values of the i-th series of this batch (series id ``start + i``), as a view."""
        return self.batch.series(i)

    def kind_of(self, i: int) -> str:
        return self.recipe.components[int(self.component[i])].kind

    def params_of(self, i: int) -> dict[str, Any]:
        """The front-door arguments series i was made with (the recipe's parameters only)."""
        c = self.recipe.components[int(self.component[i])]
        out = {}
        for name in recorded(c):
            col = self.params[_column_name(self.recipe, c, name)]
            if isinstance(col, Ragged):
                v = col.item(i)
                out[name] = None if v is None else v.copy()
            elif col.dtype.kind == "U":
                out[name] = str(col[i])
            elif kind_params(c.kind)[name].type == "bool":
                out[name] = bool(col[i])
            elif kind_params(c.kind)[name].type == "int":
                out[name] = int(col[i])
            else:
                out[name] = float(col[i])
        return out

    def to_arrow(self) -> Any:
        """A pyarrow Table, one row per series: series, component (dictionary), seed, length, the value
        and injection list columns, one column per drawn parameter (``param.<name>``) and per
        injection (``inject.<name>``); the schema metadata holds the recipe and seed."""
        import pyarrow as pa

        n = len(self)
        cols: dict[str, Any] = {
            "series": pa.array(self.ids),
            "component": pa.DictionaryArray.from_arrays(pa.array(self.component, pa.int32()),
                                                        pa.array(self.component_names, pa.string())),
            "kind": pa.DictionaryArray.from_arrays(pa.array(self.component, pa.int32()),
                                                   pa.array([c.kind for c in self.recipe.components], pa.string())),
            "seed": pa.array(self.seeds, pa.uint64()),
            "length": pa.array(self.lengths.astype(np.int32), pa.int32()),
        }
        for key in columnar.COLUMNS:
            cols[key] = self.batch.arrow_column(key)
        present = _present(self.recipe, self.component)
        for name, col in self.params.items():
            mask = ~present[name] if name in present else np.isnan(col)
            if isinstance(col, Ragged):
                child = pa.array(col.values, pa.float64())
                offsets = pa.array(col.offsets, pa.int64())
                arr = pa.LargeListArray.from_arrays(offsets, child, mask=pa.array(~col.valid))
            elif col.dtype.kind == "U":
                names = _dictionary(self.recipe, name)
                lookup = {v: k for k, v in enumerate(names)}
                uniq, inverse = np.unique(col, return_inverse=True)
                codes = np.array([lookup.get(str(u), -1) for u in uniq], dtype=np.int32)[inverse.reshape(-1)]
                arr = pa.DictionaryArray.from_arrays(pa.array(codes, pa.int32(), mask=mask | (codes < 0)),
                                                     pa.array(names, pa.string()))
            else:
                arr = pa.array(col, pa.float64(), mask=mask)
            cols[name if name.startswith("inject.") else f"param.{name}"] = arr
        for name, flags in self.injected.items():
            cols[f"inject.{name}"] = pa.array(flags)
        table = pa.table(cols)
        assert table.num_rows == n
        return table.replace_schema_metadata(metadata(self.recipe, self.seed))

    def __arrow_c_stream__(self, requested_schema: Any = None) -> Any:
        return self.to_arrow().__arrow_c_stream__(requested_schema)


def metadata(recipe: Recipe, seed: int) -> dict[bytes, bytes]:
    """Parquet/Arrow metadata that reproduces a corpus: the recipe as TOML and the seed."""
    from velmora import __version__

    return {b"velmora.recipe": recipe.to_toml().encode(), b"velmora.seed": str(seed).encode(),
            b"velmora.version": str(__version__).encode()}


def _column_name(recipe: Recipe, c: Component, name: str) -> str:
    return _column_names(recipe)[(c.name, name)]


def recorded(c: Component) -> list[str]:
    """Front-door parameters a component records: those it sets (a 'garch' prior sets 'arch' too)."""
    out = list(c.params)
    for name, prior in c.params.items():
        if prior.kind == "garch":
            out.append("arch")
    return out


_NAMES_CACHE: dict[str, dict[tuple[str, str], str]] = {}


def _column_names(recipe: Recipe) -> dict[tuple[str, str], str]:
    """Column of every (component, parameter): the parameter's name, or ``<kind>.<name>`` where
    components disagree about its type."""
    key = recipe.to_json()
    hit = _NAMES_CACHE.get(key)
    if hit is not None:
        return hit
    types: dict[str, set[str]] = {}
    for c in recipe.components:
        for name in recorded(c):
            types.setdefault(name, set()).add(_column_type(c, name))
    out = {}
    for c in recipe.components:
        for name in recorded(c):
            out[(c.name, name)] = name if len(types[name]) == 1 else f"{c.kind}.{name}"
    if len(_NAMES_CACHE) > 64:
        _NAMES_CACHE.clear()
    _NAMES_CACHE[key] = out
    return out


def _dictionary(recipe: Recipe, column: str) -> list[str]:
    """Every value a text column can hold, in recipe order: the same dictionary in every chunk and shard."""
    names = _column_names(recipe)
    out: list[str] = []
    for c in recipe.components:
        for name, prior in c.params.items():
            if names.get((c.name, name)) != column:
                continue
            vals = [prior.settings["value"]] if prior.fixed else list(prior.settings.get("values", []))
            for v in vals:
                text = v if isinstance(v, str) else json.dumps(_plain(v))
                if text not in out:
                    out.append(text)
    return out


def _text_dtype(recipe: Recipe, column: str) -> str:
    """A NumPy text type wide enough for every value of a text column."""
    return f"U{max([1, *map(len, _dictionary(recipe, column))])}"


def _column_type(c: Component, name: str) -> str:
    t = kind_params(c.kind)[name].type
    if t == "choice":
        return "name"
    if t in ("array", "pool", "ragged"):
        return "array" if t == "array" else "other"
    return "number"


def _present(recipe: Recipe, component: np.ndarray) -> dict[str, np.ndarray]:
    names = _column_names(recipe)
    out: dict[str, np.ndarray] = {}
    for ci, c in enumerate(recipe.components):
        for name in recorded(c):
            col = names[(c.name, name)]
            out.setdefault(col, np.zeros(component.size, dtype=bool))
            out[col] |= component == ci
    return out


def _record(recipe: Recipe, plan: _Plan) -> tuple[dict[str, Any], dict[str, np.ndarray]]:
    n = plan.ids.size
    names = _column_names(recipe)
    out: dict[str, Any] = {}
    ragged_parts: dict[str, list[tuple[np.ndarray, Ragged | None]]] = {}
    for ci, c in enumerate(recipe.components):
        pos = plan.members[ci]
        cols = plan.params[ci]
        fp = kind_params(c.kind)
        for name in recorded(c):
            col_name = names[(c.name, name)]
            col = cols.get(name)
            t = fp[name].type
            if t == "choice":
                arr = out.setdefault(col_name, np.full(n, "", dtype=_text_dtype(recipe, col_name)))
                arr[pos] = np.asarray(col.names, dtype=arr.dtype)[col.data]
            elif t in ("array",):
                ragged_parts.setdefault(col_name, []).append((pos, col.data))
            elif t in ("pool", "ragged"):
                vals, idx = col.data
                arr = out.setdefault(col_name, np.full(n, "", dtype=_text_dtype(recipe, col_name)))
                arr[pos] = np.asarray([json.dumps(_plain(v)) for v in vals], dtype=arr.dtype)[idx]
            else:
                arr = out.setdefault(col_name, np.full(n, np.nan))
                arr[pos] = col.data if col.kind != "flag" else col.data.astype(np.float64)
    for col_name, parts in ragged_parts.items():
        sizes = np.zeros(n, dtype=np.int64)
        valid = np.zeros(n, dtype=bool)
        for pos, rg in parts:
            sizes[pos] = rg.sizes
            valid[pos] = True
        offsets = np.zeros(n + 1, dtype=np.int64)
        np.cumsum(sizes, out=offsets[1:])
        values = np.empty(int(offsets[-1]))
        for pos, rg in parts:
            if rg.values.size:
                dst = np.repeat(offsets[pos] - rg.offsets[:-1], rg.sizes) + np.arange(rg.values.size)
                values[dst] = rg.values
        out[col_name] = Ragged(values, offsets, valid)
    injected: dict[str, np.ndarray] = {}
    for ci, c in enumerate(recipe.components):
        for inj, flags in plan.injected[ci].items():
            injected.setdefault(inj, np.zeros(n, dtype=bool))[plan.members[ci]] = flags
        for key, vals in plan.inject_values[ci].items():
            arr = out.setdefault(f"inject.{key}", np.full(n, np.nan))
            on = plan.injected[ci][_INJECTION_OWNER[key]]
            arr[plan.members[ci][on]] = vals[on]
    return out, injected


def _plain(v: Any) -> Any:
    if isinstance(v, np.ndarray):
        return v.tolist()
    if isinstance(v, (list, tuple)):
        return [_plain(x) for x in v]
    return v


# ------------------------------------------------------------- generate

def _check_range(n_series: Any, start: Any) -> tuple[int, int]:
    n = operator.index(n_series)
    s = operator.index(start)
    if n < 0:
        raise ValueError(f"n_series must be >= 0, got {n}")
    if s < 0 or s + n > 2**63 - 1:
        raise ValueError(f"start must be in [0, 2**63 - 1 - n_series], got {s}")
    return n, s


def _check_length_arg(length: Any) -> None:
    if length is None:
        return
    if isinstance(length, (tuple, list)):
        if len(length) != 2 or not all(isinstance(v, int) and not isinstance(v, bool) for v in length) \
                or not 1 <= length[0] <= length[1] <= 2**31 - 1:
            raise ValueError(f"length must be an int or (min, max) with 1 <= min <= max <= 2**31 - 1, got {length!r}")
        return
    if isinstance(length, bool) or not isinstance(length, (int, np.integer)):
        raise TypeError(f"length must be an int or (min, max), got {type(length).__name__}")
    v = int(length)
    if not 1 <= v <= 2**31 - 1:
        raise ValueError(f"length must be in [1, 2**31 - 1], got {v}")


def generate(recipe: Recipe | Mapping[str, Any] | str | os.PathLike[str], n_series: int, *, seed: int = 0,
             length: int | tuple[int, int] | None = None, n_workers: int = 0, start: int = 0) -> RecipeBatch:
    """Series ``start`` … ``start + n_series - 1`` of a recipe, in one batch.

    ``length`` (an int or ``(min, max)``) overrides every length prior. Series ``i`` depends on
    (recipe, seed, i) only: a shard ``generate(r, stop - start, start=start)`` equals that slice of
    the whole run, for any ``n_workers``."""
    r = load(recipe)
    n, s = _check_range(n_series, start)
    seed = int(operator.index(seed))
    if not 0 <= seed < 2**64:
        raise ValueError(f"seed must be in [0, 2**64 - 1], got {seed}")
    _check_length_arg(length)
    if isinstance(n_workers, bool) or not isinstance(n_workers, (int, np.integer)):
        raise TypeError(f"n_workers must be an int, got {type(n_workers).__name__}")
    if not 0 <= n_workers <= 4096:  # the pool reads it unsigned
        raise ValueError(f"n_workers must be in [0, 4096], got {n_workers}")
    plan = _plan(r, seed, s, s + n, length)
    rows = _rows(r, plan)
    batch = _run_rows(rows, plan.lengths, plan.gen_seeds, plan.pi_seeds, n_workers)
    params, injected = _record(r, plan)
    return RecipeBatch(r, seed, s, batch, plan.component, plan.gen_seeds, plan.pi_seeds, params, injected)


def chunks(recipe: Recipe, start: int, stop: int, *, seed: int = 0, length: Any = None, n_workers: int = 0,
           chunk_series: int | None = None) -> Iterator[RecipeBatch]:
    """Series ``start`` … ``stop - 1`` as consecutive batches (chunking never changes a value)."""
    if chunk_series is None:
        chunk_series = max(1, POINTS_PER_CHUNK // max(1, _mean_length(recipe, length)))
    for a in range(start, stop, chunk_series):
        yield generate(recipe, min(chunk_series, stop - a), seed=seed, length=length, n_workers=n_workers, start=a)


def _mean_length(recipe: Recipe, length: Any) -> int:
    total = sum(c.weight for c in recipe.components)
    mean = 0.0
    for c in recipe.components:
        p = _length_prior(recipe, c, length)
        if p.fixed:
            m = float(p.settings["value"])
        elif p.kind == "int_range":
            m = (float(p.settings["low"]) + float(p.settings["high"])) / 2
        else:
            m = float(np.mean(p.settings["values"]))
        mean += c.weight / total * m
    return int(mean)


# ------------------------------------------------------------- TOML writer

def _toml_key(k: str) -> str:
    return k if re.fullmatch(r"[A-Za-z0-9_-]+", k) else json.dumps(k)


def _toml_value(v: Any) -> str:
    if isinstance(v, bool):
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        if math.isnan(v):
            return "nan"
        if math.isinf(v):
            return "inf" if v > 0 else "-inf"
        return repr(v)
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, Mapping):
        return "{ " + ", ".join(f"{_toml_key(str(k))} = {_toml_value(x)}" for k, x in v.items()) + " }"
    if isinstance(v, (list, tuple, np.ndarray)):
        return "[" + ", ".join(_toml_value(x.item() if isinstance(x, np.generic) else x) for x in v) + "]"
    if isinstance(v, np.generic):
        return _toml_value(v.item())
    raise TypeError(f"cannot write {type(v).__name__} as TOML")


def _toml(d: Mapping[str, Any]) -> str:
    lines = []
    for k, v in d.items():
        if k != "component":
            lines.append(f"{_toml_key(k)} = {_toml_value(v)}")
    for c in d.get("component", []):
        lines.append("")
        lines.append("[[component]]")
        for k, v in c.items():
            if k not in ("params", "injections"):
                lines.append(f"{_toml_key(k)} = {_toml_value(v)}")
        if c.get("params"):
            lines.append("[component.params]")
            for k, v in c["params"].items():
                lines.append(f"{_toml_key(k)} = {_toml_value(v)}")
        if c.get("injections"):
            lines.append("[component.injections]")
            for k, v in c["injections"].items():
                lines.append(f"{_toml_key(k)} = {_toml_value(v)}")
    return "\n".join(lines) + "\n"
