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

from velmora import _front, _recipe_draw as rd, _timeaxis, catalog, columnar, constraints, patterns
from velmora.constraints import FrontParam, Interval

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
# A mixup component mixes series of other components (see docs/recipes.md); it is no batch kind.
MIXUP = "mixup"
MIXUP_PARAMS = ("sources", "k", "alpha")
MIXUP_COLUMNS = ("mixup.weights", "mixup.sources")
MIXUP_MAX_K = 16
POINTS_PER_CHUNK = 1_000_000


class RecipeError(ValueError):
    """A recipe that cannot be generated; the message names the component and parameter."""


# ------------------------------------------------------------- front door

def kind_params(kind: str) -> dict[str, FrontParam]:
    """Front-door parameters of a batch kind (``velmora.sim`` names), length and seed excluded: the typed
    view of the declaration, :func:`velmora.constraints.front_params`."""
    return constraints.front_params(kind)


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

def declared_range(kind: str, name: str, chosen: Mapping[str, Any] | None = None) -> Interval:
    """The declared interval of a numeric front-door parameter while the named choices its conditional
    rules depend on may take the values in ``chosen`` (see :meth:`FrontParam.range`); unbounded when
    nothing is declared."""
    return kind_params(kind)[name].range(chosen)


def _chosen(c: Component, fp: FrontParam) -> dict[str, set[Any]]:
    """The values each named choice that ``fp``'s conditional rules depend on can take in component c:
    the fixed value, every value of its choice prior, or the front door's default."""
    out: dict[str, set[Any]] = {}
    for w in fp.when:
        prior = c.params.get(w.param)
        if prior is None:
            out[w.param] = {_defaults(c.kind).get(w.param)}
        elif prior.fixed:
            out[w.param] = {prior.settings["value"]} if _hashable(prior.settings["value"]) else set()
        else:
            out[w.param] = {v for v in prior.settings.get("values", ()) if _hashable(v)}
    return out


def _hashable(v: Any) -> bool:
    return isinstance(v, str | int | float | bool)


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
    """One component. ``params`` are the priors as drawn (named seasonalities already counted in
    elements of the component's frequency); ``written`` keeps them as the recipe wrote them."""

    name: str
    kind: str
    weight: float
    params: Mapping[str, Prior]
    length: Prior | None = None
    injections: Mapping[str, Mapping[str, Any]] = field(default_factory=dict)
    freq: str | None = None
    start: Prior | None = None
    written: Mapping[str, Prior] | None = field(default=None, compare=False, repr=False)

    def to_dict(self) -> dict[str, Any]:
        out: dict[str, Any] = {"name": self.name, "kind": self.kind, "weight": self.weight}
        if self.freq is not None:
            out["freq"] = self.freq
        if self.start is not None:
            out["start"] = self.start.to_value()
        if self.length is not None:
            out["length"] = self.length.to_value()
        out["params"] = {k: p.to_value() for k, p in (self.written or self.params).items()}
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
    freq: str | None = None
    start: Prior | None = None

    @property
    def component_names(self) -> list[str]:
        return [c.name for c in self.components]

    def freq_of(self, c: Component) -> str | None:
        """The frequency of a component's series: its own ``freq``, else its kind's natural one, else the
        recipe's, else "D"; None when it follows a drawn ``step_hours`` (then one per series)."""
        return self._freqs[c.name]

    def start_of(self, c: Component) -> Prior:
        """The prior of a component's first time stamp: its own, else the recipe's, else 2000-01-01."""
        return c.start or self.start or Prior("fixed", {"value": _timeaxis.DEFAULT_START})

    @functools.cached_property
    def _freqs(self) -> dict[str, str | None]:
        return {c.name: _component_freq(self, c) for c in self.components}

    def to_dict(self) -> dict[str, Any]:
        out: dict[str, Any] = {"name": self.name}
        if self.description:
            out["description"] = self.description
        if self.freq is not None:
            out["freq"] = self.freq
        if self.start is not None:
            out["start"] = self.start.to_value()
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
    """A recipe from a mapping, a TOML file path, TOML text (a string of several lines, as
    ``Recipe.to_toml()`` writes it; :func:`loads` takes any), or a Recipe; validated in full."""
    if isinstance(source, Recipe):
        return source
    if isinstance(source, Mapping):
        data = source
    elif isinstance(source, str) and "\n" in source:  # no file name holds a line break
        return loads(source)
    else:
        if not isinstance(source, (str, os.PathLike)):  # an int would be read as an open file descriptor
            raise TypeError(f"recipe must be a path, a mapping or a Recipe, got {type(source).__name__}")
        if os.path.isdir(source):
            raise RecipeError(f"{os.fspath(source)}: a directory, not a recipe file")
        if isinstance(source, str) and "=" in source and not os.path.exists(source):
            raise RecipeError(f"no recipe file {source!r}; for TOML text use recipes.loads(text)")
        with open(source, "rb") as f:
            raw = f.read()
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as exc:
            raise RecipeError(f"{os.fspath(source)}: not UTF-8 text (byte {exc.start}), so not a TOML recipe") from None
        data = _toml_data(text, f"{os.fspath(source)}: ")
    return _validate(_parse(data))


def _toml_data(text: str, where: str = "") -> dict[str, Any]:
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as exc:
        raise RecipeError(f"{where}not valid TOML: {exc}") from None
    except RecursionError:  # tomllib recurses once per nesting level
        raise RecipeError(f"{where}not a recipe: TOML nested too deeply") from None


def loads(text: str) -> Recipe:
    """A recipe from TOML text."""
    return load(_toml_data(text))


_TOP_KEYS = {"name", "description", "length", "component", "freq", "start"}
_COMPONENT_KEYS = {"name", "kind", "weight", "params", "length", "injections", "freq", "start"}


def _freq_setting(data: Mapping[str, Any], where: str) -> str | None:
    if "freq" not in data:
        return None
    try:
        _timeaxis.check_freq(data["freq"])
    except ValueError as exc:
        raise RecipeError(f"{where}: {exc}") from None
    return data["freq"]


_START_PRIORS = ("uniform", "choice")


def _start_setting(data: Mapping[str, Any], where: str) -> Prior | None:
    """A first time stamp: fixed, a stamp drawn uniformly on the frequency's grid between ``low`` and
    ``high`` (both included), or a ``choice`` of stamps."""
    if "start" not in data:
        return None
    import datetime

    v = data["start"]
    where = f"{where}, start"
    prior = _prior_of(v, where)
    if not prior.fixed and prior.kind not in _START_PRIORS:
        raise RecipeError(f"{where}: a start takes a time stamp, 'uniform' (low, high) or 'choice', "
                          f"not {prior.kind!r}")
    if prior.fixed:
        stamps = [v]
    elif prior.kind == "uniform":
        extra = set(prior.settings) - {"low", "high"}
        if extra:
            raise RecipeError(f"{where}: unknown settings {sorted(extra)} for prior 'uniform'")
        stamps = [prior.settings.get("low"), prior.settings.get("high")]
    else:
        _support(prior, where)
        stamps = list(prior.settings["values"])
    pd = columnar._pandas()
    got = []
    for x in stamps:
        if isinstance(x, (datetime.date, datetime.datetime)):
            x = x.isoformat()
        if not isinstance(x, str):
            raise RecipeError(f"{where}: a time stamp such as \"2024-01-01\" is needed, got {x!r}")
        try:
            got.append(columnar._start_stamp(pd, x))
        except ValueError as exc:
            raise RecipeError(f"{where}: {exc}") from None
    if prior.kind == "uniform" and got[0] > got[1]:
        raise RecipeError(f"{where}: low {stamps[0]} is after high {stamps[1]}")
    # TOML dates are kept as text, so the recipe writes back as it was read.
    def text(x: Any) -> Any:
        return x.isoformat() if isinstance(x, (datetime.date, datetime.datetime)) else x
    if prior.fixed:
        return Prior("fixed", {"value": text(v)})
    return Prior(prior.kind, {k: ([text(x) for x in s] if k == "values" else text(s))
                              for k, s in prior.settings.items()})


def _setting_value(prior: Prior | None, default: Any) -> tuple[bool, Any]:
    """(known, value) of a parameter for the whole component: fixed or absent (the default)."""
    if prior is None:
        return True, default
    if prior.fixed:
        return True, prior.settings["value"]
    return False, None


