"""What every function and batch kind takes: names, kinds, example values and
meaning. One table feeds the command-line tool, the gallery and the reference
pages in docs/, so the three can never disagree about a parameter.

Each function is one entry (:func:`_fn`): its parameters, how the extension
presents it, its core, its batch kind (slots derived from the parameters)
and its front-door facts. ``FUNCTIONS``, ``KINDS`` and ``KINDS_BY_CODE`` (and
``velmora._front.EXTRA``) are views of the entries.

Example values are Python source text: the docs print them as written, and
:func:`example_args` evaluates them (with ``np`` in scope) to call the function.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field, replace
from typing import Any

import numpy as np

from velmora import patterns
from velmora._rules import (Constraint, Correlation, Finite, Interval, Limit, MinSize, Native, NotNaN, Relation,
                            Stochastic, When)

REQUIRED = object()

# Creation order of the native submodules (part of the interface).
NATIVE_ORDER = (
    "augmentation",
    "pattern_injection",
    "distributions",
    "statistical",
    "stochastic",
    "volatility",
    "multivariate",
    "domain",
    "batch",
)

# Annotation of each parameter kind in velmora/_lib.pyi.
STUB_TYPES = {
    "float": "float",
    "int32": "int",
    "uint64": "int",
    "bool": "bool",
    "str": "str",
    "float64 array": "_F64",
    "float64 array (changed in place)": "_F64",
    "int32 array": "_I32",
    "int64 array": "_I64",
    "uint64 array": "_U64",
    "float or None": "float | None",
    "int64 or None": "int | None",
    "uint64 or None": "int | None",
    "list of float64 arrays": "Sequence[_F64]",
    "list of str": "Sequence[str]",
    "list of uint64": "Sequence[int]",
    "list of lists of float": "Sequence[Sequence[float]]",
    "list of lists of uint64": "Sequence[Sequence[int]]",
    "list of lists of lists of float": "Sequence[Sequence[Sequence[float]]]",
    "dict": "dict[str, Any]",
    "list of dict": "list[dict[str, Any]]",
}

SUBMODULES = (
    "statistical",
    "stochastic",
    "volatility",
    "multivariate",
    "domain",
    "distributions",
    "pattern_injection",
    "augmentation",
    "batch",
)

INNOV_DIST_DOC = (
    f"noise distribution: {patterns.numbered(patterns.INNOVATION_LAWS, patterns.INNOVATION_LABELS)}; "
    "other codes act as 0"
)
INNOV_PARAM_DOC = "shape of the noise: degrees of freedom > 2 for code 1, skewness alpha for code 4"
SEED_DOC = "seed of the random engine, 0 … 2**64 - 1"
LENGTH_DOC = "number of points, >= 1"


@dataclass(frozen=True)
class Param:
    name: str
    kind: str
    example: str
    doc: str
    default: Any = REQUIRED
    stub: str = ""  # annotation in _lib.pyi when the kind's usual one does not fit
    # Constraints that come with the parameter wherever it is used (the noise law's); an entry's own go in its rules.
    rules: tuple[Constraint, ...] = field(default=(), compare=False)

    @property
    def stub_type(self) -> str:
        return self.stub or STUB_TYPES[self.kind]


@dataclass(frozen=True)
class Core:
    """How a generator function and its batch kind reach the C++ core.

    The core header declares ``<Stem>Params`` (generated from the parameters,
    length and seed excluded), ``Status <stem>_check(const <Stem>Params&)``
    (unless ``check`` is False) and ``<stem>_series(std::span<double> out,
    const <Stem>Params&, uint64_t seed)``. scripts/make_bindings.py writes
    the struct, the Python prologue that fills it and the batch adapter that
    fills it from the flat slots.
    """

    header: str  # the generator's own header, e.g. "generators/domain/energy_load.hpp"
    stem: str
    # Native rules (Native markers in the entry's rules) the batch path skips:
    # it stays as lenient as it always was.
    batch_skips: tuple[str, ...] = ()
    # A check the Python entry runs before <stem>_check and the batch path skips.
    strict_check: str = ""
    # "series": the Python entry is generated; "custom": hand-written over the
    # generated <name>_args prologue (other outputs, size refusals).
    entry: str = "series"
    # "generated"; "custom": hand-written over the generated read_slots (a
    # batch-only rule). A slot read as a size widens its struct field.
    adapter: str = "generated"
    # How the Python entry holds array arguments: "view" (read in place under
    # a shared borrow), "copy" (copied while converting) or "deferred" (type
    # checked while converting, copied after the rules, so a bad scalar is
    # reported before a bad array layout).
    arrays: str = "view"
    # With deferred arrays: <stem>_check runs "after_copy" or "before_copy"
    # (a check of scalars only).
    check_stage: str = "after_copy"
    # <stem>_check also takes the series length.
    check_length: bool = False
    # False: every combination is served, there is no <stem>_check to call.
    check: bool = True


@dataclass(frozen=True)
class Function:
    submodule: str
    name: str
    summary: str
    params: tuple[Param, ...]
    returns: str
    raises: tuple[str, ...] = ()
    # How the extension presents it.
    docstring: str | None = None  # __doc__ of the native function, None for none
    entry: str = ""  # C++ entry when its name is not the function's
    stub_returns: str = "_F64"  # return annotation in _lib.pyi
    core: Core | None = None  # generators whose prologue and adapter are generated
    # The generator's batch kind, and what the keyword front door adds.
    batch: Batch | None = field(default=None, repr=False, compare=False)
    front: Extra | None = field(default=None, repr=False, compare=False)
    # Conventions its parameter docs do not show; printed by the front door's
    # docstrings and the docs pages (not by the native docstring).
    notes: str = field(default="", repr=False, compare=False)
    # Declared constraints by native parameter name (see CONSTRAINTS and native_rules).
    rules: dict[str, tuple[Constraint, ...]] = field(default_factory=dict, repr=False, compare=False)

    @property
    def qualname(self) -> str:
        return f"{self.submodule}.{self.name}"

    @property
    def entry_name(self) -> str:
        return self.entry or self.name

    @property
    def text_signature(self) -> str:
        """``__text_signature__`` of the native function."""
        parts = [p.name if p.default is REQUIRED else f"{p.name}={p.default!r}" for p in self.params]
        return f"({', '.join(parts)})"

    def param(self, name: str) -> Param:
        for p in self.params:
            if p.name == name:
                return p
        raise KeyError(name)



def declared(owner: Function | Kind) -> dict[str, tuple[Constraint, ...]]:
    """An entry's (or batch-only kind's) declared constraints by native parameter name: its ``rules``, then
    those its parameters bring along."""
    own = {p.name: p.rules for p in owner.params if p.rules} if isinstance(owner, Function) else {}
    return {**owner.rules, **own}


def native_rules(fn: Function) -> tuple[tuple[str, str], ...]:
    """The extension's own checks of ``fn``'s arguments, (param, rule) in parameter order: they run in the
    generated prologue and adapter (after length > 0, which every generator has), and their messages
    ("p must be > 0") come from the writer of the same name in src/common/rules.hpp."""
    rules = declared(fn)
    return tuple((p.name, c.rule) for p in fn.params for c in rules.get(p.name, ()) if isinstance(c, Native))


def _python_rules(rules: dict[str, tuple[Constraint, ...]]) -> dict[str, tuple[Constraint, ...]]:
    kept = {name: tuple(c for c in cs if not isinstance(c, Native)) for name, cs in rules.items()}
    return {name: cs for name, cs in kept.items() if cs}


@dataclass(frozen=True)
class Slot:
    """One position of a batch kind's flat scalar list (or one array)."""

    name: str
    conv: str = ""  # "", "int", "flag" or "size": how the engine reads the float64
    param: Param | None = None  # own description for kinds without a Python function


@dataclass(frozen=True)
class Kind:
    code: int
    name: str
    summary: str
    scalars: tuple[Slot, ...]
    arrays: tuple[Slot, ...] = ()
    function: str | None = None  # "submodule.name" of the equivalent direct call
    min_length: int = 0
    notes: str = ""
    optional_arrays: bool = False
    min_arrays: int | None = None  # arrays the engine insists on; None: all unless optional_arrays
    core: Core | None = None  # batch-only kinds whose params struct and adapter are generated
    front: Extra | None = field(default=None, repr=False, compare=False)  # batch-only kinds: front-door facts
    rules: dict[str, tuple[Constraint, ...]] = field(default_factory=dict, repr=False, compare=False)  # batch-only
    # Served only through the package's own modules (velmora._columnar, the front door, recipes):
    # velmora._lib.batch keeps refusing the code as an unknown generator type, as its interface is fixed.
    package_only: bool = False

    @property
    def required_arrays(self) -> int:
        if self.min_arrays is not None:
            return self.min_arrays
        return 0 if self.optional_arrays else len(self.arrays)

    def slot_param(self, slot: Slot) -> Param:
        if slot.param is not None:
            return slot.param
        assert self.function is not None
        return FUNCTIONS[self.function].param(slot.name)


@dataclass(frozen=True)
class Batch:
    """A generator's batch kind. Its slots are the function's parameters in
    order (see :func:`batch_slots`); ``sizes`` names int32 parameters the
    engine reads as counts."""

    code: int
    summary: str
    sizes: tuple[str, ...] = ()
    min_length: int = 0
    notes: str = ""
    optional_arrays: bool = False
    min_arrays: int | None = None

    def kind(self, fn: Function) -> Kind:
        return Kind(self.code, fn.name, self.summary, *batch_slots(fn, self.sizes), function=fn.qualname,
                    min_length=self.min_length, notes=self.notes, optional_arrays=self.optional_arrays,
                    min_arrays=self.min_arrays)


# ------------------------------------------------------------ front-door facts
# What the keyword front door (velmora.sim, written by scripts/make_sim.py)
# adds to a function or batch kind, keyed by native parameter name: the
# user-facing name, named choices that stand for integer codes, values derived
# from other arguments and required sizes. Anything not stated is taken from
# the parameter unchanged; its example becomes the default.


@dataclass(frozen=True)
class Arg:
    """How one native parameter (or batch slot) appears in the front door."""

    name: str | None = None  # front-door name; None keeps the native one
    choices: dict[str, int] | None = None  # named choices and the code each stands for
    pool: bool = False  # with choices: a sequence of names (a pool of codes)
    doc: str | None = None  # front-door meaning; None keeps the catalog's
    default: str | None = None  # Python source of the default; None uses the catalog example
    derive: str | None = None  # Python source of the native value; the parameter is then not exposed
    size: str | None = None  # Python source of the required number of values
    matrix: bool = False  # nested sequences / 2-D arrays are accepted and read row-major
    none_code: int | None = None  # None is accepted and stands for this code
    parse: str | None = None  # function of velmora.kernels that reads the text (or None) into the native array
    optional: bool = False  # None (the default) stands for an empty array
    ragged: bool = False  # one sequence per component; the native array is their concatenation
    law_defaults: dict[int, float] | None = None  # None stands for the value of the chosen law's code


@dataclass(frozen=True)
class Extra:
    """Front-door facts of one function or batch kind."""

    args: dict[str, Arg] = field(default_factory=dict)
    notes: str | None = None  # front-door wording of a batch kind's notes
    result: str | None = None  # helper of velmora._simkit that receives the native result (and the arguments)
    gaps: bool = False  # the series holds NaN on purpose (missing readings), so NaN is no sign of overflow
    # The time axis of recipe corpora (velmora._timeaxis reads these):
    freq: str | None = None  # natural sampling frequency of a domain kind (a pandas frequency)
    step_hours: str | None = None  # or the front-door parameter that gives it in hours per element
    period: str | None = None  # main seasonal period in elements: an expression over the front-door arguments
    periods: tuple[str, ...] = ()  # parameters counted in elements that may name a seasonality ("daily", ...)




def _p(name: str, kind: str, example: str, doc: str, default: Any = REQUIRED, stub: str = "",
       rules: tuple[Constraint, ...] = ()) -> Param:
    return Param(name, kind, example, doc, default, stub, rules)


def _length(example: str = "500") -> Param:
    return _p("length", "int32", example, LENGTH_DOC)


def _seed(example: str = "7") -> Param:
    return _p("seed", "uint64", example, SEED_DOC)


def _innov(default: bool = False) -> tuple[Param, Param]:
    if default:
        return (
            _p("innov_dist", "int32", "0", INNOV_DIST_DOC, 0),
            _p("innov_param", "float", "0.0", INNOV_PARAM_DOC, 0.0, rules=(_T_DF,)),
        )
    return (_p("innov_dist", "int32", "0", INNOV_DIST_DOC),
            _p("innov_param", "float", "0.0", INNOV_PARAM_DOC, rules=(_T_DF,)))


def _fn(sub: str, name: str, summary: str, params: list[Param], returns: str = "float64 array of `length` values",
        raises: tuple[str, ...] = ("length must be > 0",), **facts: Any) -> Function:
    """One function: its parameters, how the extension presents it
    (``docstring``, ``entry``, ``stub_returns``), its ``core``, its ``batch``
    kind, its ``front``-door facts and its ``notes``."""
    return Function(sub, name, summary, tuple(params), returns, raises, **facts)


def _core(family: str, stem: str, **kw: Any) -> Core:
    return Core(f"generators/{family}/{stem}.hpp", stem, **kw)


DTW_BAND_NOTE = (
    "; the window is |i - j| <= w with w = max(band, |len(a) - len(b)|), so a band narrower than the length "
    "difference is widened to it. Equal lengths: band=b is tslearn's sakoe_chiba_radius=b and dtaidistance's "
    "window=b+1. Different lengths: those two widen along the second diagonal instead (j - i from -r to "
    "|n - m| + r, with r = sakoe_chiba_radius = window - 1 and i indexing the shorter series), so no setting "
    "matches exactly; the distances are ordered tslearn(radius=w) <= velmora(band) <= "
    "tslearn(radius=w - |n - m|)"
)
SEASONAL_AR = "np.array([0.5] + [0.0] * 10 + [0.3, -0.15])"
SEASONAL_INIT = "np.array([0.0, 5.0, 8.7, 10.0, 8.7, 5.0, 0.0, -5.0, -8.7, -10.0, -8.7, -5.0])"

