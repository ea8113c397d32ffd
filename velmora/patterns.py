"""The pattern-injection settings and the named codes, declared once.

``SETTINGS`` lists the keys of a ``pi_config`` dict (the injection settings of
``batch.generate_batch``, ``sim.panel(injections=...)`` and ``velmora generate
--inject``) in the order the native reader takes them, with their type,
default, group switch and valid range. The enumerations below name the integer
codes and strings the engine understands. ``scripts/make_patterns.py`` writes
the native key table, the docs rows and the ``Literal`` block at the end of
this file from them.

:func:`validate_injections` is the one check of a settings mapping, shared by
the front door, the command line and the recipes. The native reader stays
lenient (a value of the wrong type counts as absent); this check refuses it
instead. It also refuses labels that would lie: an enabled anomaly type whose
magnitude is 0 (``spike`` without ``spike_magnitude``, ``level_shift`` without
a magnitude or with a duration of 0), and a changepoint whose given changes
are all null (a level change of 0, a variance factor of 1). Such an injection
marks positions without changing a value.
"""

from __future__ import annotations

import operator
from collections.abc import Mapping, Sequence
from dataclasses import dataclass
from typing import Any, Literal, TypedDict

import numpy as np

from velmora._rules import INT32, Constraint, Finite, Interval, OneOf, message

# ------------------------------------------------------------- enumerations

# Innovation laws of every `innov_dist` slot; other codes act as normal.
INNOVATION_LAWS: dict[str, int] = {"normal": 0, "t": 1, "laplace": 2, "uniform": 3, "skew-normal": 4}
# How the reference text names each law.
INNOVATION_LABELS: dict[str, str] = {"t": "Student's t", "laplace": "Laplace"}
# Edge kinds of the temporal causal model.
TCM_EDGE_KINDS: dict[str, int] = {"linear": 0, "saturating": 1, "rectified": 2, "interaction": 3, "threshold": 4}
# Covariance kernels of the Gaussian process; other codes act as 0.
GP_KERNELS: dict[str, int] = {"squared-exponential": 0, "exponential": 1, "matern32": 2, "matern52": 3,
                              "periodic": 4}
# Exact fBm synthesis methods; other codes act as Cholesky.
FBM_METHODS: dict[str, int] = {"cholesky": 0, "hosking": 1, "davies-harte": 2}
# Trend shapes and irregular components of the TSI composition; other codes act as 0.
TSI_TRENDS: dict[str, int] = {"flat": 0, "linear": 1, "exponential": 2, "logistic": 3, "piecewise": 4,
                              "saturating": 5}
TSI_IRREGULARS: dict[str, int] = {"gaussian": 0, "ar1": 1, "garch": 2, "t": 3, "laplace": 4}
# The kernel bank of kernel compositions, and the operators of their postfix code arrays.
COMPOSITION_KERNELS: dict[str, int] = {"linear": 0, "rbf": 1, "periodic": 2, "rq": 3, "constant": 4, "white": 5}
COMPOSITION_OPERATORS: dict[str, int] = {"add": -1, "multiply": -2}
# Structural series: trend shapes, seasonal modes, noise laws and calendar steps.
STRUCTURAL_TRENDS: dict[str, int] = {"none": 0, "piecewise": 1, "damped": 2, "logistic": 3}
SEASONAL_MODES: dict[str, int] = {"additive": 0, "multiplicative": 1}
STRUCTURAL_NOISES: dict[str, int] = {"normal": 0, "lognormal": 1, "weibull": 2}
CALENDAR_STEPS: dict[str, int] = {"hour": 0, "day": 1, "month": 2}

# Codes of single-choice parameters of the generators, by generator.
ETS_ERRORS: dict[str, int] = {"additive": 0, "multiplicative": 1}
# Trend and seasonal forms of ETS.
ETS_COMPONENTS: dict[str, int] = {"none": 0, "additive": 1, "multiplicative": 2}
INAR_INNOVATIONS: dict[str, int] = {"poisson": 0, "negative-binomial": 1}
# Hawkes excitation kernels (other codes act as the power law) and output views
# (other codes act as the 0/1 indicator).
HAWKES_KERNELS: dict[str, int] = {"exponential": 0, "power-law": 1}
HAWKES_OUTPUTS: dict[str, int] = {"counts": 0, "intensity": 1, "indicator": 2}
# Chaotic systems; other codes act as Lorenz.
CHAOTIC_SYSTEMS: dict[str, int] = {"lorenz": 0, "logistic": 1, "mackey-glass": 2}
# Bounded-process models; other codes act as the logit-normal AR(1).
BOUNDED_MODELS: dict[str, int] = {"beta": 0, "logit-normal": 1}
STOCHASTIC_VOL_MODELS: dict[str, int] = {"heston": 0, "sabr-variance": 1, "sabr": 2}
STOCHASTIC_VOL_OUTPUTS: dict[str, int] = {"price": 0, "log-returns": 1, "volatility": 2}
# Copula families (other codes act as Student's t) and marginal laws (other
# codes act as the standard normal).
COPULA_TYPES: dict[str, int] = {"gaussian": 0, "t": 1}
COPULA_MARGINALS: dict[str, int] = {"normal": 0, "lognormal": 1, "exponential": 2, "uniform": 3, "gamma": 4,
                                    "standard-normal": 5}
