"""Run-time pieces of the keyword front door (:mod:`velmora.sim`).

The generated functions in ``sim.py`` convert their arguments with the helpers
here (so every message names the parameter as the caller wrote it), check them
against the declared constraints (:mod:`velmora.constraints`), then call the
native function. :func:`panel` lives here too; the :class:`Panel` it returns
and the tabular conversions (:func:`to_series`) live in :mod:`velmora.columnar`
and are re-exported. ``sim.py`` hands its argument builders over with
:func:`register` when it is imported, so this module never imports it.
"""

from __future__ import annotations

import functools
import math
import inspect
import operator
import warnings
from collections.abc import Mapping, Sequence
from typing import Any

import numpy as np

from velmora import _front, catalog, constraints, corpus, patterns
from velmora import _columnar
from velmora.columnar import FLAG_COLUMNS, Panel, to_series  # noqa: F401  (re-exported)
from velmora._lib import InternalAbort, batch, statistical, stochastic

_INT32_MIN, _INT32_MAX = -(2**31), 2**31 - 1
_EMPTY = np.empty(0, dtype=np.float64)


# ------------------------------------------------------------ argument checks

def _real(name: str, value: Any) -> Any:
    if isinstance(value, (float, int, np.floating, np.integer)):
        return value
    raise TypeError(f"{name} must be a real number, got {type(value).__name__}")


def _opt_real(name: str, value: Any) -> Any:
    return None if value is None else _real(name, value)


def _int(name: str, value: Any) -> Any:
    try:
        operator.index(value)
    except TypeError:
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}") from None
    return value


def _int_or(name: str, value: Any, none_code: int) -> Any:
    return none_code if value is None else _int(name, value)


def _flag(name: str, value: Any) -> Any:
    if isinstance(value, (bool, np.bool_)):
        return value
    raise TypeError(f"{name} must be True or False, got {type(value).__name__}")


def _choice(name: str, value: Any, choices: Mapping[str, int]) -> int:
    code = choices.get(value) if isinstance(value, str) else None
    if code is None:
        constraints.OneOf(tuple(choices)).fail(name, value)
    return code


def _pool(name: str, values: Any, choices: Mapping[str, int]) -> np.ndarray:
    if isinstance(values, str) or not isinstance(values, Sequence | np.ndarray):
        raise TypeError(f"{name} must be a sequence of names, got {type(values).__name__}")
    if len(values) == 0:
        constraints.MinSize(1).fail(name, values, "a sequence of at least one name")
    return np.array([_choice(f"each of {name}", v, choices) for v in values], dtype=np.float64)


def _array(name: str, value: Any, matrix: bool) -> np.ndarray:
    if isinstance(value, (str, bytes)):
        raise TypeError(f"{name} must be a sequence of numbers, got {type(value).__name__}")
    try:
        arr = np.asarray(value)
    except ValueError as exc:  # ragged nesting
        raise ValueError(f"{name} must be a sequence of numbers: {exc}") from None
    if arr.dtype.kind not in "biuf":
        raise TypeError(f"{name} must be a sequence of numbers, got values of type {arr.dtype}")
    if arr.ndim > 1 and not matrix:
        raise ValueError(f"{name} must be one-dimensional, got shape {arr.shape}")
    return arr.reshape(-1)


def _floats(name: str, value: Any, matrix: bool = False, optional: bool = False) -> np.ndarray:
    """Any numeric sequence or array (list, float32, strided, ...) as a contiguous float64 vector."""
    if value is None and optional:
        return _EMPTY
    return np.ascontiguousarray(_array(name, value, matrix), dtype=np.float64)


def _ints(name: str, value: Any) -> np.ndarray:
    arr = _array(name, value, False)
    if arr.dtype.kind == "f" and not np.array_equal(arr, np.trunc(arr)):
        raise ValueError(f"{name} must hold whole numbers")
    if arr.size and (arr.min() < _INT32_MIN or arr.max() > _INT32_MAX):
        raise ValueError(f"{name} values must fit in 32 bits")
    return np.ascontiguousarray(arr, dtype=np.int32)


def _ragged(name: str, value: Any) -> list[np.ndarray]:
    if value is None:
        return []
    if isinstance(value, (str, bytes)) or not isinstance(value, Sequence | np.ndarray):
        raise TypeError(f"{name} must be a sequence of coefficient sequences, got {type(value).__name__}")
    return [_floats(f"{name}[{i}]", v) for i, v in enumerate(value)]