# Docstrings of the batch entry points.
_BATCH_DOC = (
    "Generate multiple series of a single generator type in parallel.\n"
    "\n"
    "Returns a list of dicts, each with:\n"
    "  \"values\": numpy array of f64\n"
    "  \"cp_indices\": numpy array of i64\n"
    "  \"anom_indices\": numpy array of i64\n"
    "  \"miss_indices\": numpy array of i64"
)
_MULTI_BATCH_DOC = (
    "Generate series from multiple generators in parallel.\n"
    "\n"
    "Takes a list of spec dicts, each with:\n"
    "  \"gen_type\": int, \"scalar_params\": numpy array,\n"
    "  \"array_params\": list of numpy arrays,\n"
    "  \"lengths\": numpy array, \"gen_seeds\": numpy array,\n"
    "  \"pi_seeds\": numpy array, \"pi_config\": dict\n"
    "\n"
    "Returns list[list[dict]] \u2014 outer list per generator, inner per series."
)
_INJECTION_RESULT = "tuple[_F64, dict[str, _I64]]"

# Declared ranges: an entry's ``rules`` maps a native parameter name to its
# constraints (a batch-only Kind's ``rules`` likewise). Every float (and float
# array) parameter must also be finite, unless it declares NotNaN (infinity
# meaning "never" or "no bound"), and every int32 parameter fit in 32 bits;
# velmora.constraints adds those, the named choices, lengths and seeds. The
# keyword front door refuses anything outside before the native call; the docs
# print the ranges. Upper limits on counts bound the work of one call (a loop
# per cycle, per event, per component).
CYCLES_MAX = 1_000
EVENTS_MAX = 10_000_000
BURN_IN_MAX = 10_000_000
DIFFERENCING_MAX = 10
DELAY_MAX = 1_000_000
STEP_MIN = 1e-5  # Lorenz: at most 1e5 integration steps per sample
JUMPS_PER_STEP_MAX = 10_000
SEASONAL_COUNT_MAX = 64
KNOTS_MAX = 1_000
NODES_MAX = 64
LAGS_MAX = 100
MIXTURE_MAX = 1_000
PAGES_MAX = 1_000_000
_POSITIVE = Interval(0, None, lo_open=True)
_NON_NEGATIVE = Interval(0, None)
_UNIT = Interval(0, 1)
# Student's t noise needs more than 2 degrees of freedom; every innov_param (see _innov) declares it.
_T_DF = When("innov_dist", (1, "t"), (Interval(2, None, lo_open=True),), label='"t"')

