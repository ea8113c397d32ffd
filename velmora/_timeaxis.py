"""The time axis of recipe corpora: frequencies, first time stamps, named seasonalities and the main
seasonal period of a series.

A component's frequency is a pandas frequency with a period (so GluonTS can place it), positive. Domain
kinds declare their natural frequency in the catalogue (``front=Extra(freq=...)``, or
``step_hours=...`` for the parameter that gives it in hours per element); the period of a series is
the catalogue's ``period`` expression over its front-door arguments. These helpers are shared by the
recipe engine and any batch kind that needs the calendar (a period from the frequency, say):

    natural_freq("energy_load", {"step_hours": 0.25})   # "15min"
    named_period("h", "weekly")                         # 168
    period_of("seasonal", {"seasonality_period": 12})   # 12

pandas is imported inside the functions that need it.
"""

from __future__ import annotations

import ast
import functools
import math
from collections.abc import Mapping
from typing import Any

from velmora import _front, catalog, columnar

DEFAULT_FREQ = columnar.DEFAULT_FREQ
DEFAULT_START = columnar.DEFAULT_START

# Seasonalities by name: a fixed duration for frequencies of fixed step, elements per cycle otherwise.
_DURATIONS = {"minutely": "1min", "hourly": "1h", "daily": "1D", "weekly": "7D", "yearly": "365D"}
_CALENDAR = {  # base pandas offset name -> seasonalities in elements at a step of one
    "W": {"yearly": 52}, "B": {"weekly": 5, "yearly": 260}, "C": {"weekly": 5, "yearly": 260},
    "M": {"quarterly": 3, "yearly": 12}, "Q": {"yearly": 4}, "Y": {},
}
SEASONALITIES = ("minutely", "hourly", "daily", "weekly", "monthly", "quarterly", "yearly")


class TimeAxisError(ValueError):
    """A frequency, start or period that the time axis cannot take."""


def _pandas() -> Any:
    return columnar._pandas()


@functools.lru_cache(maxsize=256)
def check_freq(freq: Any) -> str:
    """``freq`` as pandas writes it ("h", "15min", "MS", ...), once checked: a positive pandas frequency
    whose stamps fall in consecutive periods. Anything else is a TimeAxisError."""
    if not isinstance(freq, str) or not freq:
        raise TimeAxisError(f"freq must be a pandas frequency such as 'D', 'h', 'W' or 'MS', got {freq!r}")
    pd = _pandas()
    try:
        off = columnar._offset(pd, freq)
        columnar.period_freq(freq)
    except ValueError as exc:
        raise TimeAxisError(str(exc)) from None
    return off.freqstr


def same_freq(a: str, b: str) -> bool:
    pd = _pandas()
    return pd.tseries.frequencies.to_offset(a) == pd.tseries.frequencies.to_offset(b)


def freq_of_hours(hours: float) -> str:
    """The pandas frequency of a step of ``hours`` (0.25 -> "15min", 24 -> "D")."""
    pd = _pandas()
    if not (isinstance(hours, (int, float)) and math.isfinite(hours) and hours > 0):
        raise TimeAxisError(f"step_hours must be > 0 to give a frequency, got {hours!r}")
    step = pd.Timedelta(hours=float(hours))
    if step <= pd.Timedelta(0):
        raise TimeAxisError(f"step_hours {hours!r} is below one nanosecond")
    return check_freq(pd.tseries.frequencies.to_offset(step).freqstr)


def facts(kind: str) -> _front.Extra:
    """The catalogue's front-door facts of a batch kind (an empty Extra when it has none)."""
    k = catalog.KINDS[kind]
    return _front.EXTRA.get(k.function or k.name) or _front.Extra()


def natural_freq(kind: str, args: Mapping[str, Any]) -> str | None:
    """The frequency a domain kind samples at, given its front-door arguments; None for a kind without one."""
    f = facts(kind)
    if f.freq is not None:
        return check_freq(f.freq)
    if f.step_hours is not None:
        return freq_of_hours(args[f.step_hours])
    return None