def _component_freq(recipe: Recipe, c: Component) -> str | None:
    if c.kind == MIXUP:
        if c.freq is not None:
            return _timeaxis.check_freq(c.freq)
        first = recipe.components[mixup_sources(recipe, c)[0]]
        f = _component_freq(recipe, first)
        if f is None:
            raise RecipeError(f"component {c.name!r} (mixup): its first source {first.name!r} has a drawn "
                              f"frequency; set the mixup's own freq")
        return f
    facts = _timeaxis.facts(c.kind)
    where = f"component {c.name!r} ({c.kind})"
    natural = None
    if facts.freq is not None:
        natural = _timeaxis.check_freq(facts.freq)
    elif facts.step_hours is not None:
        known, hours = _setting_value(c.params.get(facts.step_hours), _defaults(c.kind)[facts.step_hours])
        if not known:
            if c.freq is not None:
                raise RecipeError(f"{where}: freq {c.freq!r} is set while {facts.step_hours} is drawn; the "
                                  f"frequency follows {facts.step_hours}, so drop one of them")
            return None
        try:
            natural = _timeaxis.freq_of_hours(hours)
        except ValueError as exc:
            raise RecipeError(f"{where}: {exc}") from None
    if c.freq is not None:
        if natural is not None and not _timeaxis.same_freq(c.freq, natural):
            how = f"{facts.step_hours} = {hours!r}" if facts.step_hours else "its natural frequency"
            raise RecipeError(f"{where}: freq {c.freq!r} disagrees with the kind's frequency {natural!r} ({how})")
        return _timeaxis.check_freq(c.freq)
    if natural is not None:
        return natural
    return _timeaxis.check_freq(recipe.freq or _timeaxis.DEFAULT_FREQ)


def _resolve_periods(c: Component, freq: str | None) -> Component:
    """The component with named seasonalities ("daily", "weekly", ...) counted in elements of its frequency."""
    if c.kind == MIXUP:
        return c
    names = _timeaxis.facts(c.kind).periods
    if not any(n in c.params for n in names):
        return c
    params = dict(c.params)
    for n in names:
        prior = params.get(n)
        if prior is None:
            continue
        where = f"component {c.name!r} ({c.kind}), parameter {n!r}"
        try:
            if prior.fixed:
                params[n] = Prior("fixed", {"value": _timeaxis.resolve_period(prior.settings["value"], freq, where)})
            elif prior.kind == "choice" and isinstance(prior.settings.get("values"), Sequence):
                values = [_timeaxis.resolve_period(v, freq, where) for v in prior.settings["values"]]
                params[n] = Prior("choice", {**prior.settings, "values": values})
        except ValueError as exc:
            raise RecipeError(str(exc)) from None
    if params == dict(c.params):
        return c
    return Component(c.name, c.kind, c.weight, params, c.length, c.injections, c.freq, c.start, written=c.params)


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
        if kind not in kinds and kind != MIXUP:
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
        out.append(Component(name, kind, float(weight), params, length, injections, _freq_setting(c, where),
                             _start_setting(c, where)))
    length = _prior_of(data["length"], "recipe length") if "length" in data else None
    recipe = Recipe(str(data.get("name", "recipe")), tuple(out), str(data.get("description", "")), length,
                    _freq_setting(data, "recipe"), _start_setting(data, "recipe"))
    for c in recipe.components:
        if c.kind == MIXUP:
            _check_mixup(recipe, c)
    # Named seasonalities are counted in elements of each component's frequency.
    resolved = tuple(_resolve_periods(c, recipe.freq_of(c)) for c in recipe.components)
    if resolved != recipe.components:
        recipe = Recipe(recipe.name, resolved, recipe.description, recipe.length, recipe.freq, recipe.start)
    for c in recipe.components:
        _check_start(recipe, c)
    return recipe


def _check_start(recipe: Recipe, c: Component) -> None:
    """A uniform start needs at least one stamp of the component's frequency between low and high."""
    prior = recipe.start_of(c)
    freq = recipe.freq_of(c)
    if prior.kind == "uniform" and freq is not None:
        if len(_timeaxis.grid(prior.settings["low"], prior.settings["high"], freq)) == 0:
            raise RecipeError(f"component {c.name!r} ({c.kind}), start: no time stamp of freq {freq!r} lies "
                              f"between {prior.settings['low']} and {prior.settings['high']}")


def mixup_sources(recipe: Recipe, c: Component) -> list[int]:
    """Indices of the components a mixup component mixes: its ``sources``, else every non-mixup one."""
    prior = c.params.get("sources")
    if prior is None:
        return [i for i, o in enumerate(recipe.components) if o.kind != MIXUP]
    index = {o.name: i for i, o in enumerate(recipe.components)}
    return [index[name] for name in prior.settings["value"]]


def _check_mixup(recipe: Recipe, c: Component) -> None:
    """The sources of a mixup component: other, non-mixup components of the recipe, whose series are finite."""
    where = f"component {c.name!r} (mixup)"
    if c.injections:
        raise RecipeError(f"{where}: a mixup takes no injections (its sources may have them)")
    prior = c.params.get("sources")
    if prior is not None:
        names = prior.settings.get("value") if prior.fixed else None
        if (not isinstance(names, Sequence) or isinstance(names, str) or not names
                or not all(isinstance(x, str) for x in names)):
            raise RecipeError(f"{where}, sources: a non-empty list of component names, got {prior.to_value()!r}")
        kinds = {o.name: o.kind for o in recipe.components}
        for name in names:
            if name == c.name:
                raise RecipeError(f"{where}, sources: a mixup cannot mix itself")
            if name not in kinds:
                raise RecipeError(f"{where}, sources: no component {name!r}; the recipe has "
                                  f"{', '.join(recipe.component_names)}")
            if kinds[name] == MIXUP:
                raise RecipeError(f"{where}, sources: {name!r} is a mixup itself; a mixup mixes other kinds only")
    src = mixup_sources(recipe, c)
    if not src:
        raise RecipeError(f"{where}: the recipe has no other component to mix")
    for i in src:
        if "missing_data" in recipe.components[i].injections:
            raise RecipeError(f"{where}, sources: {recipe.components[i].name!r} injects missing values, which have "
                              f"no place in a mixture")


def _validate_mixup(c: Component) -> None:
    where = f"component {c.name!r} (mixup)"
    for name, prior in c.params.items():
        pw = f"{where}, parameter {name!r}"
        if name not in MIXUP_PARAMS:
            raise RecipeError(f"{pw}: unknown parameter; mixup takes {', '.join(MIXUP_PARAMS)}")
        if name == "sources":
            continue
        if prior.kind not in ("fixed", *SCALAR_PRIORS):
            raise RecipeError(f"{pw}: a number or a scalar prior, got prior {prior.kind!r}")
        if prior.fixed:
            v = prior.settings["value"]
            if isinstance(v, bool) or not isinstance(v, (int, float)):
                raise RecipeError(f"{pw}: must be a number, got {v!r}")
            sup = Interval(float(v), float(v))
        else:
            sup = _support(prior, pw)
            if sup is None:
                raise RecipeError(f"{pw}: choice values must be numbers")
        if name == "k":
            whole = prior.kind in ("fixed", "int_range", "choice") and (
                prior.kind == "int_range" or all(float(x) == int(x) for x in
                                                 ([prior.settings["value"]] if prior.fixed else prior.settings["values"])))
            if not whole or sup.lo is None or sup.hi is None or not 1 <= sup.lo <= sup.hi <= MIXUP_MAX_K:
                raise RecipeError(f"{pw}: whole numbers in [1, {MIXUP_MAX_K}] (a number, int_range or choice)")
        elif sup.lo is None or sup.hi is None or not (0 < sup.lo and math.isfinite(sup.hi)):
            raise RecipeError(f"{pw}: the Dirichlet concentration must lie in a finite range > 0 (give a normal "
                              f"prior low and high)")
    if c.length is not None:
        _check_length(c.length, f"{where}, length")


# ------------------------------------------------------------- validation