_FUNCTION_LIST: list[Function] = [
    # ---------------------------------------------------------------- statistical
    _fn("statistical", "random_walk", "Random walk with drift: x[t] = x[t-1] + (noise + drift).", [
        _length("1000"),
        _p("drift", "float", "0.01", "added at every step (units of the series per step)"),
        _p("volatility", "float", "1.0", "noise scale (standard deviation of a step); a negative value flips the noise"),
        _p("start_value", "float", "100.0", "value before the first step (not part of the output)"),
        _seed(), *_innov(),
    ],
        core=_core("statistical", "random_walk", check=False),
        batch=Batch(0, "random walk"),
        ),
    _fn("statistical", "seasonal", "Sine seasonality plus linear trend plus noise.", [
        _length(),
        _p("seasonality_period", "int32", "24", "samples per cycle, >= 1"),
        _p("seasonality_amplitude", "float", "3.0", "amplitude of the sine"),
        _p("trend", "float", "0.01", "slope per sample"),
        _p("noise_level", "float", "0.5", "noise scale (standard deviation)"),
        _p("base_level", "float", "10.0", "level at t = 0"),
        _seed(), *_innov(default=True),
    ], raises=("length must be > 0", "seasonality_period must be > 0"),
        core=_core("statistical", "seasonal", check=False, batch_skips=("seasonality_period",)),
        batch=Batch(1, "seasonal"),
        front=Extra(period="seasonality_period", periods=("seasonality_period",)),
        rules={"seasonality_period": (Interval(1, None), Native("positive"))}),
    _fn("statistical", "sarima", "Seasonal ARIMA from expanded AR/MA polynomials, differencing orders and burn-in.", [
        _length(),
        _p("full_ar_poly", "float64 array", SEASONAL_AR,
           "AR coefficients phi_1 … phi_p (lag k at index k-1), the non-seasonal and seasonal factors multiplied "
           "out; may be empty"),
        _p("full_ma_poly", "float64 array", "np.array([0.3])", "MA coefficients theta_1 … theta_q; may be empty"),
        _p("d", "int32", "0", "ordinary differencing order, >= 0"),
        _p("seasonal_d", "int32", "0", "seasonal differencing order, >= 0"),
        _p("seasonal_period", "int32", "12", "seasonal lag in samples, >= 1 when seasonal_d > 0"),
        _p("mean", "float", "10.0", "level added when d = seasonal_d = 0"),
        _p("drift_val", "float", "0.0", "added before integration when d or seasonal_d > 0 (slope after one integration)"),
        _p("noise_std", "float", "1.0", "noise scale"),
        _p("burn_in", "int32", "100", "simulated points dropped before the output, >= 0"),
        _seed(), *_innov(),
    ], raises=("length must be > 0", "d must be >= 0", "seasonal_d must be >= 0",
               "seasonal_period must be > 0 when seasonal_d > 0"),
        core=_core("statistical", "sarima", arrays="deferred", check_stage="before_copy",
                   check_length=True),
        batch=Batch(2, "SARIMA"),
        front=Extra({
            "full_ar_poly": Arg("ar", doc="AR coefficients phi_1 … phi_p (lag k at index k-1), the non-seasonal and "
                                          "seasonal factors multiplied out; may be empty"),
            "full_ma_poly": Arg("ma", doc="MA coefficients theta_1 … theta_q, lag 1 first; may be empty"),
            "drift_val": Arg("drift"),
        }, period="seasonal_period if seasonal_d > 0 else None", periods=("seasonal_period",)),
        rules={
            "d": (Limit(0, DIFFERENCING_MAX),), "seasonal_d": (Limit(0, DIFFERENCING_MAX),),
            "seasonal_period": (Interval(1, None),), "burn_in": (Limit(0, BURN_IN_MAX),)}),
    _fn("statistical", "ets", "Exponential smoothing state-space model (error, trend, season), innovations form.", [
        _length("300"),
        _p("error_type", "int32", "0", "0 additive, other values multiplicative"),
        _p("trend_type", "int32", "1", "0 none, 1 additive, 2 multiplicative"),
        _p("seasonal_type", "int32", "1", "0 none, 1 additive, 2 multiplicative"),
        _p("seasonal_period", "int32", "12", "season length m in samples, >= 1 (checked for every seasonal_type)"),
        _p("level", "float", "100.0", "initial level"),
        _p("trend_init", "float", "0.5", "initial trend (slope, or growth factor for a multiplicative trend)"),
        _p("seasonal_init", "float64 array", SEASONAL_INIT,
           "initial seasonal states, at least seasonal_period values when not empty; empty gives 0 "
           "(additive) or 1 (multiplicative)"),
        _p("alpha", "float", "0.3", "level smoothing, usually in [0, 1]"),
        _p("beta_param", "float", "0.05", "trend smoothing, usually in [0, alpha]"),
        _p("gamma", "float", "0.1", "seasonal smoothing, usually in [0, 1 - alpha]"),
        _p("phi", "float", "0.98", "damping factor, used when damped is True"),
        _p("damped", "bool", "True", "damp the trend with phi"),
        _p("noise_std", "float", "2.0", "noise scale (relative for multiplicative error)"),
        _seed(), *_innov(),
    ], raises=("length must be > 0", "seasonal_period must be > 0",
               "seasonal_init must have at least seasonal_period values when given"),
        core=_core("statistical", "ets", arrays="deferred"),
        batch=Batch(3, "ETS"),
        front=Extra({
            "error_type": Arg("error", patterns.ETS_ERRORS, doc="error form"),
            "trend_type": Arg("trend", patterns.ETS_COMPONENTS, doc="trend form"),
            "seasonal_type": Arg("seasonal", patterns.ETS_COMPONENTS, doc="seasonal form"),
            "beta_param": Arg("beta"),
        }, period="seasonal_period if seasonal != 'none' else None", periods=("seasonal_period",)),
        rules={"seasonal_period": (Interval(1, None), Native("positive"))}),
    _fn("statistical", "inar", "Integer-valued AR(p) count series: binomial thinning plus count innovations.", [
        _length("300"),
        _p("p", "int32", "1", "order, >= 1"),
        _p("alpha_arr", "float64 array", "np.array([0.5])", "thinning probabilities of lags 1 … p, each in [0, 1]; at least p values"),
        _p("innov_type", "int32", "0", "0 Poisson, other values negative binomial"),
        _p("innov_mean", "float", "3.0", "mean count of the innovation, >= 0"),
        _p("innov_dispersion", "float", "1.0", "negative-binomial dispersion (> 0); variance = mean + mean**2 / dispersion"),
        _seed(),
    ], raises=("length must be > 0", "p must be > 0", "alpha_arr must have at least p values"),
        core=_core("statistical", "inar", batch_skips=("p",),
                   arrays="deferred"),
        batch=Batch(4, "INAR"),
        front=Extra({
            "p": Arg(derive="len(alpha)"),
            "alpha_arr": Arg("alpha", doc="thinning probabilities of lags 1 … p, each in [0, 1]; the order p is "
                                          "len(alpha), >= 1"),
            "innov_type": Arg("innovation", patterns.INAR_INNOVATIONS, doc="law of the count innovation"),
        }),
        rules={"p": (Native("positive"),), "alpha_arr": (MinSize(1), _UNIT), "innov_mean": (_NON_NEGATIVE,),
                             "innov_dispersion": (When("innov_type", (1, "negative-binomial"), (_POSITIVE,),
                                                       label='"negative-binomial"'),)}),
    # ----------------------------------------------------------------- stochastic
    _fn("stochastic", "ornstein_uhlenbeck", "Mean-reverting Ornstein-Uhlenbeck process (Euler steps).", [
        _length(),
        _p("theta", "float", "2.0", "speed of reversion per unit time, >= 0"),
        _p("mu", "float", "1.0", "long-run mean"),
        _p("sigma", "float", "0.5", "volatility per square-root unit time"),
        _p("initial_value", "float", "0.0", "first value of the output"),
        _p("dt", "float", "0.01", "time step, > 0"),
        _seed(), *_innov(),
    ],
        core=_core("stochastic", "ornstein_uhlenbeck", check=False),
        batch=Batch(5, "Ornstein-Uhlenbeck"),
        rules={"dt": (_POSITIVE,)}),
    _fn("stochastic", "geometric_brownian_motion", "Geometric Brownian motion (log-normal price path).", [
        _length("252"),
        _p("mu", "float", "0.08", "drift per unit time (e.g. per year)"),
        _p("sigma", "float", "0.2", "volatility per square-root unit time"),
        _p("initial_value", "float", "100.0", "first value (price)"),
        _p("dt", "float", "0.004", "time step in the same unit (0.004 ≈ one trading day of a year)"),
        _seed(), *_innov(),
    ],
        core=_core("stochastic", "geometric_brownian_motion", check=False),
        batch=Batch(6, "geometric Brownian motion"),
        notes="`mu` is the Itô drift: the price's expected growth rate, so the log-price drifts at mu - sigma**2 / 2 "
              "per unit time.",
        rules={"dt": (_POSITIVE,)}),
    _fn("stochastic", "jump_diffusion", "Merton jump diffusion: GBM with compound-Poisson jumps in the log price.", [
        _length("252"),
        _p("mu", "float", "0.05", "drift per unit time"),
        _p("sigma", "float", "0.2", "diffusion volatility"),
        _p("lambda_jump", "float", "10.0", "jumps per unit time, >= 0"),
        _p("jump_mean", "float", "-0.03", "mean log jump size"),
        _p("jump_std", "float", "0.05", "log jump size scale"),
        _p("initial_value", "float", "100.0", "first value (price)"),
        _p("dt", "float", "0.004", "time step"),
        _seed(), *_innov(),
    ],
        core=_core("stochastic", "jump_diffusion", check=False),
        batch=Batch(7, "jump diffusion"),
        notes="`mu` is not compensated for the jumps: the expected log-return per unit time is "
              "mu - sigma**2 / 2 + lambda_jump * jump_mean.",
        rules={
            "lambda_jump": (_NON_NEGATIVE, Relation("lambda_jump", "<=", f"{JUMPS_PER_STEP_MAX} / dt", limit=True)),
            "dt": (_POSITIVE,)}),
    _fn("stochastic", "poisson_process", "Poisson counts per unit bin, optionally accumulated.", [
        _length("200"),
        _p("lambda_rate", "float", "3.0", "mean count per bin, finite; <= 0 gives zeros"),
        _p("cumulative", "bool", "False", "return the running total instead of the counts"),
        _seed(),
    ],
        core=_core("stochastic", "poisson_process", check=False),
        batch=Batch(8, "Poisson process")),
    _fn("stochastic", "cyclic", "Trend plus quasi-periodic cycles with wobbling period, plus noise.", [
        _length(),
        _p("base_level", "float", "50.0", "level at t = 0"),
        _p("trend", "float", "0.02", "slope per sample"),
        _p("cycle_period_mean", "float", "60.0", "mean cycle period in samples"),
        _p("cycle_period_std", "float", "5.0", "spread of the drawn periods, finite"),
        _p("cycle_amplitude_mean", "float", "5.0", "mean cycle amplitude"),
        _p("cycle_amplitude_std", "float", "1.0", "spread of the drawn amplitudes, finite"),
        _p("num_cycles", "int32", "2", "number of superposed cycles, >= 0"),
        _p("noise_std", "float", "0.5", "noise scale"),
        _seed(), *_innov(),
    ], raises=("length must be > 0", "num_cycles must be >= 0"),
        core=_core("stochastic", "cyclic", check=False),
        batch=Batch(9, "cyclic"),
        rules={"num_cycles": (Limit(0, CYCLES_MAX), Native("non_negative"))}),
    _fn("stochastic", "garch", "GARCH(p, q) returns with a 100-step burn-in.", [
        _length(),
        _p("p", "int32", "1", "number of GARCH (variance) lags, >= 0"),
        _p("q", "int32", "1", "number of ARCH (squared shock) lags, >= 0"),
        _p("omega", "float", "0.05", "variance constant, >= 0"),
        _p("alpha_arr", "float64 array", "np.array([0.1])", "ARCH coefficients, lag 1 first, at least q values"),
        _p("beta_arr", "float64 array", "np.array([0.85])", "GARCH coefficients, lag 1 first, at least p values"),
        _p("mu", "float", "0.0", "mean return"),
        _p("initial_variance", "float", "1.0", "pre-sample variance"),
        _seed(), *_innov(),
    ], raises=("length must be > 0", "p must be >= 0", "q must be >= 0",
               "alpha_arr must have at least q entries", "beta_arr must have at least p entries"),
        # The batch path reports negative orders together ("p and q must be >= 0").
        core=_core("stochastic", "garch", batch_skips=("p", "q"), arrays="copy"),
        batch=Batch(10, "GARCH"),
        front=Extra({
            "p": Arg(derive="len(garch)"),
            "q": Arg(derive="len(arch)"),
            "alpha_arr": Arg("arch", doc="ARCH coefficients (weights of the squared past shocks), lag 1 first; their "
                                         "number is the ARCH order (arch's `p`, our native `q`)"),
            "beta_arr": Arg("garch", doc="GARCH coefficients (weights of the past variances), lag 1 first; their "
                                         "number is the GARCH order (arch's `q`, our native `p`)"),
        }),
        rules={"p": (Native("non_negative"),), "q": (Native("non_negative"),), "omega": (_NON_NEGATIVE,),
               "alpha_arr": (_NON_NEGATIVE,), "beta_arr": (_NON_NEGATIVE,), "initial_variance": (_NON_NEGATIVE,)}),
    _fn("stochastic", "hawkes_process", "Self-exciting Hawkes process on unit bins (Ogata thinning).", [
        _length("200"),
        _p("baseline_intensity", "float", "0.5", "background rate mu, events per unit time"),
        _p("excitation_amplitude", "float", "0.8", "jump of the intensity per event (alpha)"),
        _p("decay_rate", "float", "1.2", "kernel decay beta; alpha / beta < 1 keeps the process stationary"),
        _p("kernel_type", "int32", "0", "0 exponential, other values power law"),
        _p("power_law_exponent", "float", "1.5", "exponent of the power-law kernel"),
        _p("output_type", "int32", "0", "0 counts per bin, 1 intensity at bin midpoints, other values 0/1 indicator"),
        _p("max_events", "int32", "10000", "cap on simulated events, >= 0"),
        _seed(),
    ], raises=("length must be > 0", "max_events must be >= 0"),
        core=_core("stochastic", "hawkes_process", check=False),
        batch=Batch(11, "Hawkes process"),
        front=Extra(result="_hawkes_cap", args={
            "kernel_type": Arg("kernel", patterns.HAWKES_KERNELS, doc="excitation kernel"),
            "output_type": Arg("output", patterns.HAWKES_OUTPUTS,
                               doc="counts per bin, intensity at bin midpoints, or a 0/1 event indicator"),
            "max_events": Arg(doc="cap on simulated events; the simulation stops at the cap (later bins hold no "
                                  "events) and the front door then warns with velmora.sim.EventCapWarning"),
        }),
        notes="The simulation stops at `max_events` events: later bins hold no events (counts 0, the indicator 0, the "
              "intensity decays). At the default rates a long series reaches the cap (a 20,000-bin series holds "
              "no events after roughly its first third); raise `max_events` for long series. The keyword front door warns when the cap cut "
              "the series short.",
        rules={"baseline_intensity": (_NON_NEGATIVE,), "max_events": (Limit(0, EVENTS_MAX), Native("non_negative"))}),
    _fn("stochastic", "chaotic_system", "Lorenz system (x coordinate), logistic map or Mackey-Glass, with noise.", [
        _length(),
        _p("system_id", "int32", "0", "1 logistic map, 2 Mackey-Glass, other values Lorenz"),
        _p("sigma", "float", "10.0", "Lorenz sigma"),
        _p("rho", "float", "28.0", "Lorenz rho"),
        _p("beta", "float", "2.6667", "Lorenz beta"),
        _p("dt", "float", "0.01", "Lorenz integration step; floor(1/dt) steps per sample"),
        _p("logistic_r", "float", "3.9", "logistic map rate, in (0, 4]"),
        _p("mg_beta", "float", "0.2", "Mackey-Glass production rate"),
        _p("mg_gamma", "float", "0.1", "Mackey-Glass decay rate"),
        _p("mg_n", "float", "10.0", "Mackey-Glass exponent"),
        _p("mg_tau", "int32", "17", "Mackey-Glass delay in steps, >= 0"),
        _p("observation_noise", "float", "0.1", "standard deviation of added measurement noise; <= 0 for none"),
        _p("initial_perturbation", "float", "0.01", "scale of the random start"),
        _seed(),
    ], raises=("length must be > 0", "mg_tau must be >= 0"),
        core=_core("stochastic", "chaotic_system"),
        batch=Batch(12, "chaotic system"),
        front=Extra({
            "system_id": Arg("system", patterns.CHAOTIC_SYSTEMS,
                             doc="Lorenz system (x coordinate), logistic map or Mackey-Glass delay equation"),
        }),
        rules={"dt": (Limit(STEP_MIN, 1),), "mg_tau": (Limit(0, DELAY_MAX),),
               "logistic_r": (Interval(0, 4, lo_open=True),)}),
    _fn("stochastic", "bounded_process", "Series confined to [lower, upper]: beta autoregression or logit-normal AR(1).", [
        _length(),
        _p("model_id", "int32", "0", "0 beta autoregression, other values logit-normal AR(1)"),
        _p("phi", "float", "0.9", "persistence"),
        _p("omega", "float", "0.05", "beta model: intercept of the mean on (0, 1)"),
        _p("kappa", "float", "20.0", "beta model: precision, > 0"),
        _p("sigma_param", "float", "0.3", "logit model: noise scale"),
        _p("initial_value", "float", "0.5", "start on the unit interval (0, 1)"),
        _p("lower", "float", "0.0", "lower bound"),
        _p("upper", "float", "100.0", "upper bound, > lower"),
        _seed(),
    ], raises=("length must be > 0", "lower must be < upper"),
        core=_core("stochastic", "bounded_process", check=False,
                   strict_check="bounded_process_bounds_check"),
        batch=Batch(13, "bounded process"),
        front=Extra({
            "model_id": Arg("model", patterns.BOUNDED_MODELS, doc="beta autoregression or logit-normal AR(1)"),
        }),
        rules={"kappa": (_POSITIVE,), "lower": (Relation("lower", "<", "upper"),)}),
    _fn("stochastic", "levy_process", "Alpha-stable (Levy) increments, optionally accumulated into a path.", [
        _length(),
        _p("alpha", "float", "1.7", "stability index in (0, 2]; 2 is Gaussian, 1 Cauchy"),
        _p("beta_skew", "float", "0.0", "skewness in [-1, 1]"),
        _p("scale", "float", "0.1", "scale of the increments"),
        _p("location", "float", "0.0", "shift of the increments"),
        _p("cumulative", "bool", "True", "return the path (running sum) instead of the increments"),
        _p("initial_value", "float", "0.0", "start of the path (used when cumulative)"),
        _seed(),
    ],
        core=_core("stochastic", "levy_process", check=False),
        batch=Batch(14, "Lévy process"),
        notes="The increments are alpha-stable in the S1 parameterisation (Samorodnitsky-Taqqu): `beta_skew` is the "
              "skewness, `scale` and `location` the scale and shift of that form. With `cumulative`, `initial_value` "
              "comes before the first increment: output[0] = initial_value + first increment.",
        rules={"alpha": (Interval(0, 2, lo_open=True),), "beta_skew": (Interval(-1, 1),)}),
    # ----------------------------------------------------------------- volatility
    _fn("volatility", "stochastic_volatility", "Heston- or SABR-type two-factor price/volatility path.", [
        _length(),
        _p("model_type", "int32", "0", "0 Heston (variance), 1 SABR with V0 = sqrt(initial_vol), other SABR with V0 = initial_vol"),
        _p("initial_price", "float", "100.0", "S0"),
        _p("initial_vol", "float", "0.04", "initial variance (Heston) or volatility (SABR)"),
        _p("drift", "float", "0.05", "Heston price drift per unit time"),
        _p("mean_vol", "float", "0.04", "Heston long-run variance theta"),
        _p("vol_mean_reversion", "float", "2.0", "Heston reversion speed kappa"),
        _p("vol_of_vol", "float", "0.3", "volatility of volatility xi"),
        _p("correlation", "float", "-0.5", "price/volatility correlation in [-1, 1]"),
        _p("beta_param", "float", "0.7", "SABR elasticity"),
        _p("dt", "float", "0.004", "time step"),
        _p("output_type", "int32", "0", "0 prices, 1 log returns, other values volatility"),
        _seed(), *_innov(),
    ],
        core=_core("volatility", "stochastic_volatility", check=False),
        batch=Batch(15, "stochastic volatility", min_length=1),
        front=Extra({
            "model_type": Arg("model", patterns.STOCHASTIC_VOL_MODELS,
                              doc="Heston (initial_vol is a variance), SABR with initial_vol given as a variance "
                                  "(V0 = sqrt(initial_vol)), or SABR with initial_vol the volatility"),
            "beta_param": Arg("beta"),
            "output_type": Arg("output", patterns.STOCHASTIC_VOL_OUTPUTS, doc="returned view"),
        }),
        rules={"correlation": (Interval(-1, 1),), "dt": (_POSITIVE,)}),
    _fn("volatility", "regime_switching", "Markov-switching AR(1): a hidden regime chain picks mean, AR coefficient and variance.", [
        _length(),
        _p("n_regimes", "int32", "2", "number of regimes K, >= 1"),
        _p("regime_means", "float64 array", "np.array([-1.0, 2.0])", "mean of each regime, K values"),
        _p("regime_variances", "float64 array", "np.array([0.5, 1.5])", "innovation variance of each regime, K values"),
        _p("regime_ar_coeffs", "float64 array", "np.array([0.5, 0.8])", "AR(1) coefficient of each regime, K values"),
        _p("transition_matrix", "float64 array", "np.array([0.95, 0.05, 0.1, 0.9])", "K x K row-major transition probabilities"),
        _p("stationary_probs", "float64 array", "np.array([0.5, 0.5])", "start distribution, read when initial_regime < 0"),
        _p("initial_regime", "int32", "-1", "starting regime in [0, K), or < 0 to draw it from stationary_probs"),
        _seed(), *_innov(),
    ], raises=("length must be > 0", "n_regimes must be > 0",
               "stationary_probs must have n_regimes entries when initial_regime < 0",
               "regime_means must have n_regimes entries", "regime_variances must have n_regimes entries",
               "regime_ar_coeffs must have n_regimes entries",
               "transition_matrix must have n_regimes * n_regimes entries", "initial_regime must be < n_regimes"),
        docstring="`initial_regime < 0` draws the starting regime from `stationary_probs`\n"
                  "(which must then have at least `n_regimes` entries).",
        core=_core("volatility", "regime_switching", strict_check="regime_switching_start_check"),
        batch=Batch(16, "regime switching", min_length=1),
        front=Extra({
            "n_regimes": Arg(derive="len(means)"),
            "regime_means": Arg("means", doc="mean of each regime; K = len(means) regimes, >= 1"),
            "regime_variances": Arg("variances", size="len(means)", doc="innovation variance of each regime"),
            "regime_ar_coeffs": Arg("ar", size="len(means)", doc="AR(1) coefficient of each regime"),
            "transition_matrix": Arg("transition", size="len(means) ** 2", matrix=True,
                                     doc="K x K transition probabilities, row i the law of the next regime after i"),
            "stationary_probs": Arg(size="len(means)", doc="start distribution over the K regimes (K values), read when "
                                                             "initial_regime is None"),
            "initial_regime": Arg(none_code=-1, default="None",
                                  doc="starting regime in [0, K), or None to draw it from stationary_probs"),
        }),
        rules={"n_regimes": (Native("positive"),), "regime_means": (MinSize(1),),
               "regime_variances": (_NON_NEGATIVE,), "transition_matrix": (Stochastic(),)}),
    # --------------------------------------------------------------- multivariate
    _fn("multivariate", "copula", "First variable of a Gaussian or Student's t copula with a chosen marginal.", [
        _length(),
        _p("n_variables", "int32", "2", "number of latent variables k, >= 1"),
        _p("copula_type", "int32", "1", "0 Gaussian, other values Student's t"),
        _p("df", "float", "5.0", "degrees of freedom of the t copula, > 0"),
        _p("correlation_matrix", "float64 array", "np.array([1.0, 0.7, 0.7, 1.0])", "k x k row-major correlation matrix (k**2 values)"),
        _p("marginal_distribution", "int32", "1", "0 normal(a, b), 1 lognormal(shape a, scale b), 2 exponential(scale a), 3 uniform(loc a, width b), 4 gamma(shape a, scale b), other standard normal"),
        _p("marginal_param1", "float", "0.5", "marginal parameter a"),
        _p("marginal_param2", "float", "10.0", "marginal parameter b"),
        _seed(),
    ], raises=("length must be > 0", "n_variables must be > 0", "<array> must have <what> = <n> values, got <m>"),
        core=_core("multivariate", "copula", arrays="deferred"),
        front=Extra({
            "n_variables": Arg(derive="_side('correlation', correlation)"),
            "copula_type": Arg("copula", patterns.COPULA_TYPES, doc="Gaussian or Student's t copula"),
            "correlation_matrix": Arg("correlation", matrix=True, doc="k x k correlation matrix of the k latent variables"),
            "marginal_distribution": Arg("marginal", patterns.COPULA_MARGINALS,
                                         doc="marginal law of the output: normal(mean a, sd b), lognormal(shape a, "
                                             "scale b), exponential(scale a), uniform(loc a, width b), gamma(shape a, "
                                             "scale b) or the standard normal"),
        }),
        rules={"n_variables": (Native("positive"),), "df": (_POSITIVE,), "correlation_matrix": (Correlation(),)}),
    _fn("multivariate", "var_process", "First variable of a VAR(p) with intercept and correlated innovations (100-step burn-in).", [
        _length("300"),
        _p("n_variables", "int32", "2", "number of variables k, >= 1"),
        _p("order", "int32", "1", "lag order p, >= 1"),
        _p("coef_matrices", "float64 array", "np.array([0.5, 0.1, 0.2, 0.4])", "p blocks of k x k row-major lag matrices, lag 1 first (at least p*k**2 values)"),
        _p("intercept", "float64 array", "np.array([0.0, 0.0])", "k intercepts"),
        _p("innovation_cov", "float64 array", "np.array([1.0, 0.3, 0.3, 1.0])", "k x k innovation covariance"),
        _seed(), *_innov(),
    ], raises=("length must be > 0", "n_variables must be > 0", "order must be > 0", "<array> must have <what> = <n> values, got <m>"),
        core=_core("multivariate", "var_process",
                   arrays="deferred"),
        front=Extra({
            "n_variables": Arg(derive="len(intercept)"),
            "order": Arg(derive="_blocks('coefs', coefs, len(intercept) ** 2)"),
            "coef_matrices": Arg("coefs", matrix=True,
                                 doc="the p lag matrices (k x k each, lag 1 first), shape (p, k, k) or flat row-major; "
                                     "the order p follows from their number"),
            "intercept": Arg(doc="k intercepts; k = len(intercept) variables"),
            "innovation_cov": Arg(size="len(intercept) ** 2", matrix=True, doc="k x k innovation covariance"),
        }),
        rules={"n_variables": (Native("positive"),), "order": (Native("positive"),), "intercept": (MinSize(1),)}),
    _fn("multivariate", "state_space", "First observation of a linear Gaussian state-space model.", [
        _length("300"),
        _p("state_dim", "int32", "2", "state dimension s, >= 1"),
        _p("obs_dim", "int32", "1", "observation dimension m, >= 1"),
        _p("f_mat", "float64 array", "np.array([1.0, 1.0, 0.0, 1.0])", "s x s transition F (row-major)"),
        _p("h_mat", "float64 array", "np.array([1.0, 0.0])", "m x s observation matrix H"),
        _p("q_mat", "float64 array", "np.array([0.01, 0.0, 0.0, 0.001])", "s x s state-noise covariance Q"),
        _p("r_mat", "float64 array", "np.array([1.0])", "m x m observation-noise covariance R"),
        _p("initial_state", "float64 array", "np.array([0.0, 0.1])", "mean of the initial state (s values)"),
        _p("initial_state_cov", "float64 array", "np.array([1.0, 0.0, 0.0, 0.01])", "s x s covariance of the initial state"),
        _seed(), *_innov(),
    ], raises=("length must be > 0", "state_dim must be > 0", "obs_dim must be > 0", "<array> must have <what> = <n> values, got <m>"),
        # The batch path reads the dimensions as sizes (slot conversion "size") and
        # leaves a zero state_dim to the size check.
        core=_core("multivariate", "state_space",
                   batch_skips=("state_dim",), arrays="deferred"),
        batch=Batch(19, "state space", sizes=("state_dim", "obs_dim")),
        front=Extra({
            "state_dim": Arg(derive="len(initial_state)"),
            "obs_dim": Arg(derive="_blocks('observation', observation, len(initial_state))"),
            "f_mat": Arg("transition", size="len(initial_state) ** 2", matrix=True, doc="s x s state transition F"),
            "h_mat": Arg("observation", matrix=True, doc="m x s observation matrix H; m follows from its size"),
            "q_mat": Arg("state_cov", size="len(initial_state) ** 2", matrix=True, doc="s x s state-noise covariance Q"),
            "r_mat": Arg("observation_cov", size="obs_dim ** 2", matrix=True, doc="m x m observation-noise covariance R"),
            "initial_state": Arg(doc="mean of the initial state; s = len(initial_state) state variables"),
            "initial_state_cov": Arg(size="len(initial_state) ** 2", matrix=True, doc="s x s covariance of the initial state"),
        }),
        rules={"state_dim": (Native("positive"),), "obs_dim": (Native("positive"),),
               "initial_state": (MinSize(1),)}),
    _fn("multivariate", "fbm", "Fractional Gaussian noise or fractional Brownian motion.", [
        _length(),
        _p("hurst", "float", "0.7", "Hurst exponent in (0, 1); 0.5 is ordinary Brownian motion"),
        _p("sigma", "float", "1.0", "standard deviation of one noise step"),
        _p("initial_value", "float", "0.0", "start of the path (used when cumulative)"),
        _p("cumulative", "bool", "True", "True: fBm path, False: fractional Gaussian noise"),
        _p("method", "int32", "2", "1 Hosking O(n**2), 2 Davies-Harte O(n log n), other values Cholesky O(n**3)"),
        _seed(),
    ],
        # Both refuse an impossible dense request before allocating the output.
        core=_core("multivariate", "fbm", check=False, entry="custom"),
        batch=Batch(20, "fractional Brownian motion"),
        front=Extra({
            "method": Arg(choices=patterns.FBM_METHODS,
                          doc="exact synthesis: Cholesky O(n**3), Hosking O(n**2) or Davies-Harte O(n log n)"),
        }),
        notes="With `cumulative`, `initial_value` comes before the first increment: output[0] = initial_value + first "
              "increment.",
        rules={"hurst": (Interval(0, 1, lo_open=True, hi_open=True),)}),
    _fn("multivariate", "gaussian_process", "Gaussian-process sample on the integer grid with a chosen kernel.", [
        _length(),
        _p("kernel_id", "int32", "3", "0 squared exponential, 1 exponential, 2 Matérn 3/2, 3 Matérn 5/2, 4 periodic (O(n**3)); other values 0"),
        _p("length_scale", "float", "20.0", "kernel length scale in samples, > 0"),
        _p("amplitude", "float", "1.0", "kernel standard deviation"),
        _p("period", "float", "50.0", "period in samples (kernel 4 only)"),
        _p("mean", "float", "0.0", "constant mean"),
        _p("noise_variance", "float", "0.01", "white-noise variance added at lag 0"),
        _seed(),
    ],
        core=_core("multivariate", "gaussian_process", check=False, entry="custom"),
        batch=Batch(21, "Gaussian process"),
        front=Extra({
            "kernel_id": Arg("kernel", patterns.GP_KERNELS, doc="covariance kernel (periodic costs O(n**3))"),
        }),
        rules={"length_scale": (_POSITIVE,)}),
    # --------------------------------------------------------------------- domain
    _fn("domain", "intermittent_demand", "Sparse demand: occurrence pattern times a size distribution.", [
        _length("365"),
        _p("demand_probability", "float", "0.2", "chance of demand per period (pattern 0/2), geometric gap parameter in (0, 1] (pattern 1)"),
        _p("demand_distribution", "int32", "1", "0 Poisson, 1 negative binomial, 2 lognormal, 3 gamma"),
        _p("demand_mean", "float", "5.0", "mean size of a demand"),
        _p("demand_std", "float", "4.0", "standard deviation of a demand size"),
        _p("intermittent_pattern", "int32", "1", "0 independent, 1 clustered, 2 seasonal, other values no demand"),
        _p("cluster_size", "int32", "3", "occurrences per cluster (pattern 1)"),
        _p("seasonal_period", "int32", "7", "period of the seasonal probability (pattern 2), >= 1"),
        _p("seasonal_peak_prob", "float", "0.6", "probability at the seasonal peak (pattern 2)"),
        _p("min_demand", "float", "1.0", "floor of a non-zero demand"),
        _seed(),
    ], raises=("length must be > 0", "seasonal_period must be non-zero for the seasonal pattern"),
        core=_core("domain", "intermittent_demand", check_length=True),
        batch=Batch(22, "intermittent demand"),
        front=Extra({
            "demand_distribution": Arg("distribution", patterns.DEMAND_DISTRIBUTIONS,
                                       doc="law of a demand size"),
            "intermittent_pattern": Arg("pattern", patterns.DEMAND_PATTERNS,
                                        doc="occurrence rule (\"none\": no demand at all)"),
        }, period="seasonal_period if pattern == 'seasonal' else None", periods=("seasonal_period",)),
        rules={"demand_probability": (_UNIT,), "demand_mean": (_POSITIVE,)}),
    _fn("domain", "daily_active_users", "User counts with compound growth, weekend dips and decaying event boosts.", [
        _length("365"),
        _p("base_users", "float", "10000.0", "users at day 0"),
        _p("growth_rate", "float", "0.002", "compound growth per day"),
        _p("weekend_factor", "float", "0.7", "multiplier on days 5 and 6 of each week"),
        _p("weekly_pattern", "bool", "True", "apply the weekend factor"),
        _p("event_probability", "float", "0.02", "chance that an event starts at an element"),
        _p("event_impact_min", "float", "1.2", "lower bound of an event's multiplier"),
        _p("event_impact_max", "float", "1.8", "upper bound of an event's multiplier, > min"),
        _p("event_decay_rate", "float", "0.3", "fraction of the boost lost per element, in [0, 1]"),
        _p("noise_std", "float", "0.02", "relative noise (fraction of the level)"),
        _p("step_hours", "float", "24.0", "hours per element, > 0"),
        _seed(),
    ], returns="tuple (float64 array of user counts, int32 array of event indicators)",
        raises=("length must be > 0", "step_hours must be > 0"),
        stub_returns="tuple[_F64, _I32]",
        core=_core("domain", "daily_active_users", check=False, entry="custom"),
        front=Extra(step_hours="step_hours", period="7 * 24 / step_hours if weekly_pattern else None"),
        rules={"growth_rate": (Interval(-1, None, lo_open=True),),
               "event_impact_max": (Relation("event_impact_max", ">", "event_impact_min"),),
               "step_hours": (Interval(0, 24 * 366, lo_open=True), Native("positive"))}),
    _fn("domain", "energy_load", "Electricity load: daily/weekly/yearly profiles, temperature, holidays, weather, noise.", [
        _length("336"),
        _p("base_load", "float", "100.0", "base load (e.g. MW)"),
        _p("load_type", "int32", "0", "0 residential (two peaks), 1 commercial (peak at 14h), 2 industrial (dip at 3h), other flat"),
        _p("daily_pattern", "bool", "True", "add the daily profile"),
        _p("daily_amplitude", "float", "20.0", "daily profile amplitude (types 1, 2)"),
        _p("weekly_pattern", "bool", "True", "add the weekly effect"),
        _p("weekly_amplitude", "float", "15.0", "weekend drop (types 0, 1) or weekly sine amplitude"),
        _p("yearly_pattern", "bool", "True", "add the yearly cosine"),
        _p("yearly_amplitude", "float", "10.0", "yearly amplitude"),
        _p("temperature_sensitive", "bool", "True", "simulate temperature and add heating/cooling load"),
        _p("temperature_sensitivity", "float", "1.5", "load per degree away from base_temperature"),
        _p("base_temperature", "float", "18.0", "comfort temperature, °C"),
        _p("morning_peak_hour", "int32", "8", "hour of the morning peak (type 0)"),
        _p("evening_peak_hour", "int32", "19", "hour of the evening peak (type 0)"),
        _p("peak_amplitude", "float", "30.0", "height of each peak (type 0)"),
        _p("holiday_effect", "float", "0.3", "fractional load reduction on holidays"),
        _p("holiday_days", "int32 array", "np.array([0, 359], dtype=np.int32)", "days of the year 0 … 364 that are holidays"),
        _p("extreme_weather_prob", "float", "0.01", "chance of an extreme-weather hour"),
        _p("extreme_weather_impact", "float", "1.3", "load multiplier in extreme weather"),
        _p("noise_std", "float", "2.0", "noise scale, finite"),
        _p("step_hours", "float", "1.0", "hours per element, > 0"),
        _seed(),
    ], raises=("length must be > 0", "step_hours must be > 0"),
        core=_core("domain", "energy_load", check=False, batch_skips=("step_hours",)),
        batch=Batch(24, "energy load", optional_arrays=True, notes="The array list may be empty (no holidays)."),
        front=Extra({
            "load_type": Arg("profile", patterns.LOAD_PROFILES,
                             doc="daily profile: two peaks, one peak at 14h, a dip at 3h, or none"),
        }, step_hours="step_hours", period="24 / step_hours if daily_pattern else None"),
        rules={"morning_peak_hour": (Interval(0, 23),), "evening_peak_hour": (Interval(0, 23),),
               "step_hours": (_POSITIVE, Native("positive"))}),
    _fn("domain", "vital_signs", "Per-minute vital sign: baseline, drift, circadian rhythm, HRV, events, noise, clamped.", [
        _length("1440"),
        _p("baseline_mean", "float", "70.0", "population mean (e.g. beats per minute)"),
        _p("baseline_std", "float", "5.0", "spread of the patient baseline; scales drift, HRV, events and noise"),
        _p("min_val", "float", "40.0", "lower clamp"),
        _p("max_val", "float", "180.0", "upper clamp, >= min_val"),
        _p("include_circadian", "bool", "True", "add the 24-hour rhythm"),
        _p("circadian_magnitude", "float", "5.0", "amplitude of the rhythm"),
        _p("include_hrv", "bool", "True", "add heart-rate variability (types < 3)"),
        _p("include_events", "bool", "True", "add clinical events"),
        _p("event_probability", "float", "0.002", "chance that an event starts at a minute"),
        _p("vital_sign_type", "int32", "1", "0 generic, 1 heart rate, 2 blood pressure, 3 respiration, 4 SpO2, >= 5 other"),
        _seed(),
    ], raises=("length must be > 0", "min_val must be <= max_val and neither may be NaN"),
        core=_core("domain", "vital_signs", check=False, strict_check="vital_signs_bounds_check"),
        batch=Batch(25, "vital signs", min_length=1),
        front=Extra({
            "vital_sign_type": Arg("vital_sign", patterns.VITAL_SIGNS, doc="which vital sign (decides HRV and coupled events)"),
        }, freq="min", period="1440 if include_circadian else None"),
        rules={"min_val": (NotNaN(),), "max_val": (NotNaN(),)}),
    _fn("domain", "iot_sensor", "Sensor readings with trend, season, drift, battery ageing and failures.", [
        _length(),
        _p("base_value", "float", "20.0", "reading at t = 0 (e.g. °C)"),
        _p("trend", "float", "0.01", "slope per sample"),
        _p("amplitude", "float", "3.0", "seasonal amplitude"),
        _p("period", "float", "24.0", "seasonal period in samples; <= 0 for none"),
        _p("measurement_noise", "float", "0.2", "reading noise scale, finite"),
        _p("drift_rate", "float", "0.001", "mean drift per sample"),
        _p("drift_noise", "float", "0.05", "random-walk drift scale, finite"),
        _p("battery_degradation", "bool", "True", "age the battery after battery_life"),
        _p("battery_life", "float", "300.0", "sample index where ageing starts"),
        _p("battery_degradation_rate", "float", "0.01", "ageing per sample"),
        _p("calibration_offset", "float", "0.5", "constant offset"),
        _p("failure_mode", "int32", "2", "1 dropout, 2 intermittent gaps, 3 stuck, other none"),
        _p("failure_probability", "float", "0.01", "chance of a new failure per sample"),
        _p("failure_duration", "int32", "5", "readings per failure (modes 2, 3)"),
        _p("stuck_value", "float or None", "None", "value of a stuck reading; None freezes the current reading"),
        _p("spatial_correlation", "float", "0.0", "accepted for compatibility, no effect"),
        _seed(),
    ],
        core=_core("domain", "iot_sensor", check=False),
        front=Extra(gaps=True, args={
            "failure_mode": Arg("failure", patterns.SENSOR_FAILURES, doc="failure mode"),
        }, freq="h", period="period if period > 0 else None"),
        rules={"failure_probability": (_UNIT,), "period": (NotNaN(),),
               "battery_life": (NotNaN(), Interval(-math.inf, None, lo_open=True))}),
    _fn("domain", "clickstream", "Hourly web traffic: sessions, page views, conversions or bounce rate.", [
        _length("336"),
        _p("base_sessions", "float", "50.0", "mean sessions per hour"),
        _p("conversion_mult", "float", "1.0", "multiplier on conversion_rate"),
        _p("bounce_mult", "float", "1.0", "multiplier on bounce_rate"),
        _p("depth_mult", "float", "1.0", "multiplier on avg_session_depth"),
        _p("seasonality_amp", "float", "0.5", "strength of the hour/weekday profile"),
        _p("conversion_rate", "float", "0.05", "conversion probability of a staying session"),
        _p("bounce_rate", "float", "0.4", "bounce probability"),
        _p("avg_session_depth", "float", "3.0", "mean pages per staying session; depth_mult * depth must be > 1"),
        _p("include_seasonality", "bool", "True", "apply the hour-of-day and day-of-week profile"),
        _p("include_bots", "bool", "True", "add bot sessions with bursts"),
        _p("bot_fraction", "float", "0.1", "bot share of all sessions, in [0, 1)"),
        _p("output_type", "int32", "0", "0 sessions, 1 page views, 2 conversions, 3 bounce rate"),
        _seed(),
    ],
        core=_core("domain", "clickstream", check=False),
        batch=Batch(27, "clickstream", min_length=1),
        front=Extra({
            "output_type": Arg("output", patterns.CLICKSTREAM_OUTPUTS,
                               doc="returned measure"),
        }, freq="h", period="24 if include_seasonality else None"),
        rules={"base_sessions": (_NON_NEGATIVE,), "seasonality_amp": (Interval(-1e3, 1e3),),
               "bot_fraction": (Interval(0, 1, hi_open=True),),
               "avg_session_depth": (Limit(0, PAGES_MAX, lo_open=True),),
               "depth_mult": (Relation("depth_mult", ">", "1 / avg_session_depth"),
                              Relation("depth_mult", "<=", f"{PAGES_MAX} / avg_session_depth", limit=True))}),
    # -------------------------------------------------------------- distributions
    _fn("distributions", "norm_cdf", "Standard normal distribution function, element-wise.", [
        _p("x", "float64 array", "np.linspace(-3.0, 3.0, 7)",
           "points; 0.5 * (1 + erf(x / sqrt(2))) with the Abramowitz-Stegun 7.1.26 erf (error up to 1.5e-7), so "
           "the absolute error is up to 7.5e-8; exactly 0 below about -8.38 and exactly 1 above about 8.25, so "
           "the far tails have no relative accuracy"),
    ], returns="float64 array of the same length", raises=()),
    _fn("distributions", "norm_ppf", "Standard normal quantile (Acklam), element-wise; NaN outside (0, 1).", [
        _p("p", "float64 array", "np.array([0.01, 0.5, 0.99])", "probabilities in (0, 1)"),
    ], returns="float64 array of the same length", raises=()),
    _fn("distributions", "t_cdf", "Student's t distribution function, element-wise.", [
        _p("x", "float64 array", "np.linspace(-3.0, 3.0, 7)", "points"),
        _p("df", "float", "5.0",
           "degrees of freedom, > 0; the result comes from the incomplete beta at df / (df + x**2), which rounds "
           "to 1 for |x| below about 1e-8 * sqrt(df): there t_cdf is exactly 0.5, and just above it the "
           "difference from 0.5 keeps few digits (absolute error up to about 4e-9 * sqrt(df), e.g. 4e-6 at "
           "df = 1e6)"),
    ], returns="float64 array of the same length", raises=()),
    _fn("distributions", "gamma_ppf", "Gamma quantile (Newton iterations, a log-scale solve where they fail), element-wise.", [
        _p("u", "float64 array", "np.array([0.1, 0.5, 0.9])",
           "probabilities; 0 gives 0, 1 gives +inf, NaN or a value outside [0, 1] gives NaN. Relative error "
           "below 1e-10 for shapes 1e-3 … 1e6 and u from 1e-300 to 1 - 1e-16 wherever the quantile is a "
           "normal double"),
        _p("a", "float", "2.0", "shape, > 0 and finite (otherwise every result is NaN)"),
        _p("scale", "float", "1.5", "scale, > 0 and finite (otherwise every result is NaN)"),
    ], returns="float64 array of the same length", raises=()),
    _fn("distributions", "expon_ppf", "Exponential quantile -scale * ln(1 - u), element-wise.", [
        _p("u", "float64 array", "np.array([0.1, 0.5, 0.9])",
           "probabilities in [0, 1]; the formula is evaluated as written, with ln(1 - u) rather than log1p(-u): "
           "1 - u rounds to 1 for u up to about 5.6e-17, which gives -0.0, and small u keep a relative error of "
           "up to about 5.6e-17 / u (5.6e-7 at u = 1e-10); u = 1 gives +inf, u > 1 NaN, u < 0 a negative value"),
        _p("scale", "float", "2.0", "scale (mean), > 0"),
    ], returns="float64 array of the same length", raises=(),
        entry="expon_ppf_entry"),
    _fn("distributions", "lognorm_ppf", "Lognormal quantile exp(s * z) * scale, element-wise.", [
        _p("u", "float64 array", "np.array([0.1, 0.5, 0.9])", "probabilities in (0, 1)"),
        _p("s", "float", "0.5", "shape (sigma of the log)"),
        _p("scale", "float", "1.0", "scale (exp of the log mean)"),
    ], returns="float64 array of the same length", raises=(),
        entry="lognorm_ppf_entry"),
    _fn("distributions", "uniform_ppf", "Uniform quantile loc + u * scale, element-wise (u is not clipped).", [
        _p("u", "float64 array", "np.array([0.1, 0.5, 0.9])", "probabilities in [0, 1]"),
        _p("loc", "float", "-1.0", "lower end"),
        _p("scale", "float", "2.0", "width"),
    ], returns="float64 array of the same length", raises=(),
        entry="uniform_ppf_entry"),
    # ---------------------------------------------------------- pattern_injection
    _fn("pattern_injection", "add_changepoints", "Add level, trend and/or variance breaks in place.", [
        _p("values", "float64 array (changed in place)", "np.zeros(200)", "writeable series"),
        _p("seed", "uint64", "13", SEED_DOC),
        _p("num_changepoints", "int32", "2", "number of breaks, >= 0"),
        _p("locations", "float64 array", "np.array([])", "break positions as fractions of the length; missing ones drawn in [0.1, 0.9)"),
        _p("changepoint_type", "str", "'level'", "'level', 'trend', 'variance' or 'mixed'; other names change nothing"),
        _p("level_changes", "float64 array", "np.array([])", "level jumps; missing ones drawn in [-20, 20)"),
        _p("trend_changes", "float64 array", "np.array([])", "added slopes per step; missing ones drawn in [-0.5, 0.5)"),
        _p("variance_changes", "float64 array", "np.array([])", "deviation scale factors; missing ones drawn in [0.5, 2)"),
    ], returns="tuple (values, {'changepoint_indices': int64 array})",
        raises=("num_changepoints must be >= 0",),
        stub_returns=_INJECTION_RESULT),
    _fn("pattern_injection", "add_missingness", "Overwrite values with NaN: random, block or seasonal pattern.", [
        _p("values", "float64 array (changed in place)", "np.zeros(200)", "writeable series"),
        _p("seed", "uint64", "12", SEED_DOC),
        _p("pattern", "str", "'block'", "'random', 'block' or 'seasonal'; other names change nothing"),
        _p("missing_rate", "float", "0.05", "fraction of points to remove, in [0, 1]"),
        _p("missing_block_size", "int32", "10", "points per block ('block'), >= 1"),
        _p("missing_seasonal_period", "int32", "1", "period of the missingness chance ('seasonal'), >= 1"),
    ], returns="tuple (values, {'missing_indices': sorted int64 array})", raises=(
        "missing_block_size must be > 0 for block pattern",
        "missing_seasonal_period must be > 0 for seasonal pattern"),
        stub_returns=_INJECTION_RESULT),
    _fn("pattern_injection", "add_anomalies", "Add spikes, dips and level shifts at distinct random positions in place.", [
        _p("values", "float64 array (changed in place)", "np.zeros(200)", "writeable series"),
        _p("seed", "uint64", "11", SEED_DOC),
        _p("anomaly_types", "list of str", "['spike', 'dip']", "kinds to draw from: 'spike', 'dip', 'level_shift'"),
        _p("anomaly_fraction", "float", "0.02", "fraction of points that become anomalies, >= 0"),
        _p("spike_magnitude", "float", "6.0", "added at a spike"),
        _p("dip_magnitude", "float", "-6.0", "added at a dip (give a negative value for a drop)"),
        _p("level_shift_magnitude", "float", "0.0", "added over a level shift"),
        _p("level_shift_duration", "int32", "0", "points per level shift, >= 0"),
    ], returns="tuple (values, {'anomaly_indices': int64 array in sampling order})",
        raises=("anomaly_fraction must be >= 0", "anomaly_types must not be empty when anomalies are injected",
                "level_shift_duration must be >= 0"),
        stub_returns=_INJECTION_RESULT),
    # --------------------------------------------------------------- augmentation
    _fn("augmentation", "dtw_alignment", "DTW distance and optimal warping path between two series.", [
        _p("a", "float64 array", "np.sin(np.arange(40) / 4.0)", "first series, non-empty, finite"),
        _p("b", "float64 array", "np.sin(np.arange(50) / 5.0)", "second series, non-empty, finite"),
        _p("band", "int64 or None", "None", "Sakoe-Chiba band half-width >= 0; None unconstrained"
           + DTW_BAND_NOTE, None),
    ], returns="tuple (distance: float, path: list of (i, j) from (0, 0) to (len(a)-1, len(b)-1))", raises=(
        "band must be non-negative when provided", "DTW inputs must be non-empty one-dimensional arrays",
        "DTW inputs must be finite", "DTW alignment is infeasible for the requested band",
        "DTW alignment exceeds the 64 MiB parent-storage limit; shorten series or reduce the band",
        "DTW path exceeds 64 MiB"),
        entry="dtw_alignment_entry",
        stub_returns="tuple[float, list[tuple[int, int]]]"),
    _fn("augmentation", "dtw_distance", "DTW distance (square root of the summed squared differences).", [
        _p("a", "float64 array", "np.sin(np.arange(40) / 4.0)", "first series, non-empty, finite"),
        _p("b", "float64 array", "np.sin(np.arange(50) / 5.0)", "second series, non-empty, finite"),
        _p("band", "int64 or None", "None", "band half-width >= 0; None unconstrained" + DTW_BAND_NOTE, None),
    ], returns="float", raises=(
        "band must be non-negative when provided", "DTW inputs must be non-empty one-dimensional arrays",
        "DTW inputs must be finite", "DTW alignment is infeasible for the requested band"),
        entry="dtw_distance_entry",
        stub_returns="float"),
    _fn("augmentation", "nearest_dtw_neighbors", "Nearest other series of every series by banded DTW distance.", [
        _p("series", "list of float64 arrays", "[np.sin(np.arange(30) / k) for k in (3.0, 3.2, 5.0, 5.5)]", "the collection"),
        _p("window_fraction", "float", "0.1", "band as a fraction of the longer series, in (0, 1]"),
        _p("n_neighbors", "uint64", "2", "neighbours per series, >= 1"),
    ], returns="list per series of [(index, distance), …] sorted by distance, then index", raises=(
        "window_fraction must satisfy 0 < value <= 1", "n_neighbors must be >= 1",
        "DTW inputs must be non-empty one-dimensional arrays", "DTW inputs must be finite"),
        entry="nearest_dtw_neighbors_entry",
        stub_returns="list[list[tuple[int, float]]]"),
    _fn("augmentation", "dba_barycenter", "DTW barycentre averaging: a weighted DTW average of a reference and neighbours.", [
        _p("reference", "float64 array", "np.sin(np.arange(60) / 6.0)", "starting series; the result has its length"),
        _p("neighbors", "list of float64 arrays", "[np.sin(np.arange(60) / 6.0 + s) for s in (0.3, 0.6)]", "other series (may be empty)"),
        _p("weights", "float64 array", "np.array([1.0, 1.0, 1.0])", "1 + len(neighbors) non-negative weights, positive sum"),
        _p("n_iterations", "uint64", "10", "refinement rounds in [1, 1000]"),
        _p("band", "int64 or None", "None", "DTW band half-width >= 0; None unconstrained", None),
    ], returns="float64 array of len(reference) values", raises=(
        "n_iterations must be in [1, 1000]", "weights must be non-negative and match all input series",
        "band must be non-negative when provided", "DBA output exceeds 64 MiB; reduce copies or series length",
        "DBA alignment cache exceeds 64 MiB; shorten series or reduce neighbors"),
        entry="dba_barycenter_entry"),
    _fn("augmentation", "dba_barycenters", "Several DBA averages of the same series, one per weight row.", [
        _p("reference", "float64 array", "np.sin(np.arange(60) / 6.0)", "starting series"),
        _p("neighbors", "list of float64 arrays", "[np.sin(np.arange(60) / 6.0 + s) for s in (0.3, 0.6)]", "other series"),
        _p("weights", "list of lists of float", "[[1.0, 1.0, 1.0], [1.0, 3.0, 0.5]]", "one row of 1 + len(neighbors) weights per output, 1 … 1000 rows"),
        _p("n_iterations", "uint64", "10", "refinement rounds in [1, 1000]"),
        _p("band", "int64 or None", "None", "DTW band half-width >= 0; None unconstrained", None),
    ], returns="list of float64 arrays, one per weight row", raises=(
        "n_iterations must be in [1, 1000]", "DBA requires between 1 and 1000 copies",
        "weights must be non-negative and match all input series"),
        entry="dba_barycenters_entry",
        stub_returns="list[_F64]"),
    _fn("augmentation", "mar_features_batch", "Generate MAR draws for many candidates and score each with four features.", [
        _p("scalars", "list of lists of float", "[[3, 3, 12, 1.0, 0.5, 0.2, 1.0, 100, 1, 0, 0, 0.0]]", "per candidate the 12+ MAR scalars (batch kind 30 layout)"),
        _p("arrays", "list of lists of lists of float", "[[]]", "per candidate the MAR arrays (fixed mode) or []"),
        _p("lengths", "list of uint64", "[100, 200]", "draw lengths, each in [3, 1000000], at least one"),
        _p("seeds", "list of lists of uint64", "[[1, 2]]", "per candidate one seed per length"),
        _p("period", "uint64 or None", "None", "season length for the features, >= 2", None),
        _p("n_workers", "uint64", "0", "worker threads; 0 uses the default pool", 0),
    ], returns="list per candidate: None if it failed, else per length [spectral_entropy, trend_strength, seasonal_strength, acf1]",
        raises=("invalid MAR feature batch dimensions or lengths",),
        docstring="Score independent native MAR draws in one pool; failed candidates return None.",
        stub_returns="list[list[list[float]] | None]"),
    _fn("augmentation", "classical_decompose", "Additive moving-average decomposition into trend, seasonal and residual.", [
        _p("values", "float64 array", "np.sin(np.arange(120) * np.pi / 6) + np.arange(120) / 40", "series of >= 3 finite values"),
        _p("period", "uint64 or None", "12", "season length >= 2; seasonal part estimated when period <= len/2", None),
    ], returns="tuple (trend, seasonal, residual) of float64 arrays. The first and last period // 2 trend values "
               "repeat the nearest centred-average value and the seasonal means include those ends, so seasonal "
               "and residual differ from statsmodels' seasonal_decompose (which leaves the ends NaN) by O(1/n)",
        raises=(
        "values must contain at least 3 observations", "values must contain only finite observations",
        "period must be >= 2 when provided"),
        stub_returns="tuple[_F64, _F64, _F64]"),
    _fn("augmentation", "compute_features", "Four features: spectral entropy, trend strength, seasonal strength, lag-1 autocorrelation.", [
        _p("values", "float64 array", "np.sin(np.arange(120) * np.pi / 6) + np.arange(120) / 40", "series of >= 3 finite values"),
        _p("period", "uint64 or None", "12", "season length >= 2", None),
    ], returns="tuple of 4 floats", raises=(
        "values must contain at least 3 observations", "values must contain only finite observations",
        "period must be >= 2 when provided"),
        stub_returns="tuple[float, float, float, float]"),
    _fn("augmentation", "compute_feature_set", "Twelve features of a normalised series.", [
        _p("values", "float64 array", "np.sin(np.arange(120) * np.pi / 6) + np.arange(120) / 40", "non-empty finite series (fewer than 3 values give 12 NaNs)"),
        _p("period", "uint64 or None", "12", "season length >= 2", None),
        _p("window_size", "uint64 or None", "None", "window of the lumpiness/shift features >= 2; default period, else 10", None),
    ], returns="list of 12 floats: spectral_entropy, trend_strength, seasonal_strength, acf1, acf10, diff1_acf1, "
               "seasonal_acf1, spikiness, lumpiness, max_level_shift, max_var_shift, crossing_points",
        raises=("values must be non-empty and finite", "period must be >= 2 when provided",
                "window_size must be >= 2 when provided"),
        stub_returns="list[float]"),
    _fn("augmentation", "compute_feature_set_batch", "Feature sets of a flat panel of series in parallel.", [
        _p("values", "float64 array", "np.sin(np.arange(240) / 5.0)", "all series concatenated"),
        _p("offsets", "int64 array", "np.array([0, 120, 240])", "series boundaries: 0 = offsets[0] < … < offsets[-1] = len(values)"),
        _p("period", "uint64 or None", "None", "season length >= 2 for every series", None),
        _p("window_size", "uint64 or None", "None", "window >= 2 for every series", None),
        _p("n_workers", "uint64", "0", "worker threads; 0 uses the default pool", 0),
    ], returns="float64 array of n_series * 12 values (row i at 12*i)", raises=(
        "offsets must be non-negative", "offsets must increase strictly from 0 to len(values)",
        "values must be non-empty and finite"),
        docstring="Native feature rows for a flat panel in one call; returns n_series * 12 values."),
    _fn("augmentation", "moving_block_bootstrap", "Resample the residual in moving blocks and add trend and season back.", [
        _p("values", "float64 array", "np.sin(np.arange(120) * np.pi / 6) + np.arange(120) / 40", "series of >= 3 finite values"),
        _p("block_size", "uint64", "12", "block length in [2, len(values)]"),
        _p("seed", "uint64", "5", SEED_DOC),
        _p("period", "uint64 or None", "12", "season length >= 2", None),
    ], returns="float64 array of len(values) values", raises=(
        "values must contain at least 3 observations", "block_size must be in [2, len(values)]")),
    _fn("augmentation", "moving_block_bootstrap_many", "One block bootstrap per seed, sharing one decomposition.", [
        _p("values", "float64 array", "np.sin(np.arange(120) * np.pi / 6) + np.arange(120) / 40", "series of >= 3 finite values"),
        _p("block_size", "uint64", "12", "block length in [2, len(values)]"),
        _p("seeds", "list of uint64", "[5, 6, 7]", "one output per seed"),
        _p("period", "uint64 or None", "12", "season length >= 2", None),
    ], returns="list of float64 arrays, one per seed", raises=(
        "values must contain at least 3 observations", "block_size must be in [2, len(values)]"),
        stub_returns="list[_F64]"),
    # ---------------------------------------------------------------------- batch
    _fn("batch", "generate_batch", "Many series of one batch kind in parallel, with optional pattern injection.", [
        _p("gen_type", "int32", "0", "batch kind code (see the batch kinds table)"),
        _p("scalar_params", "float64 array", "np.array([0.0, 1.0, 0.0, 0.0, 0.0])", "the kind's flat scalar layout"),
        _p("array_params", "list of float64 arrays", "[]", "the kind's arrays", stub="list[_F64]"),
        _p("lengths", "int32 array", "np.full(4, 100, dtype=np.int32)", "one length per series"),
        _p("gen_seeds", "uint64 array", "np.arange(4, dtype=np.uint64)", "one generator seed per series"),
        _p("pi_seeds", "uint64 array", "np.arange(12, dtype=np.uint64)", "three injection seeds per series (changepoints, anomalies, missing)"),
        _p("pi_config_dict", "dict", "{'missing_data': True, 'missing_rate': 0.05}", "injection settings (see the batch kinds page)"),
        _p("n_workers", "uint64", "0", "worker threads; 0 uses the default pool", 0),
    ], returns="list of dicts with 'values', 'cp_indices', 'anom_indices', 'miss_indices'", raises=(
        "pi_seeds length <got> < <needed> (n_series × 3)", "unknown generator type: <code>",
        "<name>: expected >= <min> scalar params, got <count>", "<name>: length must be >= 0, got <length>"),
        docstring=_BATCH_DOC,
        stub_returns="list[dict[str, Any]]"),
    _fn("batch", "generate_multi_batch", "Several batch specs in one parallel pass.", [
        _p("specs", "list of dict", "[{'gen_type': 0, 'scalar_params': np.array([0.0, 1.0, 0.0, 0.0, 0.0]), "
           "'array_params': [], 'lengths': np.full(2, 50, dtype=np.int32), 'gen_seeds': np.arange(2, dtype=np.uint64), "
           "'pi_seeds': np.zeros(6, dtype=np.uint64), 'pi_config': {}}]",
           "dicts with the keys of generate_batch's arguments ('pi_config' for the injection dict)"),
        _p("n_workers", "uint64", "0", "worker threads; 0 uses the default pool", 0),
    ], returns="list per spec of lists of result dicts", raises=("missing gen_type", "missing scalar_params"),
        docstring=_MULTI_BATCH_DOC,
        stub_returns="list[list[dict[str, Any]]]"),
]