def _concat(parts: list[np.ndarray]) -> np.ndarray:
    return np.concatenate(parts) if parts else _EMPTY


def _side(name: str, flat: np.ndarray) -> int:
    """k of a k x k matrix given by its k**2 values."""
    k = int(np.sqrt(flat.size))
    while k * k > flat.size:
        k -= 1
    while (k + 1) * (k + 1) <= flat.size:
        k += 1
    if k == 0 or k * k != flat.size:
        raise ValueError(f"{name} must be a square k x k matrix (k**2 values, k >= 1), got {flat.size} values")
    return k


def _blocks(name: str, flat: np.ndarray, block: int) -> int:
    """Number of whole blocks of ``block`` values in ``flat`` (at least one)."""
    if block <= 0 or flat.size == 0 or flat.size % block:
        raise ValueError(f"{name} must hold a positive multiple of {block} values, got {flat.size}")
    return flat.size // block


def _mar_fixed(weights: np.ndarray, ar: list[np.ndarray], intercepts: np.ndarray, sigmas: np.ndarray) -> bool:
    """True when a fixed mixture is given; its four parts must agree on the component count."""
    given = {"weights": weights.size, "ar": len(ar), "intercepts": intercepts.size, "sigmas": sigmas.size}
    if not any(given.values()):
        return False
    k = given["weights"]
    for name, n in given.items():
        if n != k or k == 0:
            raise ValueError("a fixed mixture needs weights, ar, intercepts and sigmas with one entry per component; "
                             f"got {given}")
    for i, c in enumerate(ar):
        if c.size == 0:
            raise ValueError(f"ar[{i}] must hold at least one coefficient")
    return True


def _check(kind: str, args: dict[str, Any], sizes_only: bool = False) -> None:
    """Every declared constraint of ``sim.<kind>`` on the converted arguments (front-door names)."""
    constraints.check(kind, args, sizes_only)


def _sizes(kind: str, length: Any, seed: Any) -> None:
    """``length`` and ``seed`` of ``sim.<kind>``: whole numbers in their declared ranges."""
    length_rule, seed_rule = constraints.length_and_seed(kind)
    length_rule.check(_int("length", length), "length")
    seed_rule.check(_int("seed", seed), "seed")


def _law_param(name: str, value: Any, law: int, defaults: Mapping[int, float]) -> Any:
    """The shape parameter of a noise law: None stands for the law's default."""
    if value is None:
        return defaults.get(law, _front.NOISE_PARAM_IGNORED)
    return _real(name, value)


def _one(kind_name: str, length: Any, seed: Any, args: dict[str, Any]) -> np.ndarray:
    """One series of a batch kind, exactly as ``batch.generate_batch`` makes it."""
    _sizes(kind_name, length, seed)
    kind = catalog.KINDS[kind_name]
    flat = catalog.flatten(kind, args)
    lengths = np.array([operator.index(length)], dtype=np.int32)
    seeds = np.array([operator.index(seed)], dtype=np.uint64)
    if kind.package_only:  # velmora._lib.batch does not serve these
        out = _guarded(kind_name, _columnar.generate_batch, kind.code, flat.scalars, flat.arrays, lengths, seeds,
                       np.zeros(3, dtype=np.uint64), {})
        return _finite(kind_name, out["values"])
    out = _guarded(kind_name, batch.generate_batch, kind.code, flat.scalars, flat.arrays, lengths, seeds,
                   np.zeros(3, dtype=np.uint64), {})
    return _finite(kind_name, out[0]["values"])


def _guarded(name: str, fn: Any, /, *args: Any, **kw: Any) -> Any:
    """``fn(*args, **kw)`` for ``sim.<name>``. The last line of defence: a native abort that the declared
    constraints did not foresee (finite arguments whose combination overflows inside the core) reaches
    the caller as a ValueError naming the function."""
    try:
        return fn(*args, **kw)
    except InternalAbort as exc:
        raise ValueError(f"{name} cannot make a series from these arguments: {exc} (each value is in its range, "
                         "but together they are not: a rate, scale or coefficient too large or too small for "
                         "this length)") from None


def _finite(name: str, result: Any, gaps: bool = False) -> Any:
    """Refuse a series that overflowed: finite arguments that are too large together (a rate, scale or
    coefficient for this length, an unstable integration step) give inf or NaN, never silently. With
    ``gaps`` the kind marks missing readings as NaN on purpose, so only an infinity counts."""
    for values in result if isinstance(result, tuple) else (result,):
        # one summing pass finds any inf or NaN; only a sum beyond the float range needs the exact look
        if values.dtype.kind == "f" and not math.isfinite(values.sum()):
            bad = np.isinf(values) if gaps else ~np.isfinite(values)
            if not bad.any():
                continue
            first = int(np.argmax(bad))
            raise ValueError(f"{name} overflowed: the series is not finite from index {first} on with these "
                             "arguments (a rate, scale or coefficient too large for this length, or an unstable "
                             "step size); choose smaller values")
    return result