def _support(prior: Prior, where: str) -> Interval | None:
    """The interval a numeric scalar prior's settings span (None for choices of names or lists). For
    ``normal`` and ``log_normal`` it is their own [low, high] (a log-normal is > 0), which draws for a
    parameter cut further to its declared range."""
    s = prior.settings
    k = prior.kind
    extra = set(s) - _ALLOWED.get(k, {"value"})
    if extra:
        raise RecipeError(f"{where}: unknown settings {sorted(extra)} for prior {k!r}")
    if k in ("uniform", "int_range", "log_uniform"):
        lo, hi = _num(where, s, "low"), _num(where, s, "high")
        if lo > hi:
            raise RecipeError(f"{where}: low {lo:g} > high {hi:g}")
        if k == "int_range" and (lo != int(lo) or hi != int(hi)):
            raise RecipeError(f"{where}: int_range bounds must be whole numbers")
        if k == "log_uniform" and not lo > 0:
            raise RecipeError(f"{where}: log_uniform needs 0 < low <= high, got [{lo:g}, {hi:g}]")
        return Interval(lo, hi)
    if k in ("normal", "log_normal"):
        _num(where, s, "mean")
        std = _num(where, s, "std")
        if std <= 0:
            raise RecipeError(f"{where}: std must be > 0, got {std:g}")
        lo = _num(where, s, "low") if "low" in s else None
        hi = _num(where, s, "high") if "high" in s else None
        if lo is not None and hi is not None and lo > hi:
            raise RecipeError(f"{where}: low {lo:g} > high {hi:g}")
        own = Interval(lo, hi)
        return own.intersect(Interval(0, None, lo_open=True)) if k == "log_normal" else own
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
            for i, v in enumerate(vals):  # every value, wherever it stands: min and max pass NaN by
                if math.isnan(v):
                    raise RecipeError(f"{where}: values[{i}] must be a number, got nan")
            return Interval(float(min(vals)), float(max(vals)))
        return None
    return None


def _validate(recipe: Recipe) -> Recipe:
    for c in recipe.components:
        if c.kind == MIXUP:
            _validate_mixup(c)
            continue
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
    if sup is None or not constraints.LENGTH.covers(sup):
        raise RecipeError(f"{where}: support {sup.bracket() if sup else None} leaves the range [1, 2147483647]")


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
                sup = Interval(float(val), float(val))
            else:
                sup = _support(v, kw)
                if sup is None:
                    raise RecipeError(f"{kw}: choices must be numbers")
            if key in _INJECTION_INTS and v.kind not in ("fixed", "int_range", "choice"):
                raise RecipeError(f"{kw}: an integer setting takes a fixed value, 'int_range' or 'choice'")
            if v.kind in ("fixed", "choice") and not (math.isfinite(sup.low) and math.isfinite(sup.high)):
                raise RecipeError(f"{kw}: values must be finite, got {constraints.number(sup.low)} … "
                                  f"{constraints.number(sup.high)}")
            rng = _injection_range(key)
            # Injection draws are not truncated, so a normal prior's own low/high must keep it in range.
            if not rng.covers(sup):
                hint = " (give low and high inside it)" if v.kind in ("normal", "log_normal") else ""
                raise RecipeError(f"{kw}: prior support {sup.bracket()} leaves the valid range {rng.bracket()}{hint}")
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
    _check_effects(inj, settings, where)


def _check_effects(inj: str, settings: Mapping[str, Any], where: str) -> None:
    """The injection through the one validator of settings, once per value its numeric settings can take
    that matters (each choice; 0 when a range covers it): an anomaly type or changepoint that would
    change no value is refused as in sim.panel and on the command line."""
    fixed = {k: v for k, v in settings.items() if k in _INJECTION_FIXED[inj]}
    probes: dict[str, list[Any]] = {}
    for key, v in settings.items():
        if key not in INJECTION_NUMBERS:
            continue
        if v.fixed:
            probes[key] = [v.settings["value"]]
        elif v.kind == "choice":
            probes[key] = list(v.settings["values"])
        else:
            sup = _support(v, where)
            lo, hi = sup.low, sup.high
            probes[key] = [0.0] if lo <= 0.0 <= hi else [lo]
        if key in _INJECTION_INTS:
            probes[key] = [int(x) for x in probes[key]]
    base = {inj: True, **fixed, **{k: vals[0] for k, vals in probes.items()}}
    trials = [base] + [{**base, k: x} for k, vals in probes.items() for x in vals[1:]]
    for trial in trials:
        try:
            patterns.validate_injections(trial)
        except (TypeError, ValueError) as e:
            raise RecipeError(f"{where}: {e}") from None


def _injection_range(key: str) -> Interval:
    """The declared range of a numeric injection setting (velmora.patterns), cut to the recipe's work limits."""
    out = Interval()
    limit = _INJECTION_RANGES.get(key)
    for r in [*patterns.SETTINGS_BY_NAME[key].rules, *([Interval(*limit)] if limit else [])]:
        if isinstance(r, Interval):
            out = out.intersect(r)
    return out


# Concentrations the draws represent: below 1e-300 the log-space gammas overflow, above 1e300 the row sums.
ALPHA_RANGE = Interval(1e-300, 1e300)
STAY_RANGE = Interval(0, 1e300)
# Below this an LKJ draw is singular too often in double precision to be a correlation matrix.
ETA_RANGE = Interval(0.5, 1e300)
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
        if p.type == "int" and prior.kind == "choice" and not all(float(v).is_integer() for v in prior.settings["values"]):
            raise RecipeError(f"{where}: choices must be whole numbers")
        rng = p.range(_chosen(c, p))
        if prior.kind in ("normal", "log_normal"):
            if sup.intersect(rng).empty:  # the draws are truncated to the declared range
                raise RecipeError(f"{where}: prior support {sup.bracket()} is empty inside the valid range "
                                  f"{rng.bracket()}")
        elif not rng.covers(sup):
            raise RecipeError(f"{where}: prior support {sup.bracket()} leaves the valid range {rng.bracket()}")
    elif p.type in ("choice", "bool"):
        if prior.kind != "choice":
            raise RecipeError(f"{where}: a named choice takes 'choice', not {prior.kind!r}")
        _support(prior, where)
        for v in prior.settings["values"]:
            if p.type == "bool" and not isinstance(v, bool):
                raise RecipeError(f"{where}: choices must be true or false, got {v!r}")
            if p.type == "choice" and (not isinstance(v, str) or v not in (p.choices or {})):
                raise RecipeError(f"{where}: unknown choice {v!r}; expected one of {', '.join(map(repr, p.choices or {}))}")
    elif p.type == "array":
        if prior.kind == "choice":
            _support(prior, where)
            rng = p.range(_chosen(c, p))
            for v in prior.settings["values"]:
                if isinstance(v, str) or not isinstance(v, Sequence):
                    raise RecipeError(f"{where}: choices of an array parameter must be lists, got {v!r}")
                try:
                    flat = np.asarray(v, dtype=np.float64).reshape(-1)
                except (TypeError, ValueError):
                    raise RecipeError(f"{where}: choices of an array parameter must be lists of numbers, "
                                      f"got {v!r}") from None
                bad = [x for x in flat.tolist() if not rng.contains(x)]
                if bad:  # each value, NaN included, wherever it stands
                    raise RecipeError(f"{where}: choice {v!r} (value {constraints.number(bad[0])}) leaves the "
                                      f"valid range {rng.bracket()}")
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
        if k == "markov" and not isinstance(kind_params(c.kind)[name].matrix_rule, constraints.Stochastic):
            raise RecipeError(f"{where}: the 'markov' prior draws transition matrices; {name!r} is not one")
        kk = s.get("k")
        alpha = s.get("alpha", 1.0)
        if isinstance(alpha, Sequence):
            if kk is None:
                kk = len(alpha)
            if len(alpha) != kk or not all(isinstance(a, (int, float)) and not isinstance(a, bool)
                                           and ALPHA_RANGE.contains(a) for a in alpha):
                raise RecipeError(f"{where}: alpha must be {kk} numbers {ALPHA_RANGE.text()}, got {alpha!r}")
        elif isinstance(alpha, bool) or not isinstance(alpha, (int, float)) or not ALPHA_RANGE.contains(alpha):
            raise RecipeError(f"{where}: alpha must be {ALPHA_RANGE.text()}, got {alpha!r}")
        if not isinstance(kk, int) or isinstance(kk, bool) or not 1 <= kk <= 64:
            raise RecipeError(f"{where}: k must be an integer in [1, 64], got {kk!r}")
        stay = s.get("stay", 0.0)
        if isinstance(stay, bool) or not isinstance(stay, (int, float)) or not STAY_RANGE.contains(stay):
            raise RecipeError(f"{where}: stay must be {STAY_RANGE.text()}, got {stay!r}")
    elif k == "lkj":
        if not isinstance(kind_params(c.kind)[name].matrix_rule, constraints.Correlation):
            raise RecipeError(f"{where}: the 'lkj' prior draws correlation matrices; {name!r} is not one")
        kk = s.get("k")
        if not isinstance(kk, int) or isinstance(kk, bool) or not 1 <= kk <= 64:
            raise RecipeError(f"{where}: k must be an integer in [1, 64], got {kk!r}")
        eta = _num(where, s, "eta", 1.0)
        if not ETA_RANGE.contains(eta):
            raise RecipeError(f"{where}: eta must be {ETA_RANGE.text()}, got {eta:g}")