FUNCTIONS: dict[str, Function] = {f.qualname: f for f in _FUNCTION_LIST}


def functions_of(submodule: str) -> list[Function]:
    return [f for f in _FUNCTION_LIST if f.submodule == submodule]


# ------------------------------------------------------------------ batch kinds

def _own(name: str, conv: str, example: str, doc: str) -> Slot:
    kind = {"int": "int (float64 truncated)", "flag": "flag (non-zero)", "size": "count"}.get(conv, "float")
    return Slot(name, conv, Param(name, kind, example, doc))


def _own_array(name: str, example: str, doc: str) -> Slot:
    return Slot(name, "", Param(name, "float64 array", example, doc))


_MAR_SCALARS = (
    _own("max_components", "", "3", "K drawn from 1 … floor(value), in [1, 1e6]"),
    _own("max_ar_order", "", "3", "each AR order drawn from 1 … floor(value), in [1, 1e6]"),
    _own("seasonal_period", "", "12", "lag of the optional seasonal AR factor, 0 for none, <= 1e9"),
    _own("weight_concentration", "", "1.0", "Dirichlet concentration of the weights, > 0"),
    _own("intercept_std", "", "0.5", "standard deviation of the intercepts, >= 0"),
    _own("sigma_min", "", "0.2", "lower bound of the component scales, > 0"),
    _own("sigma_max", "", "1.0", "upper bound, >= sigma_min (log-uniform)"),
    _own("burn_in", "", "100", "discarded steps, in [0, 1e9]"),
    _own("standardize", "flag", "1", "non-zero: centre and scale the series to unit variance"),
    _own("fixed_mode", "flag", "0", "non-zero: take the model from the five arrays"),
    _own("innov_dist", "int", "0", INNOV_DIST_DOC),
    _own("innov_param", "", "0.0", INNOV_PARAM_DOC),
)
_MAR_ARRAYS = (
    _own_array("weights", "[]", "fixed mode: K mixing weights"),
    _own_array("ar_orders", "[]", "fixed mode: K positive integer orders"),
    _own_array("ar_coefficients", "[]", "fixed mode: all coefficients, component 0 first, lag 1 first"),
    _own_array("intercepts", "[]", "fixed mode: K intercepts"),
    _own_array("sigmas", "[]", "fixed mode: K non-negative scales"),
)
_TCM_SCALARS = (
    _own("min_nodes", "int", "2", "lower bound of the node count (>= 1)"),
    _own("max_nodes", "int", "4", "upper bound of the node count"),
    _own("min_lag", "int", "1", "lower bound of the maximum lag (>= 1)"),
    _own("max_lag", "int", "3", "upper bound of the maximum lag"),
    _own("edge_prob_min", "", "0.2", "lower bound of the edge probability"),
    _own("edge_prob_max", "", "0.5", "upper bound of the edge probability"),
    _own("weight_min", "", "0.2", "lower bound of an edge weight magnitude"),
    _own("weight_max", "", "0.8", "upper bound of an edge weight magnitude"),
    _own("radius_scale", "", "1.0", "scales the target spectral radius"),
    _own("saturation", "", "3.0", "S in S * tanh(sum / S), > 0"),
    _own("noise_scale_min", "", "0.5", "lower bound of a node's noise scale"),
    _own("noise_scale_max", "", "1.0", "upper bound of a node's noise scale"),
    _own("modulation_prob", "", "0.2", "chance that a node's volatility is periodically modulated"),
)
_TCM_ARRAYS = (
    _own_array("edge_kinds", "[0, 1, 2, 3, 4]", f"pool of edge kinds: {patterns.numbered(patterns.TCM_EDGE_KINDS)}"),
    _own_array("noise_types", "[0, 1, 2]", "pool of noise codes (innov_dist codes)"),
)
_TSI_SCALARS = (
    _own("trend_magnitude_min", "", "1.0", "total trend change A, lower bound"),
    _own("trend_magnitude_max", "", "5.0", "upper bound"),
    _own("growth_rate_min", "", "1.0", "curvature of the exponential trend, lower bound"),
    _own("growth_rate_max", "", "3.0", "upper bound"),
    _own("knots_min", "int", "1", "interior knots of the piecewise trend, lower bound"),
    _own("knots_max", "int", "4", "upper bound"),
    _own("level_min", "", "-2.0", "level added to the trend, lower bound"),
    _own("level_max", "", "2.0", "upper bound"),
    _own("seasonal_count_min", "int", "0", "number of seasonal components, lower bound"),
    _own("seasonal_count_max", "int", "2", "upper bound"),
    _own("seasonal_amplitude_min", "", "0.5", "seasonal amplitude (log-uniform), lower bound, > 0"),
    _own("seasonal_amplitude_max", "", "3.0", "upper bound"),
    _own("amplitude_modulation_prob", "", "0.3", "chance that a component's amplitude is modulated"),
    _own("harmonic_prob", "", "0.5", "chance that a component has harmonics"),
    _own("noise_ratio_min", "", "0.05", "irregular scale relative to the signal (log-uniform), lower bound, > 0"),
    _own("noise_ratio_max", "", "0.3", "upper bound"),
    _own("ar_coef_min", "", "0.2", "AR(1) irregular coefficient, lower bound"),
    _own("ar_coef_max", "", "0.8", "upper bound"),
    _own("t_df_min", "", "3.0", "Student's t irregular degrees of freedom, lower bound, > 2"),
    _own("t_df_max", "", "10.0", "upper bound"),
    _own("multiplicative_prob", "", "0.3", "chance of multiplicative trend x season"),
    _own("scale_min", "", "0.5", "output scale (log-uniform), lower bound, > 0"),
    _own("scale_max", "", "2.0", "upper bound"),
)
_TSI_ARRAYS = (
    _own_array("trend_types", "[1, 2, 3, 4, 5]", "pool of trends: 1 linear, 2 exponential, 3 logistic, 4 piecewise, 5 saturating, other flat"),
    _own_array("seasonal_periods", "[7, 12, 24]", "pool of seasonal periods in samples"),
    _own_array("irregular_types", "[0, 1, 2, 3, 4]", "pool of irregulars: 0 Gaussian, 1 AR(1), 2 GARCH(1,1), 3 Student's t, 4 Laplace"),
)