# Demand-size laws and occurrence patterns of intermittent demand.
DEMAND_DISTRIBUTIONS: dict[str, int] = {"poisson": 0, "negative-binomial": 1, "lognormal": 2, "gamma": 3}
DEMAND_PATTERNS: dict[str, int] = {"independent": 0, "clustered": 1, "seasonal": 2, "none": 3}
LOAD_PROFILES: dict[str, int] = {"residential": 0, "commercial": 1, "industrial": 2, "flat": 3}
VITAL_SIGNS: dict[str, int] = {"generic": 0, "heart-rate": 1, "blood-pressure": 2, "respiration": 3, "spo2": 4,
                               "other": 5}
SENSOR_FAILURES: dict[str, int] = {"none": 0, "dropout": 1, "intermittent": 2, "stuck": 3}
CLICKSTREAM_OUTPUTS: dict[str, int] = {"sessions": 0, "page-views": 1, "conversions": 2, "bounce-rate": 3}

ANOMALY_TYPES: tuple[str, ...] = ("spike", "dip", "level_shift")
CHANGEPOINT_TYPES: tuple[str, ...] = ("level", "trend", "variance", "mixed")
MISSING_PATTERNS: tuple[str, ...] = ("random", "block", "seasonal")



def numbered(codes: dict[str, int], labels: dict[str, str] | None = None) -> str:
    """"0 normal, 1 Student's t, ...": the codes in words, for reference text."""
    return ", ".join(f"{code} {(labels or {}).get(name, name)}" for name, code in codes.items())


# Name of each Literal written into the generated block, and the names it takes.
LITERALS: dict[str, tuple[str, ...]] = {
    "InnovationLaw": tuple(INNOVATION_LAWS),
    "TcmEdgeKind": tuple(TCM_EDGE_KINDS),
    "GpKernel": tuple(GP_KERNELS),
    "FbmMethod": tuple(FBM_METHODS),
    "TsiTrend": tuple(TSI_TRENDS),
    "TsiIrregular": tuple(TSI_IRREGULARS),
    "AnomalyType": ANOMALY_TYPES,
    "ChangepointType": CHANGEPOINT_TYPES,
    "MissingPattern": MISSING_PATTERNS,
}

# ------------------------------------------------------------------ settings

@dataclass(frozen=True)
class Setting:
    """One key of the injection settings."""

    name: str
    type: str  # "bool", "int", "float", "floats", "str" or "strs"
    default: Any
    group: str  # the switch that turns this key's injection on
    doc: str
    rules: tuple[Constraint, ...] = ()  # of the value, or of every element of a list

    @property
    def choices(self) -> tuple[str, ...] | None:
        """The accepted names of a "str"/"strs" setting."""
        return next((r.values for r in self.rules if isinstance(r, OneOf)), None)

    def range_text(self) -> str:
        """The valid values in words, for messages and docs."""
        if self.type == "bool":
            return "True or False"
        # Finite and the 32-bit range go without saying beside a narrower interval.
        narrower = [r for r in self.rules if isinstance(r, Interval) and r != INT32]
        shown = [r for r in self.rules if not narrower or r in narrower or isinstance(r, OneOf)]
        return ", ".join(r.text() for r in shown)


FINITE = (Finite(),)
RATE = (Interval(0.0, 1.0),)
COUNT = (INT32, Interval(0))
POSITIVE_COUNT = (INT32, Interval(1))