def _variants(c: Component, name: str, prior: Prior) -> list[Prior]:
    """A structured prior at the ends of its order ranges (the sizes it can draw), or itself."""
    s = prior.settings
    where = f"component {c.name!r}, parameter {name!r}"
    if prior.kind in ("stationary_ar", "invertible_ma"):
        lo, hi = _order(where, s, "order", 1)
        return [Prior(prior.kind, {**s, "order": v}) for v in sorted({lo, hi})]
    if prior.kind == "garch":
        (p_lo, p_hi), (q_lo, q_hi) = _order(where, s, "p", 1), _order(where, s, "q", 1)
        ends = [(p_lo, q_lo)] + ([(p_hi, q_hi)] if (p_hi, q_hi) != (p_lo, q_lo) else [])
        return [Prior("garch", {**s, "p": p, "q": q}) for p, q in ends]
    return [prior]


def _extremes(c: Component, name: str, prior: Prior, fp: FrontParam) -> list[dict[str, Any]]:
    """Front-door values that bound what a prior draws, each as {parameter: value}: for a scalar prior its
    draws at the smallest and the largest uniform (every scalar draw increases with its uniform, so these
    are the ends of its whole support), every choice, or a structured prior's draws at the ends of its
    order ranges."""
    if prior.fixed:
        return [{name: prior.settings["value"]}]
    if prior.kind == "choice":
        return [{name: v} for v in prior.settings["values"]]
    if prior.kind in _NUMBER_PRIORS and fp.type in ("float", "int"):
        ends = _quantile(prior, np.array([rd.U_MIN, rd.U_MAX]), fp.range(_chosen(c, fp)))
        conv = int if fp.type == "int" else float
        return [{name: conv(x)} for x in dict.fromkeys(ends.tolist())]
    key = rd.keys(0, "probe", np.arange(1, dtype=np.uint64))
    out = []
    for variant in _variants(c, name, prior):
        cols = _draw_param(c, name, variant, fp, key)
        out.append({k2: _front_args(c, {k2: col}, 0)[k2] for k2, col in cols.items()})
    return out


def _probe(c: Component) -> None:
    """Calls the front door with the ends of every prior's support (the others at their first end): what
    the generator itself refuses is an error here."""
    from velmora import sim

    fn = sim._BUILDERS[c.kind][0]
    fp = kind_params(c.kind)
    ends = {name: _extremes(c, name, prior, fp[name]) for name, prior in c.params.items()}
    base: dict[str, Any] = {}
    for values in ends.values():
        base.update(values[0])
    try:
        _call_probe(fn, c, None, "", base)
    except RecipeError as together:
        alone = []  # the one parameter refused on its own (beside the defaults) is named as such
        for name, prior in c.params.items():
            try:
                _call_probe(fn, c, name, _shown_support(ends[name], name, prior), dict(ends[name][0]))
            except RecipeError as exc:
                alone.append(exc)
        raise (alone[0] if len(alone) == 1 else together) from None
    for name, prior in c.params.items():
        others = ends[name] if prior.kind == "choice" else ends[name][1:]
        shown = _shown_support(ends[name], name, prior)
        for values in others:
            _call_probe(fn, c, name, shown, {**base, **values})


def _shown_support(ends: list[dict[str, Any]], name: str, prior: Prior) -> str:
    if prior.kind in _NUMBER_PRIORS or prior.fixed:
        return f"prior support {[e[name] for e in ends]}"
    return f"prior {prior.kind!r}"


def _call_probe(fn: Any, c: Component, name: str | None, support: str, trial: dict[str, Any]) -> None:
    try:
        with np.errstate(all="ignore"):
            fn(64, seed=0, **trial)
    except Exception as exc:  # the generator's own refusal, reported with the recipe's names
        if name is None:
            raise RecipeError(f"component {c.name!r} ({c.kind}): the parameters {sorted(trial)} are refused "
                              f"together: {type(exc).__name__}: {exc}") from None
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
    with np.errstate(over="ignore"):
        cum = np.cumsum(w)
    if not np.isfinite(cum[-1]):  # weights near the largest double: their sum overflows unless scaled
        cum = np.cumsum(w / w.max())
    cum = cum / cum[-1]
    return np.minimum(np.searchsorted(cum, u, side="right"), n - 1)


def _int_between(u: np.ndarray, lo: int, hi: int) -> np.ndarray:
    span = hi - lo + 1
    return np.minimum(lo + np.floor(u * span), hi)


@functools.lru_cache(maxsize=1024)
def _log_of(x: float) -> np.float64:
    # A prior's bounds are logged again for every chunk: keep the engine's value of each.
    return rd.log(np.array([x]))[0]


_BIG = float(np.finfo(np.float64).max)
_FINITE = Interval(-_BIG, _BIG)


def _inward(x: np.ndarray, cut: Interval) -> np.ndarray:
    """Draws moved off an open end of ``cut`` onto the nearest double inside (only a draw that rounded
    onto the end moves)."""
    if cut.lo_open:
        x = np.maximum(x, np.nextafter(cut.low, math.inf))
    if cut.hi_open:
        x = np.minimum(x, np.nextafter(cut.high, -math.inf))
    return x


def _quantile(prior: Prior, u: np.ndarray, rng: Interval | None = None) -> np.ndarray:
    """A numeric scalar prior (not a choice) at the uniforms u, increasing in u: its draws, and at
    rd.U_MIN and rd.U_MAX the ends of everything it can draw. ``rng`` (the declared range) truncates a
    normal or log-normal prior; every draw is finite."""
    s = prior.settings
    k = prior.kind
    if k == "fixed":
        return np.full(u.shape, float(s["value"]))
    if k == "uniform":
        lo, hi = float(s["low"]), float(s["high"])
        with np.errstate(over="ignore"):
            span = hi - lo
        if math.isfinite(span):
            return np.clip(lo + u * span, lo, hi)
        return np.clip(lo * (1.0 - u) + hi * u, lo, hi)  # ends of opposite sign near the largest double
    if k == "log_uniform":
        lo, hi = float(s["low"]), float(s["high"])
        a, b = _log_of(lo), _log_of(hi)
        return np.clip(rd.exp(a + u * (b - a)), lo, hi)
    if k == "int_range":
        return _int_between(u, int(s["low"]), int(s["high"]))
    cut = Interval(s.get("low"), s.get("high")).intersect(rng or Interval()).intersect(_FINITE)
    mean, std = float(s["mean"]), float(s["std"])
    if k == "normal":
        return _inward(rd.truncated_normal_of(u, mean, std, cut.low, cut.high), cut)
    if k == "log_normal":
        cut = cut.intersect(Interval(0, None, lo_open=True))
        llo = -math.inf if cut.low <= 0 else _log_of(cut.low)
        z = rd.truncated_normal_of(u, mean, std, max(llo, -_BIG), _log_of(cut.high))
        return _inward(np.clip(rd.exp(z), cut.low, cut.high), cut)
    raise RecipeError(f"prior {k!r} does not draw numbers")


def draw_scalar(prior: Prior, key: np.ndarray, rng: Interval | None = None) -> np.ndarray:
    """Draws of a numeric scalar prior, one per key (float64); ``rng`` truncates normal and log-normal
    priors (the parameter's declared range)."""
    if prior.kind == "choice":
        vals = np.asarray(prior.settings["values"], dtype=np.float64)
        return vals[_weighted_index(rd.uniform(key), prior.settings.get("weights"), vals.size)]
    if prior.fixed:
        return np.full(key.size, float(prior.settings["value"]))
    return _quantile(prior, rd.uniform(key), rng)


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
            P[:, j, i] = rd.beta_sym(key, t, t + 1000 * k * k, beta)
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
    return {name: Column("number", draw_scalar(prior, key, fp.range(_chosen(c, fp))))}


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
    # The time axis of every series: its frequency (codes into ``freqs``), first time stamp and main
    # seasonal period in elements (0: none). Generation code reads them through time_axis().
    freq_codes: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int32))
    freqs: tuple[str, ...] = ()
    starts: np.ndarray = field(default_factory=lambda: np.zeros(0, "datetime64[ns]"))
    periods: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int64))

    def time_axis(self, j: int) -> tuple[str, np.datetime64, int | None]:
        """(freq, first time stamp, main seasonal period or None) of the chunk's j-th series."""
        period = int(self.periods[j])
        return self.freqs[int(self.freq_codes[j])], self.starts[j], period or None

    def freq_of_members(self, ci: int) -> list[str]:
        """The frequency of each series of component ci, in chunk order."""
        return [self.freqs[k] for k in self.freq_codes[self.members[ci]]]


_HEAD_STREAMS = ("component", "seed", "injection seed 0", "injection seed 1", "injection seed 2")