# How the engine reads a parameter of each kind from its float64 slot.
SLOT_CONV = {"float": "", "int32": "int", "bool": "flag", "int32 array": "int", "float64 array": ""}
# Parameters a kind takes from the call's own arguments, not from its slots.
NOT_SLOTS = ("length", "seed")


def batch_slots(fn: Function, sizes: tuple[str, ...] = ()) -> tuple[tuple[Slot, ...], tuple[Slot, ...]]:
    """A kind's scalar slots and arrays: the function's parameters in order
    (length and seed excluded), each read by its kind's conversion; ``sizes``
    are int32 parameters the engine reads as counts instead."""
    scalars, arrays = [], []
    for p in fn.params:
        if p.name in NOT_SLOTS:
            continue
        slot = Slot(p.name, "size" if p.name in sizes else SLOT_CONV[p.kind])
        (arrays if p.kind.endswith("array") else scalars).append(slot)
    return tuple(scalars), tuple(arrays)


# Batch-only kinds: their own slots, core and front-door facts.
_BATCH_ONLY_KINDS: list[Kind] = [
    Kind(28, "tsi", "trend-seasonal-irregular composition (batch only)", _TSI_SCALARS, _TSI_ARRAYS,
         notes="Each seed draws its own trend shape, seasonal waves and irregular noise from the pools; a draw that "
               "is non-finite, huge or flat is retried up to 8 times, then white noise is returned.",
         core=Core("generators/tsi/tsi.hpp", "tsi", check=False),
         front=Extra({
             "trend_types": Arg("trends", patterns.TSI_TRENDS, pool=True, doc="pool of trend shapes to draw from"),
             "irregular_types": Arg("irregulars", patterns.TSI_IRREGULARS, pool=True,
                                    doc="pool of irregular components to draw from"),
         }, period="seasonal_periods[0] if seasonal_count_max > 0 else None", periods=("seasonal_periods",)),
         rules={"knots_min": (Limit(0, KNOTS_MAX),), "knots_max": (Limit(0, KNOTS_MAX),),
                "seasonal_count_min": (Limit(0, SEASONAL_COUNT_MAX),),
                "seasonal_count_max": (Limit(0, SEASONAL_COUNT_MAX),), "seasonal_periods": (MinSize(1),),
                **dict.fromkeys(("seasonal_amplitude_min", "seasonal_amplitude_max", "noise_ratio_min",
                                 "noise_ratio_max", "scale_min", "scale_max"), (_POSITIVE,)),
                 "t_df_min": (Interval(2, None, lo_open=True),), "t_df_max": (Interval(2, None, lo_open=True),)}),
    Kind(29, "tcm", "temporal causal model (batch only)", _TCM_SCALARS, _TCM_ARRAYS,
         notes="Each seed draws a random lagged causal graph; the output is node 0. Degenerate draws are retried up "
               "to 6 times, then an AR(1) series is returned.",
         core=Core("generators/tcm/tcm.hpp", "tcm", check=False),
         front=Extra({
             "edge_kinds": Arg(choices=patterns.TCM_EDGE_KINDS,
                               pool=True, doc="pool of edge kinds to draw from (names may repeat)"),
             "noise_types": Arg("noise_laws", patterns.INNOVATION_LAWS, pool=True, doc="pool of node noise laws to draw from"),
         }),
         rules={"min_nodes": (Limit(1, NODES_MAX),), "max_nodes": (Limit(1, NODES_MAX),),
                "min_lag": (Limit(1, LAGS_MAX),), "max_lag": (Limit(1, LAGS_MAX),),
                "noise_scale_min": (_POSITIVE,), "noise_scale_max": (_POSITIVE,), "saturation": (_POSITIVE,)}),
    Kind(30, "mar", "mixture autoregression (batch only)", _MAR_SCALARS, _MAR_ARRAYS, min_arrays=0,
         notes="Random mode draws a fresh mixture model per seed from the ranges; fixed mode (fixed_mode != 0) takes it "
               "from the five arrays. Up to 8 attempts; random mode then falls back to white noise, fixed mode fails.",
         core=Core("generators/mar/mar.hpp", "mar", adapter="custom"),
         front=Extra(notes="Without `weights`, each seed draws a fresh mixture model from the ranges; with `weights`, "
                           "`ar`, `intercepts` and `sigmas` the model is fixed. Up to 8 attempts; a random model then "
                           "falls back to white noise, a fixed one fails.", args={
             "fixed_mode": Arg(derive="_mar_fixed(weights, ar, intercepts, sigmas)"),
             "weights": Arg(optional=True, doc="fixed model: K mixing weights; None draws a random model per seed"),
             "ar_orders": Arg(derive="[len(c) for c in ar or ()]"),
             "ar_coefficients": Arg("ar", optional=True, ragged=True, doc="fixed model: one sequence of AR coefficients per component, "
                                                             "lag 1 first (its length is the component's order, >= 1)"),
             "intercepts": Arg(optional=True, doc="fixed model: K intercepts"),
             "sigmas": Arg(optional=True, doc="fixed model: K non-negative scales"),
         }, period="seasonal_period if seasonal_period > 0 else None", periods=("seasonal_period",)),
         rules={"max_components": (Limit(1, MIXTURE_MAX),), "max_ar_order": (Limit(1, MIXTURE_MAX),),
                "seasonal_period": (Interval(0, 1e9),), "weight_concentration": (_POSITIVE,),
                "intercept_std": (_NON_NEGATIVE,), "sigma_min": (_POSITIVE,),
                "sigma_max": (Relation("sigma_max", ">=", "sigma_min"),),
                "burn_in": (Limit(0, BURN_IN_MAX),), "innov_param": (_T_DF,)}),
]