class EventCapWarning(RuntimeWarning):
    """A Hawkes series was cut short: the simulation reached ``max_events`` before the end of the series."""


def _hawkes_cap(result: np.ndarray, length: int, seed: int, args: dict[str, Any]) -> np.ndarray:
    """Warn when ``max_events`` stopped the simulation (the counts then add up to the cap)."""
    counts = result
    if args["output_type"] != 0:  # the same draws give the counts
        counts = stochastic.hawkes_process(length, **{**args, "output_type": 0}, seed=seed)
    cap = args["max_events"]
    if counts.size and counts.sum() >= cap:
        warnings.warn(f"hawkes_process stopped at max_events = {cap} events; the later bins hold no events "
                      "(raise max_events for a series this long)", EventCapWarning, stacklevel=3)
    return result


# ----------------------------------------------------------------- plain noise

def noise(length: int, *, law: str = "normal", param: float | None = None, seed: int = 0) -> np.ndarray:
    """The standardised innovation stream of a noise law: mean 0, variance 1.

    These are the values the generators scale and add as their noise: iid draws
    of the chosen law, standardised to mean 0 and variance 1. The stream equals
    ``sarima(n, ar=(), ma=(), d=0, seasonal_d=0, mean=0.0, noise_std=1.0,
    burn_in=0, seed=s, noise=...)`` bit for bit (that is how it is made), and a
    generator that draws one value per step, such as ``seasonal``, makes the
    same draws in the same order.

    Parameters
    ----------
    length : int
        number of values, >= 1
    law : {"normal", "t", "laplace", "uniform", "skew-normal"}, default "normal"
        the noise law
    param : float or None, default None
        shape of the law: degrees of freedom > 2 for "t", skewness alpha for
        "skew-normal"; ignored by the other laws; finite. None uses the law's
        default: 5 degrees of freedom for "t", alpha = 4 for "skew-normal"
    seed : int, default 0
        seed of the random engine, 0 … 2**64 - 1

    Returns
    -------
    numpy.ndarray
        float64 array of `length` values

    Raises
    ------
    ValueError
        `law` is not one of the listed names; `param` is not finite, or not
        > 2 for "t"; `length` is not in [1, 2**31 - 1]; `seed` is not in
        [0, 2**64 - 1].
    TypeError
        `param` is not a real number; `length` or `seed` is not an integer.

    Examples
    --------
    >>> from velmora import sim
    >>> e = sim.noise(10_000, law="laplace", seed=3)
    >>> round(float(e.std()), 1)
    1.0
    """
    code = _choice("law", law, _front.NOISE)
    value = _law_param("param", param, code, _front.NOISE_PARAM_DEFAULTS)
    for rule in constraints.constraints_of("sarima", "noise_param"):
        rule.check(value, "param", {"noise": code})
    _sizes("sarima", length, seed)
    return statistical.sarima(length, _EMPTY, _EMPTY, 0, 0, 1, 0.0, 0.0, 1.0, 0, seed, code, value)


# -------------------------------------------------------------------- panels