def _component_streams(c: Component) -> list[str]:
    """Names of the streams a component draws from, per series (see docs/recipes.md); a drawn start
    has its own, ``start:<component>``."""
    tags = [f"length:{c.name}", *(f"param:{c.name}:{name}" for name in c.params)]
    for inj, settings in c.injections.items():
        tags.append(f"inject:{c.name}:{inj}")
        tags.extend(f"inject:{c.name}:{key}" for key in settings if key in INJECTION_NUMBERS)
    return tags


def _head(recipe: Recipe, seed: int, ids: np.ndarray) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """Component (int32), generator seed and the three injection seeds (n x 3) of every series id."""
    weights = [c.weight for c in recipe.components]
    # Streams over the same series are keyed and drawn together (one pass per array, the same bits).
    head = rd.bits(rd.keys_many(seed, _HEAD_STREAMS, ids))
    component = _weighted_index(rd.uniform_of(head[0].copy()), weights, len(weights)).astype(np.int32)
    return component, head[1].copy(), np.ascontiguousarray(head[2:5].T)


def _plan(recipe: Recipe, seed: int, start: int, stop: int, length: Any) -> _Plan:
    ids = _as_ids(start, stop)
    component, gen_seeds, pi = _head(recipe, seed, ids)
    plan = _draw_plan(recipe, seed, ids, component, gen_seeds, pi, length)
    _time_axis(recipe, plan, seed)
    return plan


def _draw_plan(recipe: Recipe, seed: int, ids: np.ndarray, component: np.ndarray, gen_seeds: np.ndarray,
               pi: np.ndarray, length: Any) -> _Plan:
    """The per-component draws of series ``ids`` of the given components (a mixup draws its length only)."""
    n = ids.size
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
        injected[ci] = {}
        inject_values[ci] = {}
        if c.kind == MIXUP:
            params[ci] = {}
            continue
        fp = kind_params(c.kind)
        cols: dict[str, Column] = {}
        for name, prior in c.params.items():
            cols.update(_draw_param(c, name, prior, fp[name], keyed[f"param:{c.name}:{name}"]))
        params[ci] = cols
        for inj, settings in c.injections.items():
            prob = float(settings.get("probability", 1.0))
            injected[ci][inj] = rd.uniform(keyed[f"inject:{c.name}:{inj}"]) < prob
            for key, v in settings.items():
                if key in INJECTION_NUMBERS:
                    inject_values[ci][key] = draw_scalar(v, keyed[f"inject:{c.name}:{key}"])
    return _Plan(ids, component, lengths, gen_seeds, pi.reshape(-1), params, members, injected, inject_values)


def _member_values(c: Component, cols: dict[str, Column], names: Sequence[str], m: int,
                   fn: Any) -> tuple[list[Any], np.ndarray]:
    """``fn(args)`` for every member of a component, where args holds the front-door values of ``names``
    (drawn or the defaults): computed once per distinct combination, returned as the distinct results
    and each member's index into them."""
    if m == 0:
        return [], np.zeros(0, np.int64)
    defaults = _defaults(c.kind)
    codes, tables = [], []
    for name in names:
        col = cols.get(name)
        if col is None:
            codes.append(np.zeros(m, np.int64))
            tables.append([defaults[name]])
        elif col.kind == "number":
            vals, inv = np.unique(col.data, return_inverse=True)
            codes.append(inv.reshape(-1).astype(np.int64))
            tables.append([float(v) for v in vals])
        elif col.kind in ("name", "flag"):
            codes.append(col.data.astype(np.int64))
            tables.append(list(col.names) if col.kind == "name" else [False, True])
        elif col.kind == "fixed":
            codes.append(np.asarray(col.data[1], np.int64))
            tables.append(list(col.data[0]))
        else:  # per-series arrays: one entry per distinct array
            seen: dict[tuple[float, ...], int] = {}
            code = np.empty(m, np.int64)
            for j in range(m):
                code[j] = seen.setdefault(tuple(col.data.item(j)), len(seen))
            codes.append(code)
            tables.append([list(t) for t in seen])
    if not names:
        return [fn({})], np.zeros(m, np.int64)
    key = np.zeros(m, np.int64)
    for code, table in zip(codes, tables):
        key = key * len(table) + code
    uniq, inv = np.unique(key, return_inverse=True)
    out = []
    for u in uniq.tolist():
        args = {}
        for name, table in reversed(list(zip(names, tables))):
            u, r = divmod(u, len(table))
            args[name] = table[r]
        out.append(fn(args))
    return out, inv.reshape(-1)


def _time_axis(recipe: Recipe, plan: _Plan, seed: int) -> None:
    """Each series' frequency, first stamp and main period, into the plan."""
    n = plan.ids.size
    freqs: dict[str, int] = {}
    for c in recipe.components:  # the recipe's fixed frequencies first: the same codes in every chunk
        f = recipe.freq_of(c)
        if f is not None:
            freqs.setdefault(f, len(freqs))
    freq_codes = np.zeros(n, np.int32)
    starts = np.zeros(n, "datetime64[ns]")
    periods = np.zeros(n, np.int64)
    for ci, c in enumerate(recipe.components):
        pos = plan.members[ci]
        if pos.size == 0:
            continue
        cols = plan.params[ci]
        f = recipe.freq_of(c)
        if f is not None:
            codes = np.full(pos.size, freqs[f], np.int32)
        else:
            hours = _timeaxis.facts(c.kind).step_hours
            got, inv = _member_values(c, cols, [hours], pos.size, lambda a: _timeaxis.freq_of_hours(a[hours]))
            codes = np.array([freqs.setdefault(x, len(freqs)) for x in got], np.int32)[inv]
        freq_codes[pos] = codes
        starts[pos] = _draw_starts(recipe.start_of(c), c, seed, plan.ids[pos], codes, list(freqs))
        names = _timeaxis.period_names(c.kind) if c.kind != MIXUP else ()
        if names:
            got, inv = _member_values(c, cols, names, pos.size, lambda a: _timeaxis.period_of(c.kind, a) or 0)
            periods[pos] = np.asarray(got, np.int64)[inv]
    plan.freq_codes, plan.freqs, plan.starts, plan.periods = freq_codes, tuple(freqs), starts, periods


def _draw_starts(prior: Prior, c: Component, seed: int, ids: np.ndarray, codes: np.ndarray,
                 freqs: list[str]) -> np.ndarray:
    """First stamps of a component's series: on the grid of each series' frequency."""
    out = np.zeros(ids.size, "datetime64[ns]")
    if prior.fixed:
        for k in np.unique(codes).tolist():
            out[codes == k] = _timeaxis.first_stamp(prior.settings["value"], freqs[k]).to_datetime64()
        return out
    key = rd.keys(seed, f"start:{c.name}", ids)
    u = rd.uniform(key)
    if prior.kind == "choice":
        values = prior.settings["values"]
        pick = _weighted_index(u, prior.settings.get("weights"), len(values))
        for k in np.unique(codes).tolist():
            for v in np.unique(pick).tolist():
                sel = (codes == k) & (pick == v)
                out[sel] = _timeaxis.first_stamp(values[v], freqs[k]).to_datetime64()
        return out
    for k in np.unique(codes).tolist():
        grid = _timeaxis.grid(prior.settings["low"], prior.settings["high"], freqs[k]).to_numpy("datetime64[ns]")
        if grid.size == 0:
            raise RecipeError(f"component {c.name!r} ({c.kind}), start: no time stamp of freq {freqs[k]!r} lies "
                              f"between {prior.settings['low']} and {prior.settings['high']}")
        sel = codes == k
        out[sel] = grid[_int_between(u[sel], 0, grid.size - 1).astype(np.int64)]
    return out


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
            try:  # one member stands for its group: the same sizes, names and flags
                flat = catalog.flatten(kind, build(**args))
            except (TypeError, ValueError) as exc:
                raise RecipeError(f"component {c.name!r} ({c.kind}), series {int(plan.ids[pos[g[0]]])}: the drawn "
                                  f"parameters are refused: {exc}") from None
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