SETTINGS: tuple[Setting, ...] = (
    Setting("changepoints", "bool", False, "changepoints", "switch changepoint injection on"),
    Setting("num_changepoints", "int", 0, "changepoints", "number of changepoints", COUNT),
    Setting("changepoint_type", "str", "level", "changepoints", "what changes at a changepoint",
            (OneOf(CHANGEPOINT_TYPES),)),
    Setting("changepoint_locations", "floats", (), "changepoints",
            "fractions of the length; missing ones drawn in [0.1, 0.9)", RATE),
    Setting("changepoint_level_changes", "floats", (), "changepoints", "level jumps; missing ones drawn in [-20, 20)",
            FINITE),
    Setting("changepoint_trend_changes", "floats", (), "changepoints", "slopes; missing ones drawn in [-0.5, 0.5)",
            FINITE),
    Setting("changepoint_variance_changes", "floats", (), "changepoints",
            "scale factors; missing ones drawn in [0.5, 2)", (Finite(), Interval(0.0))),
    Setting("anomalies", "bool", False, "anomalies", "switch anomaly injection on"),
    Setting("anomaly_types", "strs", (), "anomalies", "kinds drawn for the anomalies", (OneOf(ANOMALY_TYPES),)),
    Setting("anomaly_fraction", "float", 0.0, "anomalies", "share of points that become anomalies", RATE),
    Setting("spike_magnitude", "float", 0.0, "anomalies", "added at a spike", FINITE),
    Setting("dip_magnitude", "float", 0.0, "anomalies", "added at a dip (negative for a drop)", FINITE),
    Setting("level_shift_magnitude", "float", 0.0, "anomalies", "added over a level shift", FINITE),
    Setting("level_shift_duration", "int", 0, "anomalies", "points per level shift", COUNT),
    Setting("missing_data", "bool", False, "missing_data", "switch missing values on"),
    Setting("missing_pattern", "str", "random", "missing_data", "where values go missing",
            (OneOf(MISSING_PATTERNS),)),
    Setting("missing_rate", "float", 0.0, "missing_data", "share of points set to NaN", RATE),
    Setting("missing_block_size", "int", 1, "missing_data", "points per block", POSITIVE_COUNT),
    Setting("missing_seasonal_period", "int", 1, "missing_data", "period of the seasonal pattern", POSITIVE_COUNT),
)
SETTINGS_BY_NAME: dict[str, Setting] = {s.name: s for s in SETTINGS}
GROUPS: tuple[str, ...] = tuple(dict.fromkeys(s.group for s in SETTINGS))

# ---------------------------------------------------------------- validation


def _is_real(v: Any) -> bool:
    return isinstance(v, (int, float, np.integer, np.floating)) and not isinstance(v, (bool, np.bool_))


def _sequence(s: Setting, v: Any, what: str) -> list[Any]:
    if isinstance(v, (str, bytes)) or not isinstance(v, (Sequence, np.ndarray)):
        raise TypeError(message(f"injection {s.name}", f"a sequence of {what}", v))
    if isinstance(v, np.ndarray) and v.ndim != 1:
        raise TypeError(message(f"injection {s.name}", "one-dimensional", f"{v.ndim} dimensions"))
    return list(v)


def _checked(s: Setting, x: Any, label: str) -> Any:
    for rule in s.rules:
        rule.check(x, label)
    return x


def _value(s: Setting, v: Any) -> Any:
    name = f"injection {s.name}"
    if s.type == "bool":
        if not isinstance(v, (bool, np.bool_)):
            raise TypeError(message(name, "True or False", v))
        return bool(v)
    if s.type == "int":
        if isinstance(v, (bool, np.bool_)):
            raise TypeError(message(name, "an integer", v))
        try:
            n = operator.index(v)
        except TypeError:
            raise TypeError(message(name, "an integer", v)) from None
        return _checked(s, int(n), name)
    if s.type == "float":
        if not _is_real(v):
            raise TypeError(message(name, "a real number", v))
        return _checked(s, float(v), name)
    if s.type == "floats":
        items = _sequence(s, v, "real numbers")
        for i, x in enumerate(items):
            if not _is_real(x):
                raise TypeError(message(f"{name}[{i}]", "a real number", x))
        return [_checked(s, float(x), f"{name}[{i}]") for i, x in enumerate(items)]
    if s.type == "str":
        if not isinstance(v, str):
            raise TypeError(message(name, "a string", v))
        return _checked(s, v, name)
    items = _sequence(s, v, "names")
    for x in items:
        if not isinstance(x, str):
            raise TypeError(message(f"each value of {name}", "a name", x))
        if x not in s.choices:
            raise ValueError(f"{name}: unknown kind {x!r}; choose from {', '.join(s.choices)}")
    return [str(x) for x in items]


def validate_injections(settings: Mapping[str, Any] | None) -> dict[str, Any]:
    """The settings checked and normalised into the dict the native engine reads.

    Unknown keys, values of the wrong type, NaN or infinity, out-of-range values
    and unknown names raise ``TypeError`` or ``ValueError`` naming the key and
    its valid values. Keys keep their order; no key is added.
    """
    if settings is None:
        return {}
    if not isinstance(settings, Mapping):
        raise TypeError(f"injections must be a mapping, got {type(settings).__name__}")
    out: dict[str, Any] = {}
    for key, value in settings.items():
        s = SETTINGS_BY_NAME.get(key) if isinstance(key, str) else None
        if s is None:
            raise ValueError(f"unknown injection setting {key!r}; known: {', '.join(SETTINGS_BY_NAME)}")
        out[key] = _value(s, value)
    if out.get("anomalies") and out.get("anomaly_fraction", 0.0) > 0 and not out.get("anomaly_types"):
        raise ValueError("injection anomaly_types is needed when anomalies are injected (e.g. spike,dip)")
    _check_effects(out)
    return out