def panel(kind: str, n_series: int, length: int = 256, *, seed: int = 0, lengths: Sequence[int] | None = None,
          params: Mapping[str, Any] | None = None, injections: Mapping[str, Any] | None = None,
          n_workers: int = 0) -> Panel:
    """Many seeded series of one kind in one parallel batch, with optional injections.

    Series ``i`` is bit-identical to ``sim.<kind>(lengths[i], **params, seed=seed + i)``
    (the seed wraps modulo 2**64) before injection. The injections are seeded per
    series from the generator seed, as in the corpus files of ``velmora generate``.

    Parameters
    ----------
    kind : str
        a generator of this module that has a batch kind (for example "garch",
        "random_walk", "mar"); ``var_process``, ``copula``, ``daily_active_users``
        and ``iot_sensor`` have none
    n_series : int
        number of series, in [0, 2**31 - 1]
    length : int, default 256
        length of every series, in [0, 2**31 - 1] (ignored when `lengths` is given)
    seed : int, default 0
        seed of series 0, in [0, 2**64 - 1]; series i uses seed + i
    lengths : sequence of int, optional
        one length per series, each in [0, 2**31 - 1]
    params : mapping, optional
        keyword arguments of ``sim.<kind>`` (without `length` and `seed`); the rest
        keep their defaults
    injections : mapping, optional
        pattern-injection settings, the ``pi_config_dict`` of
        ``batch.generate_batch`` (for example ``{"anomalies": True,
        "anomaly_types": ["spike"], "anomaly_fraction": 0.02,
        "spike_magnitude": 5.0}``); see docs/reference/batch_kinds.md
    n_workers : int, default 0
        worker threads, in [0, 4096]; 0 uses the default pool (the output never depends on it)

    Returns
    -------
    Panel
        flat values with offsets and the injected positions; convert with
        ``to_pandas``, ``to_arrow`` or ``to_gluonts``

    Raises
    ------
    ValueError
        `kind` has no batch kind; a parameter is outside its declared range (as
        for ``sim.<kind>``, checked before the batch starts); `n_series`,
        `length`, `lengths`, `seed` or `n_workers` is outside its range; an
        injection setting is refused by ``patterns.validate_injections`` (an
        enabled anomaly type whose magnitude is 0, say, which would mark
        positions and change no value); the batch engine's own checks.
    TypeError
        `params` names a parameter ``sim.<kind>`` does not take; a count is not
        an integer.

    Examples
    --------
    >>> from velmora import sim
    >>> p = sim.panel("garch", 3, 100, params={"arch": [0.1], "garch": [0.8]}, seed=5)
    >>> bool((p[2] == sim.garch(100, arch=[0.1], garch=[0.8], seed=7)).all())
    True
    >>> p.to_pandas().shape  # unique_id, ds, y; flags=True adds the injection flags
    (300, 3)
    """
    if kind not in _BUILDERS:
        constraints.OneOf(tuple(_BUILDERS)).fail("kind", kind)
    fn, build = _BUILDERS[kind]
    if params is not None and not isinstance(params, Mapping):
        raise TypeError(f"params must be a mapping of {kind}'s keyword arguments, got {type(params).__name__}")
    bound = _signature(fn).bind_partial(**(params or {}))
    for blocked in ("length", "seed"):
        if blocked in bound.arguments:
            raise TypeError(f"params must not contain {blocked!r}: pass it to panel directly")
    bound.apply_defaults()
    args = {k: v for k, v in bound.arguments.items() if k not in ("length", "seed")}
    return _make_panel(kind, build, n_series, length, seed, lengths, args, injections, n_workers)


# Functions of velmora.sim that have a batch kind: name -> (public function, argument builder).
_BUILDERS: dict[str, tuple[Any, Any]] = {}


def register(builders: Mapping[str, tuple[Any, Any]]) -> None:
    """Called by velmora.sim when it is imported: the generators :func:`panel` can make."""
    _BUILDERS.update(builders)


@functools.cache
def _signature(fn: Any) -> inspect.Signature:
    sig = inspect.signature(fn)
    # length gets a placeholder default so that bind_partial + apply_defaults fill the others
    return sig.replace(parameters=[p.replace(default=0) if p.name == "length" else p for p in sig.parameters.values()])


def _make_panel(kind_name: str, build_args: Any, n_series: int, length: int, seed: int,
                lengths: Sequence[int] | None, params: Mapping[str, Any], injections: Mapping[str, Any] | None,
                n_workers: int) -> Panel:
    kind = catalog.KINDS[kind_name]
    flat = catalog.flatten(kind, build_args(**params))
    n = operator.index(_int("n_series", n_series))
    constraints.N_SERIES.check(n, "n_series")
    constraints.WORKERS.check(_int("n_workers", n_workers), "n_workers")
    if lengths is None:
        constraints.BATCH_LENGTH.check(_int("length", length), "length")
        lens = np.full(n, length, dtype=np.int32)
    else:
        lens = _ints("lengths", lengths)
        constraints.BATCH_LENGTH.check(lens, "lengths")
        constraints.SizeMatches("n_series").check(lens, "lengths", {"n_series": n})
    constraints.SEED.check(_int("seed", seed), "seed")
    gen, pi = corpus.series_seeds(operator.index(seed), 0, n)
    settings = patterns.validate_injections(injections)
    # the columnar batch module writes every series straight into one buffer, bit-identical to batch.generate_batch
    return Panel(kind_name, _guarded(kind_name, _columnar.generate_batch, kind.code, flat.scalars, flat.arrays, lens,
                                     gen, pi, settings, n_workers))