class RecipeBatch(columnar.ColumnarBatch):
    """Series ``start`` … ``start + len - 1`` of a recipe: a :class:`velmora.columnar.ColumnarBatch`
    (values, offsets, injected positions; ``to_pandas``, ``to_arrow``, ``to_gluonts``) with what made
    each series: ``component`` (int32 into ``component_names``), ``params`` (column name -> per-series
    column: float64 with NaN, str with '' or :class:`Ragged` with nulls where a component lacks it),
    the generator ``seeds``, the ``lengths`` and the time axis (``freq_of(i)``, ``starts``,
    ``periods``). The tables' ``unique_id`` is the series id."""

    def __init__(self, recipe: Recipe, seed: int, start: int, batch: columnar.ColumnarBatch, component: np.ndarray,
                 seeds: np.ndarray, pi_seeds: np.ndarray, params: dict[str, Any], injected: dict[str, np.ndarray],
                 extra: dict[str, Any] | None = None, *, freq_codes: np.ndarray | None = None,
                 freqs: Sequence[str] = (), starts: np.ndarray | None = None, periods: np.ndarray | None = None,
                 length: Any = None, span: tuple[int, int] | None = None):
        super().__init__({k: getattr(batch, k) for k in columnar.ColumnarBatch.__slots__})
        n = len(batch)
        # Columns a file holds that this batch does not make (pyarrow arrays), kept by a reader; the
        # time axis columns among them (freq, start, period) become the batch's own.
        self.extra = dict(extra or {})
        if freq_codes is None and {"freq", "start", "period"} <= self.extra.keys():
            freq_codes, freqs, starts, periods = _axis_from_columns(self.extra.pop("freq"), self.extra.pop("start"),
                                                                    self.extra.pop("period"))
        self.recipe = recipe
        self.seed = seed
        self.start = start
        self.batch = batch
        self.component = component
        self.seeds = seeds
        self.pi_seeds = pi_seeds
        self.params = params
        self.injected = injected
        self.freq_codes = np.zeros(n, np.int32) if freq_codes is None else freq_codes
        self.freqs = tuple(freqs) or (_timeaxis.DEFAULT_FREQ,)
        self.starts = np.full(n, np.datetime64(_timeaxis.DEFAULT_START, "ns")) if starts is None else starts
        self.periods = np.zeros(n, np.int64) if periods is None else periods
        self.length = length  # the length override of generate, None for the recipe's priors
        self.span = (start, start + n) if span is None else span  # the range of the corpus it belongs to

    @property
    def component_names(self) -> list[str]:
        return self.recipe.component_names

    @property
    def ids(self) -> np.ndarray:
        return np.arange(self.start, self.start + len(self), dtype=np.int64)

    @property
    def unique_ids(self) -> np.ndarray:
        """The series ids: ``unique_id`` and ``item_id`` in every table."""
        return self.ids

    def __repr__(self) -> str:
        return f"RecipeBatch({self.recipe.name!r}, {len(self)} series from {self.start}, {self.values.size} values)"

    def kind_of(self, i: int) -> str:
        return self.recipe.components[int(self.component[i])].kind

    def freq_of(self, i: int) -> str:
        """The pandas frequency of series i."""
        return self.freqs[int(self.freq_codes[i])]

    def period_of(self, i: int) -> int | None:
        """The main seasonal period of series i in elements, None when it has none."""
        return int(self.periods[i]) or None

    def params_of(self, i: int) -> dict[str, Any]:
        """The recipe's parameters of series i, under the names of :attr:`params` (``seasonal.trend``
        where components disagree about a name's type)."""
        c = self.recipe.components[int(self.component[i])]
        return {_column_name(self.recipe, c, name): v for name, v in self.arguments_of(i).items()}

    def arguments_of(self, i: int) -> dict[str, Any]:
        """The front-door arguments series i was made with (the recipe's parameters only), as
        ``sim.<kind_of(i)>`` takes them."""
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

    # ------------------------------------------------------------- tables

    def _dictionary_column(self, codes: np.ndarray, names: Sequence[str]) -> Any:
        import pyarrow as pa

        return pa.DictionaryArray.from_arrays(pa.array(codes, pa.int32()), pa.array(list(names), pa.string()))

    def _period_column(self) -> Any:
        import pyarrow as pa

        return pa.array(self.periods.astype(np.int32), pa.int32(), mask=self.periods == 0)

    def series_columns(self) -> dict[str, Any]:
        """The static columns of the long table (``static=True``): component, kind, period, freq."""
        return {"component": self._dictionary_column(self.component, self.component_names),
                "kind": self._dictionary_column(self.component, [c.kind for c in self.recipe.components]),
                "period": self._period_column(),
                "freq": self._dictionary_column(self.freq_codes, self.freqs)}

    def _stamps(self, start: Any, freq: Any, owner: np.ndarray, pos: np.ndarray) -> np.ndarray:
        if start is not None and freq is not None:  # one axis for every series
            return super()._stamps(start, freq, owner, pos)
        n = len(self)
        codes, freqs = self.freq_codes, self.freqs
        if freq is not None:
            codes, freqs = np.zeros(n, np.int32), (freq,)
        starts = self.starts
        if start is not None:
            starts = np.array([_timeaxis.first_stamp(start, freqs[k]).to_datetime64() for k in codes.tolist()],
                              dtype="datetime64[ns]")
        return columnar.stamps_of(starts, codes, freqs, owner, pos)

    def to_pandas(self, *, start: Any = None, freq: Any = None, flags: bool = False, static: bool = False) -> Any:
        """Long table ``unique_id`` (the series id), ``ds``, ``y``, one row per point, stamped from each
        series' own frequency and first stamp (``start``/``freq`` given here replace them for every
        series). ``static=True`` adds component, kind, period and freq; ``flags=True`` the injection flags."""
        return super().to_pandas(start=start, freq=freq, flags=flags, static=static)

    def to_gluonts(self, *, start: Any = None, freq: Any = None) -> list[dict[str, Any]]:
        """GluonTS entries ``{"start", "target", "item_id", "feat_static_cat"}``: ``item_id`` is the series
        id, ``feat_static_cat`` ``[component]``, ``start`` the period of the first stamp in each series'
        own frequency (:func:`velmora.columnar.period_freq`). GluonTS datasets take one frequency: mixed
        frequencies go into one dataset each (:meth:`by_freq`)."""
        pd = columnar._pandas()
        n = len(self)
        codes, freqs = (self.freq_codes, self.freqs) if freq is None else (np.zeros(n, np.int32), (freq,))
        firsts = self.starts if start is None else None
        pfreqs = [columnar.period_freq(f) for f in freqs]
        ids = self.ids
        out = []
        for i in range(n):
            k = int(codes[i])
            first = firsts[i] if firsts is not None else _timeaxis.first_stamp(start, freqs[k])
            out.append({"start": pd.Period(pd.Timestamp(first), freq=pfreqs[k]), "target": self.series(i),
                        "item_id": int(ids[i]), "feat_static_cat": [int(self.component[i])]})
        return out

    def by_freq(self) -> dict[str, np.ndarray]:
        """Positions of the series of each frequency, in the order the frequencies first occur."""
        return {self.freqs[k]: np.flatnonzero(self.freq_codes == k) for k in dict.fromkeys(self.freq_codes.tolist())}

    def to_arrow(self, *, layout: str = "series", start: Any = None, freq: Any = None, flags: bool = False,
                 static: bool = False) -> Any:
        """A pyarrow Table. ``layout="series"`` (the default, and what the files hold): one row per series:
        series, component, kind (dictionaries), seed, length, freq (dictionary), start (timestamp), period
        (int32, null when none), the value and injection list columns, one column per drawn parameter
        (``param.<name>``: int64, bool, double, dictionary or list) and per injection (``inject.<name>``);
        the schema metadata holds the recipe, the seed and the overrides of generate.
        ``layout="long"``: the long table of :meth:`to_pandas`."""
        import pyarrow as pa

        if layout == "long":
            return super().to_arrow(layout="long", start=start, freq=freq, flags=flags, static=static)
        if layout != "series":
            raise ValueError(f"layout must be one of {', '.join(repr(x) for x in columnar.LAYOUTS)}; got {layout!r}")
        n = len(self)
        cols: dict[str, Any] = {
            "series": pa.array(self.ids),
            "component": self._dictionary_column(self.component, self.component_names),
            "kind": self._dictionary_column(self.component, [c.kind for c in self.recipe.components]),
            "seed": pa.array(self.seeds, pa.uint64()),
            "length": pa.array(self.lengths.astype(np.int32), pa.int32()),
            "freq": self._dictionary_column(self.freq_codes, self.freqs),
            "start": pa.array(self.starts, pa.timestamp("ns")),
            "period": self._period_column(),
        }
        for key in columnar.COLUMNS:
            cols[key] = self.arrow_column(key)
        present = _present(self.recipe, self.component)
        types = _column_types(self.recipe)
        for name, col in self.params.items():
            mask = ~present[name] if name in present else np.isnan(col)
            if isinstance(col, Ragged):
                child = pa.array(col.values, pa.float64())
                offsets = pa.array(col.offsets, pa.int64())
                arr = pa.LargeListArray.from_arrays(offsets, child, mask=pa.array(~col.valid))
            elif name in MIXUP_COLUMNS:  # lists of names: too many to hold as a dictionary
                arr = pa.array(col.tolist(), pa.string(), mask=mask)
            elif col.dtype.kind == "U":
                names = _dictionary(self.recipe, name)
                lookup = {v: k for k, v in enumerate(names)}
                uniq, inverse = np.unique(col, return_inverse=True)
                codes = np.array([lookup.get(str(u), -1) for u in uniq], dtype=np.int32)[inverse.reshape(-1)]
                arr = pa.DictionaryArray.from_arrays(pa.array(codes, pa.int32(), mask=mask | (codes < 0)),
                                                     pa.array(names, pa.string()))
            elif types.get(name) == {"int"} or name.removeprefix("inject.") in _INJECTION_INTS:
                arr = pa.array(np.where(mask, 0, col).astype(np.int64), pa.int64(), mask=mask)
            elif types.get(name) == {"bool"}:
                arr = pa.array(np.where(mask, 0, col).astype(bool), pa.bool_(), mask=mask)
            else:
                arr = pa.array(col, pa.float64(), mask=mask)
            cols[name if name.startswith("inject.") else f"param.{name}"] = arr
        for name, flags_of in self.injected.items():
            cols[f"inject.{name}"] = pa.array(flags_of)
        for name, arr in self.extra.items():
            cols.setdefault(name, arr)
        table = pa.table(cols)
        assert table.num_rows == n
        return table.replace_schema_metadata(metadata(self.recipe, self.seed, length=self.length, span=self.span))

    def __arrow_c_array__(self, requested_schema: Any = None) -> tuple[Any, Any]:
        import pyarrow as pa

        table = self.to_arrow().combine_chunks()
        batches = table.to_batches()
        rb = batches[0] if batches else pa.RecordBatch.from_pylist([], schema=table.schema)
        return rb.__arrow_c_array__(requested_schema)

    def __arrow_c_stream__(self, requested_schema: Any = None) -> Any:
        return self.to_arrow().__arrow_c_stream__(requested_schema)