# What each anomaly type adds, and the changes each changepoint type applies with the value that changes nothing.
ANOMALY_MAGNITUDES: dict[str, str] = {"spike": "spike_magnitude", "dip": "dip_magnitude",
                                      "level_shift": "level_shift_magnitude"}
_CHANGEPOINT_CHANGES: dict[str, tuple[tuple[str, float], ...]] = {
    "level": (("changepoint_level_changes", 0.0),),
    "trend": (("changepoint_trend_changes", 0.0),),
    "variance": (("changepoint_variance_changes", 1.0),),
    "mixed": (("changepoint_level_changes", 0.0), ("changepoint_trend_changes", 0.0),
              ("changepoint_variance_changes", 1.0)),
}


def _check_effects(cfg: Mapping[str, Any]) -> None:
    """Labels mean what they say: an enabled anomaly type or changepoint whose size is null would mark
    positions without changing a value, so it is refused (the native engine would accept it)."""
    if cfg.get("anomalies"):
        for kind in dict.fromkeys(cfg.get("anomaly_types", ())):
            key = ANOMALY_MAGNITUDES[kind]
            if cfg.get(key, SETTINGS_BY_NAME[key].default) == 0:
                raise ValueError(f"injection {key} must be non-zero when anomaly_types has {kind!r}: a {kind} of "
                                 f"0 marks positions and changes no value (set {key}, e.g. "
                                 f"{'-5.0' if kind == 'dip' else '5.0'})")
            if kind == "level_shift" and cfg.get("level_shift_duration", 0) < 1:
                raise ValueError("injection level_shift_duration must be >= 1 when anomaly_types has 'level_shift': "
                                 "a shift over 0 points marks positions and changes no value")
    if cfg.get("changepoints"):
        kind = cfg.get("changepoint_type", "level")
        changes = _CHANGEPOINT_CHANGES[kind]
        # a change left out is drawn (never null); one given for every part of a changepoint may be null
        for i in range(min(len(cfg.get(key, ())) for key, _ in changes)):
            if all(cfg[key][i] == null for key, null in changes):
                named = " and ".join(f"{key}[{i}] = {null:g}" for key, null in changes)
                raise ValueError(f"injection changepoint {i} of type {kind!r} changes no value ({named}); give it a "
                                 "non-null change or leave the change out to draw it")


def switch_groups(config: dict[str, Any]) -> dict[str, Any]:
    """Turns on the group of every key given, unless its switch is given too."""
    out = dict(config)
    for key in config:
        switch = SETTINGS_BY_NAME[key].group
        if switch != key and switch not in config:
            out[switch] = True
    return out


# -- generated by scripts/make_patterns.py from the declarations above; do not edit --
# Checksums: text 5195404b6715b58c; inputs 25abb531611bdff4 of scripts/make_patterns.py velmora/_rules.py velmora/patterns.py.
InnovationLaw = Literal["normal", "t", "laplace", "uniform", "skew-normal"]
TcmEdgeKind = Literal["linear", "saturating", "rectified", "interaction", "threshold"]
GpKernel = Literal["squared-exponential", "exponential", "matern32", "matern52", "periodic"]
FbmMethod = Literal["cholesky", "hosking", "davies-harte"]
TsiTrend = Literal["flat", "linear", "exponential", "logistic", "piecewise", "saturating"]
TsiIrregular = Literal["gaussian", "ar1", "garch", "t", "laplace"]
AnomalyType = Literal["spike", "dip", "level_shift"]
ChangepointType = Literal["level", "trend", "variance", "mixed"]
MissingPattern = Literal["random", "block", "seasonal"]


class InjectionSettings(TypedDict, total=False):
    """The injection settings as a typed mapping (every key optional)."""

    changepoints: bool
    num_changepoints: int
    changepoint_type: ChangepointType
    changepoint_locations: Sequence[float]
    changepoint_level_changes: Sequence[float]
    changepoint_trend_changes: Sequence[float]
    changepoint_variance_changes: Sequence[float]
    anomalies: bool
    anomaly_types: Sequence[AnomalyType]
    anomaly_fraction: float
    spike_magnitude: float
    dip_magnitude: float
    level_shift_magnitude: float
    level_shift_duration: int
    missing_data: bool
    missing_pattern: MissingPattern
    missing_rate: float
    missing_block_size: int
    missing_seasonal_period: int