_KERNEL_SCALARS = (
    _own("max_kernels", "int", "3", "without a composition: each series joins 1 … max_kernels kernels drawn from the bank"),
    _own("linear_sigma_0", "", "1.0", "linear kernel sigma_0**2 + s * t (scikit-learn's DotProduct), sigma_0 >= 0"),
    _own("linear_variance", "", "1.0", "variance that multiplies the linear kernel, >= 0"),
    _own("rbf_length_scale", "", "10.0", "RBF kernel exp(-r**2 / (2 l**2)), length scale l > 0"),
    _own("rbf_variance", "", "1.0", "variance of the RBF kernel, >= 0"),
    _own("periodic_period", "", "12.0", "periodic kernel exp(-2 sin(pi r / p)**2 / l**2) (ExpSineSquared), period p > 0"),
    _own("periodic_length_scale", "", "1.0", "length scale l of the periodic kernel, >= 0.05"),
    _own("periodic_variance", "", "1.0", "variance of the periodic kernel, >= 0"),
    _own("rq_length_scale", "", "10.0", "rational quadratic kernel (1 + r**2 / (2 alpha l**2))**-alpha, length scale l > 0"),
    _own("rq_alpha", "", "1.0", "scale mixture alpha of the rational quadratic kernel, > 0"),
    _own("rq_variance", "", "1.0", "variance of the rational quadratic kernel, >= 0"),
    _own("constant_value", "", "1.0", "constant kernel c (ConstantKernel), >= 0"),
    _own("white_noise_level", "", "1.0", "white kernel: noise level on the diagonal (WhiteKernel), >= 0"),
)
_KERNEL_ARRAYS = (
    _own_array("composition", "[]", "the composition as postfix codes (kernels "
               f"{patterns.numbered(patterns.COMPOSITION_KERNELS)}; -1 +, -2 *); empty: drawn per series"),
)
_KERNEL_POSITIVE = (_POSITIVE, Finite())
_KERNEL_NON_NEGATIVE = (_NON_NEGATIVE, Finite())
_BATCH_ONLY_KINDS.append(
    Kind(32, "kernel_composition", "Gaussian-process sample of a composition of kernels (batch only)",
         _KERNEL_SCALARS, _KERNEL_ARRAYS, min_arrays=0, package_only=True,
         notes="The grid is t = 0, 1, …, length - 1 and each kernel has scikit-learn's meaning times its variance. "
               "Without a composition each series draws 1 … max_kernels kernels uniformly from the bank and joins "
               "them left to right, each operator + or * with even odds. Sums are independent draws added; "
               "products are expanded into product terms: linear factors in closed form, stationary factors by "
               "circulant embedding (a periodic one by its exact Fourier series), a dense factor only when the "
               "embedding is not non-negative definite.",
         core=Core("generators/kernels/kernel_composition.hpp", "kernel_composition"),
         front=Extra({"composition": Arg(parse="kernel_codes", default="None",
                                         doc='the kernel expression over linear, rbf, periodic, rq, constant and '
                                             'white with +, * and parentheses, such as "rbf + periodic * rq" '
                                             '(* binds tighter); None draws one per series')}),
         rules={"max_kernels": (Limit(1, 8),),
                **dict.fromkeys(("rbf_length_scale", "periodic_period", "rq_length_scale", "rq_alpha"),
                                _KERNEL_POSITIVE),
                "periodic_length_scale": (Interval(0.05, None), Finite()),
                **dict.fromkeys(("linear_sigma_0", "linear_variance", "rbf_variance", "periodic_variance",
                                 "rq_variance", "constant_value", "white_noise_level"), _KERNEL_NON_NEGATIVE)}))