def _axis_from_columns(freq: Any, start: Any, period: Any) -> tuple[np.ndarray, tuple[str, ...], np.ndarray,
                                                                     np.ndarray]:
    """The time axis of a batch from the freq, start and period columns of its table."""
    import pyarrow as pa

    freq = freq.combine_chunks() if isinstance(freq, pa.ChunkedArray) else freq
    if not pa.types.is_dictionary(freq.type):
        freq = freq.dictionary_encode()
    codes = freq.indices.to_numpy(zero_copy_only=False).astype(np.int32)
    starts = np.asarray(start.cast(pa.timestamp("ns")).to_numpy(zero_copy_only=False), dtype="datetime64[ns]")
    periods = np.asarray(period.fill_null(0).to_numpy(zero_copy_only=False), dtype=np.int64)
    return codes, tuple(freq.dictionary.to_pylist()), starts, periods


def metadata(recipe: Recipe, seed: int, *, length: Any = None, span: tuple[int, int] | None = None
             ) -> dict[bytes, bytes]:
    """Parquet/Arrow metadata that reproduces a corpus: the recipe as TOML, the seed and every override
    of generate: ``velmora.length`` (JSON: null, L or [min, max]) and the range of series ids
    ``velmora.start`` … ``velmora.stop`` - 1 the file holds."""
    from velmora import __version__

    out = {b"velmora.recipe": recipe.to_toml().encode(), b"velmora.seed": str(seed).encode(),
           b"velmora.version": str(__version__).encode(),
           b"velmora.length": json.dumps(list(length) if isinstance(length, tuple) else length).encode()}
    if span is not None:
        out[b"velmora.start"] = str(span[0]).encode()
        out[b"velmora.stop"] = str(span[1]).encode()
    return out


def provenance(meta: Mapping[bytes, bytes]) -> dict[str, Any]:
    """What :func:`metadata` stored, back as generate's arguments: recipe (TOML text), seed, length and
    the range start, stop (None where a file from before did not store it)."""
    def num(key: bytes) -> int | None:
        return int(meta[key]) if key in meta else None

    length = json.loads(meta[b"velmora.length"]) if b"velmora.length" in meta else None
    return {"recipe": meta[b"velmora.recipe"].decode() if b"velmora.recipe" in meta else None,
            "seed": num(b"velmora.seed") or 0, "length": tuple(length) if isinstance(length, list) else length,
            "start": num(b"velmora.start"), "stop": num(b"velmora.stop")}


def _column_name(recipe: Recipe, c: Component, name: str) -> str:
    return _column_names(recipe)[(c.name, name)]


def recorded(c: Component) -> list[str]:
    """Front-door parameters a component records: those it sets (a 'garch' prior sets 'arch' too); a
    mixup records its own columns (``MIXUP_COLUMNS``) instead."""
    if c.kind == MIXUP:
        return []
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


_TYPES_CACHE: dict[str, dict[str, frozenset[str]]] = {}


def _column_types(recipe: Recipe) -> dict[str, frozenset[str]]:
    """The front-door types behind each parameter column: integers and flags are stored as such when
    every component agrees."""
    key = recipe.to_json()
    hit = _TYPES_CACHE.get(key)
    if hit is not None:
        return hit
    names = _column_names(recipe)
    out: dict[str, set[str]] = {}
    for c in recipe.components:
        for name in recorded(c):
            out.setdefault(names[(c.name, name)], set()).add(kind_params(c.kind)[name].type)
    if len(_TYPES_CACHE) > 64:
        _TYPES_CACHE.clear()
    _TYPES_CACHE[key] = got = {k: frozenset(v) for k, v in out.items()}
    return got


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
        for name in recorded(c) if c.kind != MIXUP else MIXUP_COLUMNS:
            col = names[(c.name, name)] if c.kind != MIXUP else name
            out.setdefault(col, np.zeros(component.size, dtype=bool))
            out[col] |= component == ci
    return out


def _record(recipe: Recipe, plan: _Plan) -> tuple[dict[str, Any], dict[str, np.ndarray]]:
    n = plan.ids.size
    names = _column_names(recipe)
    out: dict[str, Any] = {}
    ragged_parts: dict[str, list[tuple[np.ndarray, Ragged | None]]] = {}
    for ci, c in enumerate(recipe.components):
        if c.kind == MIXUP:
            continue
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


# ------------------------------------------------------------- mixup components

@dataclass
class _Mixed:
    """The mixtures of one mixup component's series (in member order) and what made them."""

    values: np.ndarray
    offsets: np.ndarray
    weights: Ragged
    sources: list[str]  # per member: its source component names as a JSON list


def _mix_component(recipe: Recipe, c: Component, plan: _Plan, ci: int, seed: int, length: Any,
                   n_workers: int) -> _Mixed:
    """Series of a mixup component: per series (from its own keys) k sources, each a series of a source
    component under a drawn id, generated as that component would generate it at the mixup's length,
    mean-scaled and mixed with Dirichlet(alpha) weights."""
    pos = plan.members[ci]
    m = pos.size
    tags = [f"param:{c.name}:k", f"param:{c.name}:alpha", f"mixup:{c.name}"]
    k_key, a_key, key = rd.keys_many(seed, tags, plan.ids[pos])
    k = draw_scalar(c.params.get("k", Prior("fixed", {"value": 2})), k_key).astype(np.int64)
    alpha = draw_scalar(c.params.get("alpha", Prior("fixed", {"value": 1.0})), a_key)
    src = np.asarray(mixup_sources(recipe, c), dtype=np.int32)
    kmax = int(k.max())
    used = np.arange(kmax)[None, :] < k[:, None]
    # Source s of a series: a component (by the recipe's weights) and a series id, from sub-draws 2s, 2s + 1.
    picks = np.stack([src[_weighted_index(rd.uniform(key, 2 * j), [recipe.components[i].weight for i in src],
                                          src.size)] for j in range(kmax)], axis=1)
    src_ids = np.stack([rd.bits(key, 2 * j + 1) >> np.uint64(1) for j in range(kmax)], axis=1)
    comp, ids = picks[used].astype(np.int32), src_ids[used]
    lengths = np.repeat(plan.lengths[pos], k)
    _, gen_seeds, pi = _head(recipe, seed, ids)
    splan = _draw_plan(recipe, seed, ids, comp, gen_seeds, pi, length)
    splan.lengths = lengths.astype(np.int32)
    got = _run_rows(_rows(recipe, splan), splan.lengths, splan.gen_seeds, splan.pi_seeds, n_workers)
    values = np.asarray(got.values, dtype=np.float64)
    offsets = np.asarray(got.offsets, dtype=np.int64)

    # Dirichlet(alpha) over the k used slots of each series.
    w = rd.dirichlet(key, 64, np.repeat(alpha[:, None], kmax, axis=1), used)
    flat_w = w[used]

    # Mean scaling (an all-zero source keeps scale 1), then the weighted sum of each series' sources in order.
    sizes = np.diff(offsets)
    scale = np.add.reduceat(np.abs(values), offsets[:-1]) / sizes if values.size else np.ones(sizes.size)
    scale = np.where(scale > 0, scale, 1.0)
    part = values / np.repeat(scale, sizes)
    part *= np.repeat(flat_w, sizes)
    out_off = np.zeros(m + 1, dtype=np.int64)
    np.cumsum(plan.lengths[pos], out=out_off[1:])
    owner = np.repeat(np.arange(m), k)
    target = np.repeat(out_off[owner] - offsets[:-1], sizes) + np.arange(values.size)
    mixed = np.bincount(target, weights=part, minlength=int(out_off[-1]))
    w_off = np.zeros(m + 1, dtype=np.int64)
    np.cumsum(k, out=w_off[1:])
    names = [recipe.components[i].name for i in range(len(recipe.components))]
    text = [json.dumps([names[int(x)] for x in row[:kk]]) for row, kk in zip(picks, k)]
    return _Mixed(mixed, out_off, Ragged(flat_w, w_off, np.ones(m, dtype=bool)), text)