def named_period(freq: str, name: str) -> int:
    """Elements per cycle of a named seasonality at ``freq``: "daily" at "h" is 24, "weekly" at "D" is 7,
    "yearly" at "MS" is 12. A seasonality that is no whole number (of at least 2) of elements at that
    frequency contradicts it: a TimeAxisError."""
    if name not in SEASONALITIES:
        raise TimeAxisError(f"unknown seasonality {name!r}; expected a number of elements or one of "
                            f"{', '.join(SEASONALITIES)}")
    pd = _pandas()
    off = pd.tseries.frequencies.to_offset(check_freq(freq))
    if isinstance(off, pd.offsets.Tick):
        if name not in _DURATIONS:
            raise TimeAxisError(f"a {name} seasonality has no fixed length in elements of {freq!r}")
        ratio = pd.Timedelta(_DURATIONS[name]) / pd.Timedelta(off)
    else:
        base = off.rule_code.split("-")[0].rstrip("SE") or off.rule_code
        base = {"BM": "M", "BQ": "Q", "BY": "Y", "CBM": "M", "A": "Y"}.get(base, base)
        table = _CALENDAR.get(base[-1] if base not in _CALENDAR else base, {})
        if name not in table:
            raise TimeAxisError(f"a {name} seasonality contradicts the frequency {freq!r}")
        ratio = table[name] / off.n
    if ratio != int(ratio) or ratio < 2:
        raise TimeAxisError(f"a {name} seasonality is {ratio:g} elements at {freq!r}, not a whole number "
                            "of at least 2: it contradicts the frequency")
    return int(ratio)


def resolve_period(value: Any, freq: str | None, where: str) -> Any:
    """A period parameter's value with named seasonalities replaced by element counts at ``freq``
    (lists element by element); numbers pass unchanged."""
    if isinstance(value, str):
        if freq is None:
            raise TimeAxisError(f"{where}: the seasonality {value!r} needs one frequency for the component "
                                "(set freq, or fix what gives it)")
        try:
            return named_period(freq, value)
        except TimeAxisError as exc:
            raise TimeAxisError(f"{where}: {exc}") from None
    if isinstance(value, (list, tuple)):
        return [resolve_period(v, freq, where) for v in value]
    return value


@functools.lru_cache(maxsize=64)
def _compiled(expr: str) -> tuple[Any, tuple[str, ...]]:
    tree = ast.parse(expr, mode="eval")
    names = tuple(dict.fromkeys(n.id for n in ast.walk(tree) if isinstance(n, ast.Name)))
    return compile(tree, f"<period of {expr}>", "eval"), names


def period_names(kind: str) -> tuple[str, ...]:
    """The front-door arguments the period of a kind reads."""
    expr = facts(kind).period
    return _compiled(expr)[1] if expr else ()


def period_of(kind: str, args: Mapping[str, Any]) -> int | None:
    """Main seasonal period in elements of a series of ``kind`` made with ``args`` (front-door arguments;
    the kind's defaults fill the rest), or None when it has none (or no whole one of at least 2)."""
    expr = facts(kind).period
    if expr is None:
        return None
    code, names = _compiled(expr)
    scope = {n: args[n] for n in names}
    try:
        v = eval(code, {"__builtins__": {}}, scope)  # noqa: S307 - the catalogue's own expressions
    except (ArithmeticError, IndexError, TypeError):
        return None
    if v is None:
        return None
    v = float(v)
    if not math.isfinite(v) or v != int(v) or v < 2:
        return None
    return int(v)


def first_stamp(start: Any, freq: str) -> Any:
    """The first time stamp of a series from ``start`` at ``freq`` (the first anchor on or after it)."""
    try:
        return _first_stamp(start, freq)
    except TypeError:  # a start that is no hashable key
        return _first_stamp.__wrapped__(start, freq)


@functools.lru_cache(maxsize=1024)
def _first_stamp(start: Any, freq: str) -> Any:
    # every chunk asks again for the few starts a recipe names
    pd = _pandas()
    return columnar._date_range(pd, start, freq, 1)[0]


@functools.lru_cache(maxsize=256)
def grid(low: Any, high: Any, freq: str) -> Any:
    """The stamps of ``freq`` from ``low`` to ``high`` (both included when on the grid)."""
    pd = _pandas()
    return pd.date_range(columnar._start_stamp(pd, low), columnar._start_stamp(pd, high), freq=freq)