_STRUCTURAL_SCALARS = (
    _own("trend", "int", "1", f"trend shape: {patterns.numbered(patterns.STRUCTURAL_TRENDS)}"),
    _own("level", "", "10.0", "level at t = 0 (the floor of the logistic trend)"),
    _own("slope", "", "0.05", "slope per step at t = 0; the growth rate of the logistic trend"),
    _own("changepoints", "int", "3", "piecewise trend: changepoints drawn uniformly over the series"),
    _own("slope_change_std", "", "0.05", "piecewise trend: standard deviation of the slope change at each changepoint, >= 0"),
    _own("damping", "", "0.98", "damped trend: the slope shrinks by this factor each step, in (0, 1]"),
    _own("capacity", "", "20.0", "logistic trend: rise from the level to level + capacity"),
    _own("midpoint", "", "0.5", "logistic trend: where the rise is steepest, as a fraction of the length"),
    _own("seasonal_mode", "int", "0", f"{patterns.numbered(patterns.SEASONAL_MODES)}: trend + seasons, or "
         "trend x (1 + seasons)"),
    _own("harmonic_decay", "", "1.0", "Fourier coefficients of harmonic k have standard deviation k**-decay, >= 0"),
    _own("noise_type", "int", "0", f"{patterns.numbered(patterns.STRUCTURAL_NOISES)}: additive Gaussian, or "
         "multiplicative log-normal or Weibull"),
    _own("noise_scale", "", "0.1", "Gaussian standard deviation, or sigma of the log-normal factor, >= 0"),
    _own("weibull_shape", "", "10.0", "shape of the Weibull factor (scaled to mean 1), > 0"),
    _own("step", "int", "1", f"calendar step: {patterns.numbered(patterns.CALENDAR_STEPS)}"),
    _own("start_year", "int", "2020", "calendar: the series starts on the first day of start_month of this year"),
    _own("start_month", "int", "1", "calendar: first month, 1 … 12"),
    _own("month_length", "flag", "0", "monthly steps: scale by the number of days in the month / 30.4375"),
    _own("holiday_effect", "", "0.0", "added on holidays (times the trend when seasonal_mode is multiplicative)"),
)
_STRUCTURAL_ARRAYS = (
    _own_array("periods", "[7.0]", "seasonal periods in steps, each > 1 (several at once, such as 24 and 168)"),
    _own_array("harmonics", "[3]", "harmonics K of each period's profile, 1 … 64"),
    _own_array("amplitudes", "[1.0]", "standard deviation of each seasonal profile (relative when multiplicative), >= 0"),
    _own_array("weekly_profile", "[]", "hourly or daily steps: 7 effects, Monday first, added like a season; empty for none"),
    _own_array("holiday_days", "[]", "hourly or daily steps: days of the year (1 … 366) that recur every year as holidays"),
)
_BATCH_ONLY_KINDS.append(
    Kind(33, "structural", "trend, seasonal profiles, calendar effects and noise (batch only)",
         _STRUCTURAL_SCALARS, _STRUCTURAL_ARRAYS, min_arrays=0, package_only=True,
         notes="Each seed draws the changepoints and slope changes of the trend, the Fourier coefficients of every "
               "seasonal profile (rescaled to its amplitude) and the noise. The calendar starts on the first day "
               "of start_month of start_year and advances by step; the weekday, the day of the year and the month "
               "length follow from it.",
         core=Core("generators/structural/structural.hpp", "structural"),
         front=Extra({
             "trend": Arg(choices=patterns.STRUCTURAL_TRENDS),
             "seasonal_mode": Arg(choices=patterns.SEASONAL_MODES),
             "noise_type": Arg(choices=patterns.STRUCTURAL_NOISES),
             "step": Arg(choices=patterns.CALENDAR_STEPS),
             "weekly_profile": Arg(optional=True),
             "holiday_days": Arg(optional=True),
         }),
         rules={"changepoints": (Limit(0, KNOTS_MAX),), "slope_change_std": _KERNEL_NON_NEGATIVE,
                "damping": (Interval(0, 1, lo_open=True),), "harmonic_decay": (Interval(0, 8),),
                "noise_scale": (Interval(0, 10),), "weibull_shape": (Interval(0.1, 1000),),
                "start_year": (Interval(1, 9999),), "start_month": (Interval(1, 12),),
                "midpoint": (Finite(),), "level": (Finite(),), "slope": (Finite(),), "capacity": (Finite(),),
                "holiday_effect": (Finite(),),
                "periods": (Interval(1, 1e9, lo_open=True),), "harmonics": (Interval(1, 64),),
                "amplitudes": _KERNEL_NON_NEGATIVE, "weekly_profile": (Finite(),),
                "holiday_days": (Interval(1, 366),)}))