def _run_with_mixups(recipe: Recipe, plan: _Plan, seed: int, length: Any, n_workers: int,
                     mixing: list[int]) -> tuple[columnar.ColumnarBatch, dict[int, _Mixed]]:
    """The chunk's batch: the ordinary series through the engine, the mixup series mixed, in id order."""
    n = plan.ids.size
    mix_pos = np.concatenate([plan.members[ci] for ci in mixing])
    keep = np.setdiff1d(np.arange(n), mix_pos)
    rank = np.full(n, -1, dtype=np.int64)
    rank[keep] = np.arange(keep.size)
    members = {ci: (rank[pos] if ci not in mixing else pos[:0]) for ci, pos in plan.members.items()}
    pi = plan.pi_seeds.reshape(-1, 3)[keep].reshape(-1)
    sub = _Plan(plan.ids[keep], plan.component[keep], plan.lengths[keep], plan.gen_seeds[keep], pi, plan.params,
                members, plan.injected, plan.inject_values)
    main = _run_rows(_rows(recipe, sub), sub.lengths, sub.gen_seeds, sub.pi_seeds, n_workers)
    mixed = {ci: _mix_component(recipe, recipe.components[ci], plan, ci, seed, length, n_workers) for ci in mixing}
    # Splice: every column per series, the ordinary ones from the engine, the mixtures (no injections) here.
    arrays: dict[str, np.ndarray] = {}
    for col in columnar.COLUMNS:
        okey = columnar._offsets_key(col)
        data, off = np.asarray(getattr(main, col)), np.asarray(getattr(main, okey), dtype=np.int64)
        sizes = np.zeros(n, dtype=np.int64)
        sizes[keep] = np.diff(off)
        for ci, mx in mixed.items():
            sizes[plan.members[ci]] = np.diff(mx.offsets) if col == "values" else 0
        new_off = np.zeros(n + 1, dtype=np.int64)
        np.cumsum(sizes, out=new_off[1:])
        out = np.empty(int(new_off[-1]), dtype=data.dtype)
        parts = [(keep, data, off)]
        if col == "values":
            parts += [(plan.members[ci], mx.values, mx.offsets) for ci, mx in mixed.items()]
        for pos, d, o in parts:
            if d.size:
                out[np.repeat(new_off[pos] - o[:-1], np.diff(o)) + np.arange(d.size)] = d
        arrays[col] = out
        arrays[okey] = new_off.astype(off.dtype)
    return columnar.ColumnarBatch(arrays), mixed


def _record_mixups(params: dict[str, Any], n: int, members: dict[int, np.ndarray], mixed: dict[int, _Mixed]) -> None:
    """The weights (a list per series, summing to 1) and source component names of the mixup series."""
    sizes = np.zeros(n, dtype=np.int64)
    valid = np.zeros(n, dtype=bool)
    text = np.full(n, "", dtype=object)
    for ci, mx in mixed.items():
        sizes[members[ci]] = mx.weights.sizes
        valid[members[ci]] = True
        text[members[ci]] = mx.sources
    offsets = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(sizes, out=offsets[1:])
    values = np.empty(int(offsets[-1]))
    for ci, mx in mixed.items():
        rg = mx.weights
        if rg.values.size:
            values[np.repeat(offsets[members[ci]] - rg.offsets[:-1], rg.sizes) + np.arange(rg.values.size)] = rg.values
    params["mixup.weights"] = Ragged(values, offsets, valid)
    params["mixup.sources"] = text.astype(str) if n else np.zeros(0, dtype="U1")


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


def positive_int(name: str, value: Any) -> int:
    """An integer >= 1 (a count of series per chunk or part), or a ValueError naming it."""
    if isinstance(value, bool):
        raise TypeError(f"{name} must be an integer, got bool")
    try:
        v = operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None
    if v < 1:
        raise ValueError(f"{name} must be >= 1, got {v}")
    return v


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
    mixing = [ci for ci, c in enumerate(r.components) if c.kind == MIXUP and plan.members[ci].size]
    if mixing:
        batch, mixed = _run_with_mixups(r, plan, seed, length, n_workers, mixing)
    else:
        rows = _rows(r, plan)
        batch = _run_rows(rows, plan.lengths, plan.gen_seeds, plan.pi_seeds, n_workers)
    params, injected = _record(r, plan)
    if any(c.kind == MIXUP for c in r.components):
        _record_mixups(params, n, plan.members, mixed if mixing else {})
    return RecipeBatch(r, seed, s, batch, plan.component, plan.gen_seeds, plan.pi_seeds, params, injected,
                       freq_codes=plan.freq_codes, freqs=plan.freqs, starts=plan.starts, periods=plan.periods,
                       length=tuple(length) if isinstance(length, list) else length)


def chunks(recipe: Recipe, start: int, stop: int, *, seed: int = 0, length: Any = None, n_workers: int = 0,
           chunk_series: int | None = None, span: tuple[int, int] | None = None) -> Iterator[RecipeBatch]:
    """Series ``start`` … ``stop - 1`` as consecutive batches (chunking never changes a value). Their
    tables name ``span`` (default ``(start, stop)``) as the range of the corpus they belong to: the
    whole run for the part files of one."""
    if chunk_series is None:
        chunk_series = max(1, POINTS_PER_CHUNK // max(1, _mean_length(recipe, length)))
    chunk_series = positive_int("chunk_series", chunk_series)
    for a in range(start, stop, chunk_series):
        b = generate(recipe, min(chunk_series, stop - a), seed=seed, length=length, n_workers=n_workers, start=a)
        b.span = span or (start, stop)  # every chunk's table names the whole run, so files re-make it
        yield b


def _mean_length(recipe: Recipe, length: Any) -> int:
    top = max(c.weight for c in recipe.components)  # scaled: weights near the largest double overflow a sum
    total = sum(c.weight / top for c in recipe.components)
    mean = 0.0
    for c in recipe.components:
        p = _length_prior(recipe, c, length)
        if p.fixed:
            m = float(p.settings["value"])
        elif p.kind == "int_range":
            m = (float(p.settings["low"]) + float(p.settings["high"])) / 2
        else:
            m = float(np.mean(p.settings["values"]))
        mean += c.weight / top / total * m
    return int(mean)


# ------------------------------------------------------------- TOML writer

_TOML_ESCAPES = {"\\": "\\\\", '"': '\\"', "\b": "\\b", "\t": "\\t", "\n": "\\n", "\f": "\\f", "\r": "\\r"}
# TOML forbids every control character (DEL included) in a basic string; json.dumps lets DEL through.
_TOML_SPECIAL = re.compile(r'[\x00-\x1f\x7f"\\\ud800-\udfff]')


def _toml_escape(m: re.Match[str]) -> str:
    c = m.group()
    if "\ud800" <= c <= "\udfff":
        raise RecipeError(f"a lone surrogate (U+{ord(c):04X}) cannot be written as TOML")
    return _TOML_ESCAPES.get(c) or f"\\u{ord(c):04X}"


def _toml_string(s: str) -> str:
    return '"' + _TOML_SPECIAL.sub(_toml_escape, s) + '"'


def _toml_key(k: str) -> str:
    return k if re.fullmatch(r"[A-Za-z0-9_-]+", k) else _toml_string(k)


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
        return _toml_string(v)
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