# A batch-only kind's params struct is generated from its slots and its
# adapter reads the flat slots into it by name. mar's adapter is written by
# hand over the generated read_slots: its layout rules (every scalar finite,
# five arrays in fixed mode) are shared with MAR scoring.
_KIND_LIST = sorted([*(f.batch.kind(f) for f in _FUNCTION_LIST if f.batch), *_BATCH_ONLY_KINDS], key=lambda k: k.code)

KINDS: dict[str, Kind] = {k.name: k for k in _KIND_LIST}
KINDS_BY_CODE: dict[int, Kind] = {k.code: k for k in _KIND_LIST}

# The declared ranges by function qualname (or batch kind name): the Python
# side's view of the entries' rules. Native markers are the extension's own
# checks (see native_rules), not part of it.
CONSTRAINTS: dict[str, dict[str, tuple[Constraint, ...]]] = {
    key: table for key, table in ((o.qualname if isinstance(o, Function) else o.name, _python_rules(declared(o)))
                                  for o in (*_FUNCTION_LIST, *_BATCH_ONLY_KINDS)) if table
}

# The entries' notes, by "submodule.name".
NOTES: dict[str, str] = {f.qualname: f.notes for f in _FUNCTION_LIST if f.notes}

# Python functions that have no batch kind.
NO_BATCH_KIND = tuple(f.qualname for f in _FUNCTION_LIST if f.core and not f.batch)


def evaluate(source: str) -> Any:
    """Value of an example written as source text."""
    return eval(source, {"np": np, "__builtins__": {"range": range, "len": len}})  # noqa: S307 - own literals


def example_args(fn: Function) -> list[Any]:
    return [evaluate(p.example) for p in fn.params]


def example_call(fn: Function) -> str:
    """One-line example: ``submodule.name(arg, ...)`` with the example values."""
    parts = []
    for p in fn.params:
        if p.default is not REQUIRED:
            parts.append(f"{p.name}={p.example}")
        else:
            parts.append(p.example)
    return f"{fn.submodule}.{fn.name}({', '.join(parts)})"


def kind_example_params(kind: Kind) -> dict[str, Any]:
    """Named example parameters of a kind: scalars then arrays."""
    out: dict[str, Any] = {}
    for slot in (*kind.scalars, *kind.arrays):
        out[slot.name] = evaluate(kind.slot_param(slot).example)
    return out


@dataclass
class FlatParams:
    scalars: np.ndarray
    arrays: list[np.ndarray] = field(default_factory=list)


def flatten(kind: Kind, params: dict[str, Any]) -> FlatParams:
    """Lay named parameters out as the kind's float64 scalar list and arrays."""
    scalars = np.empty(len(kind.scalars), dtype=np.float64)
    for k, slot in enumerate(kind.scalars):
        v = params[slot.name]
        scalars[k] = float(v) if not isinstance(v, (bool, np.bool_)) else (1.0 if v else 0.0)
    arrays = [np.ascontiguousarray(np.asarray(params[slot.name], dtype=np.float64).reshape(-1)) for slot in kind.arrays]
    if kind.optional_arrays and all(a.size == 0 for a in arrays):
        arrays = []
    return FlatParams(scalars, arrays)


# ------------------------------------------------------------ secondary modules
# Functions of the extension modules beside velmora._lib, declared like its
# own. They sit behind Python wrappers, so FUNCTIONS (and with it the
# command-line tool, the gallery and the reference pages) leaves them out.
# scripts/make_bindings.py writes their rows
# (src/modules/generated/<stem>_rows.inc) and stubs (velmora/_<stem>.pyi).

# Each module, in build order, with the public module that wraps it.
SECONDARY_MODULES = {"_columnar": "velmora.columnar", "_neighbors": "velmora.neighbors"}


def _same_params(qualname: str, module: str, name: str, summary: str, returns: str, **native: Any) -> Function:
    """A secondary function that takes exactly the parameters of a _lib function."""
    return replace(FUNCTIONS[qualname], submodule=module, name=name, summary=summary, returns=returns, **native)


_NEIGHBOR_PARAMS = FUNCTIONS["augmentation.nearest_dtw_neighbors"].params  # series, window_fraction, n_neighbors
_NEIGHBOR_RAISES = FUNCTIONS["augmentation.nearest_dtw_neighbors"].raises
_DTW_PAIR = FUNCTIONS["augmentation.dtw_distance"].params[:2]  # a, b
# The search's own switches after the collection arguments.
_SEARCH_SWITCHES = (
    FUNCTIONS["batch.generate_batch"].param("n_workers"),
    _p("prune", "bool", "True", "skip pairs by lower bounds and abandon hopeless DTW early; False computes "
       "every pair (same result)", True),
    _p("stats", "bool", "False", "also return the counts (pairs, skipped, abandoned)", False),
)
_STATS = "tuple[int, int, int]"
_NEIGHBOR_LISTS = "list[list[tuple[int, float]]]"
_KNN_ARRAYS = "tuple[_I64, _F64]"

_SECONDARY_LIST = [
    _same_params(
        "batch.generate_batch", "_columnar", "generate_batch",
        "generate_batch with every column as one flat array and offsets.",
        "dict of 'values' (float64) and 'offsets', '<inj>_indices', '<inj>_offsets' (int64)",
        docstring=(
            "Generate multiple series of a single generator type in parallel, as flat arrays.\n"
            "\n"
            "Same arguments, values and errors as velmora._lib.batch.generate_batch, and it also\n"
            "serves the package-only kinds (kernel_composition, structural) that one refuses.\n"
            "Returns a dict:\n"
            "  \"values\": float64, every series concatenated; \"offsets\": int64, n + 1\n"
            "  (series i is values[offsets[i]:offsets[i + 1]]);\n"
            "  \"cp_indices\" / \"anom_indices\" / \"miss_indices\": int64, each series' injection\n"
            "  indices concatenated, with \"cp_offsets\" / \"anom_offsets\" / \"miss_offsets\" (n + 1)."),
        stub_returns="dict[str, np.ndarray]"),
    _same_params(
        "batch.generate_multi_batch", "_columnar", "generate_multi_batch",
        "generate_multi_batch with one flat-array dict per spec.",
        "list per spec of generate_batch's dicts",
        docstring=(
            "Generate series from multiple generators in parallel, as flat arrays.\n"
            "\n"
            "Same arguments and errors as velmora._lib.batch.generate_multi_batch (the package-only\n"
            "kinds served too). Returns one dict per spec, laid out as generate_batch's."),
        stub_returns="list[dict[str, np.ndarray]]"),
    Function(
        "_columnar", "generate_rows", "Series with per-series kinds, parameters and injections, as flat arrays.", (
            _p("codes", "int32 array", "np.array([1, 0], dtype=np.int32)", "kind code of every series"),
            _p("scalars", "float64 array", "np.array([12.0, 5, 0, 1, 10, 0, 0, 0, 1, 0, 0, 0])",
               "the flat scalar rows of all series, concatenated"),
            _p("scalar_offsets", "int64 array", "np.array([0, 7, 12])", "n + 1 offsets into scalars"),
            _p("arrays", "float64 array", "np.empty(0)", "every array parameter of every series, concatenated"),
            _p("array_offsets", "int64 array", "np.array([0])", "m + 1 offsets into arrays (m arrays in all)"),
            _p("array_index", "int64 array", "np.array([0, 0, 0])",
               "n + 1 offsets into the m arrays: series i has arrays array_index[i] … array_index[i + 1] - 1"),
            _p("lengths", "int32 array", "np.array([50, 40], dtype=np.int32)", "length of every series"),
            _p("gen_seeds", "uint64 array", "np.array([7, 8], dtype=np.uint64)", "generator seed of every series"),
            _p("pi_seeds", "uint64 array", "np.zeros(6, dtype=np.uint64)", "three injection seeds per series"),
            _p("pi_configs", "list of dict", "[]", "injection configs (pi_config dicts) the series refer to"),
            _p("pi_index", "int32 array", "np.array([-1, -1], dtype=np.int32)",
               "config of every series, -1 for no injection"),
            _p("pi_values", "float64 array", "np.full(18, np.nan)",
               "9 numbers per series overriding its config (num_changepoints, anomaly_fraction, spike_magnitude, "
               "dip_magnitude, level_shift_magnitude, level_shift_duration, missing_rate, missing_block_size, "
               "missing_seasonal_period); NaN keeps the config's"),
            FUNCTIONS["batch.generate_batch"].param("n_workers"),
        ), "dict laid out as generate_batch's",
        docstring=(
            "Generate series that each have their own kind, parameters, length, seeds and injection\n"
            "settings, as flat arrays in series order.\n"
            "\n"
            "Series i is the series generate_batch makes from row i alone (kind codes[i], its scalar row\n"
            "and arrays, lengths[i], gen_seeds[i], pi_seeds[3i:3i+3] and its injection config), bit for\n"
            "bit. Returns a dict laid out as velmora._columnar.generate_batch's. Use velmora.recipes."),
        stub_returns="dict[str, np.ndarray]"),
    Function(
        "_neighbors", "knn", "The nearest references of every query by banded DTW distance.", (
            _p("queries", "list of float64 arrays", "[np.sin(np.arange(30) / k) for k in (3.0, 5.0)]",
               "the series to search for, non-empty, finite"),
            _p("references", "list of float64 arrays", "[np.sin(np.arange(30) / k) for k in (3.2, 4.0, 5.5)]",
               "the series to search among, non-empty, finite"),
            _NEIGHBOR_PARAMS[1],
            replace(_NEIGHBOR_PARAMS[2], doc="neighbours per query, >= 1"),
            *_SEARCH_SWITCHES,
        ), "(indices, distances), flat row-major int64 and float64 arrays, then the counts if stats",
        docstring=(
            "The n_neighbors nearest references of every query by banded DTW distance.\n\n"
            "Returns (indices, distances), flat row-major int64 and float64 arrays of\n"
            "len(queries) * min(len(references), n_neighbors) values, each row ordered\n"
            "by (distance, reference index). prune=False computes every pair; stats=True\n"
            "appends (pairs, skipped, abandoned). Use velmora.neighbors.knn."),
        raises=_NEIGHBOR_RAISES, entry="knn_entry", stub_returns=f"{_KNN_ARRAYS} | tuple[{_KNN_ARRAYS}, {_STATS}]"),
    Function(
        "_neighbors", "_all_pairs", "nearest_dtw_neighbors with the pruning switchable and a worker count.",
        (*_NEIGHBOR_PARAMS, *_SEARCH_SWITCHES),
        "nearest_dtw_neighbors' lists, then the counts if stats",
        docstring=(
            "velmora._lib.augmentation.nearest_dtw_neighbors with the pruning switchable,\n"
            "a worker count and, with stats=True, (pairs, skipped, abandoned) appended."),
        raises=_NEIGHBOR_RAISES, entry="all_pairs_entry", stub_returns=f"{_NEIGHBOR_LISTS} | tuple[{_NEIGHBOR_LISTS}, {_STATS}]"),
    Function(
        "_neighbors", "_bounds", "The lower bounds the searches use for one pair.",
        (*_DTW_PAIR, _NEIGHBOR_PARAMS[1]),
        "(LB_Kim, LB_Keogh(a, b), LB_Keogh(b, a)), the last two None for unequal lengths",
        docstring=(
            "Lower bounds on the squared DTW distance of one pair: (LB_Kim, LB_Keogh(a, b),\n"
            "LB_Keogh(b, a)), the last two None for unequal lengths."),
        raises=tuple(r for r in _NEIGHBOR_RAISES if "n_neighbors" not in r), entry="bounds_entry", stub_returns="tuple[float, float | None, float | None]"),
]

SECONDARY_FUNCTIONS: dict[str, Function] = {f.qualname: f for f in _SECONDARY_LIST}


def secondary_functions_of(module: str) -> list[Function]:
    """The functions of one secondary module, in registration order."""
    return [f for f in _SECONDARY_LIST if f.submodule == module]
