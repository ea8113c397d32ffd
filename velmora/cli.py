"""The ``velmora`` command: generate seeded corpora, list and describe the
batch kinds, and draw the demo gallery.

    velmora kinds
    velmora describe seasonal
    velmora generate seasonal -n 1000 --length 256 --seed 42 -p seasonality_period=12 \\
        --inject anomaly_fraction=0.01 --inject anomaly_types=spike,dip \\
        --inject spike_magnitude=5 --inject dip_magnitude=-5 -o corpus.parquet
    velmora generate --config run.toml -o corpus.npz
"""

from __future__ import annotations

import argparse
import errno
import inspect
import json
import math
import os
import signal
import sys
import threading
from collections.abc import Iterator, Sequence
from contextlib import contextmanager
from typing import Any

import numpy as np

from velmora import _front, catalog, constraints, corpus, patterns

INT32_MIN, INT32_MAX = -(2**31), 2**31 - 1
UINT64_MAX = 2**64 - 1


class CliError(Exception):
    """A problem with the command's input, reported as one line."""


CONFIG_KEYS = ("kind", "n_series", "length", "lengths", "seed", "params", "scalars", "arrays", "inject")


# ------------------------------------------------------------------ conversions

def _as_bool(name: str, v: Any) -> bool:
    if isinstance(v, bool):
        return v
    if isinstance(v, str) and v.strip().lower() in ("true", "yes", "on", "1"):
        return True
    if isinstance(v, str) and v.strip().lower() in ("false", "no", "off", "0"):
        return False
    if isinstance(v, int) and v in (0, 1):
        return bool(v)
    raise CliError(f"{name} expects true or false, got {v!r}")


def _as_int(name: str, v: Any, lo: int = INT32_MIN, hi: int = INT32_MAX) -> int:
    if isinstance(v, bool):
        raise CliError(f"{name} expects an integer, got {v!r}")
    if isinstance(v, float) and v.is_integer():
        v = int(v)
    if isinstance(v, str):
        try:
            v = int(v.strip(), 0)
        except ValueError:
            raise CliError(f"{name} expects an integer, got {v!r}") from None
    if not isinstance(v, int):
        raise CliError(f"{name} expects an integer, got {v!r}")
    if not lo <= v <= hi:
        raise CliError(f"{name} must be in [{lo}, {hi}], got {v}")
    return v


def _as_float(name: str, v: Any) -> float:
    if isinstance(v, bool):
        raise CliError(f"{name} expects a number, got {v!r}")
    try:
        return float(v.strip() if isinstance(v, str) else v)
    except (TypeError, ValueError):
        raise CliError(f"{name} expects a number, got {v!r}") from None


def _as_list(name: str, v: Any) -> list[Any]:
    if isinstance(v, str):
        text = v.strip()
        if text in ("", "[]"):
            return []
        if text.startswith("["):
            try:
                v = json.loads(text)
            except json.JSONDecodeError:
                raise CliError(f"{name} expects a list such as 1,2,3 or [1, 2, 3], got {text!r}") from None
        else:
            return [part.strip() for part in text.split(",")]
    if not isinstance(v, (list, tuple)):
        raise CliError(f"{name} expects a list, got {v!r}")
    return list(v)


def _as_floats(name: str, v: Any) -> list[float]:
    return [_as_float(f"{name}[{i}]", x) for i, x in enumerate(_as_list(name, v))]


def _finite(name: str, x: float) -> float:
    # Every float parameter of a generator is declared finite (velmora.constraints gives each one
    # Finite): NaN or infinity in would give NaN out.
    if not math.isfinite(x):
        raise CliError(constraints.message(name, "finite", x))
    return x


def _code(name: str, v: Any, choices: dict[str, int], native_ok: bool) -> int:
    """A named choice, or (under the native slot name) its integer code."""
    if isinstance(v, str) and v.strip() in choices:
        return choices[v.strip()]
    if native_ok:
        try:
            return _as_int(name, v)
        except CliError:
            pass
    raise CliError(f"{name} must be one of {', '.join(choices)}, got {v!r}")


def _scalar(name: str, slot: catalog.Slot, value: Any) -> Any:
    if slot.conv == "flag":
        return _as_bool(name, value)
    if slot.conv == "int":
        return _as_int(name, value)
    if slot.conv == "size":
        return _as_int(name, value, 0, UINT64_MAX)
    return _finite(name, _as_float(name, value))


def convert_param(kind: catalog.Kind, slot: catalog.Slot, value: Any, is_array: bool) -> Any:
    """A value given under a native slot name, as that slot reads it (named choices accepted)."""
    name = f"parameter {slot.name}"
    arg = _front.arg(_front_key(kind), slot.name)
    if arg.choices is not None and (arg.name or slot.name) == slot.name:
        if is_array:
            return [float(_code(f"{name}[{i}]", x, arg.choices, True)) for i, x in enumerate(_as_list(name, value))]
        return _code(name, value, arg.choices, True)
    if is_array and (arg.name or slot.name) == slot.name and (arg.optional or arg.parse) and _none(value):
        return []
    if is_array and arg.parse is not None and isinstance(value, str):  # a kernel expression
        from velmora import kernels

        try:
            return getattr(kernels, arg.parse)(name, value).tolist()
        except (TypeError, ValueError) as exc:
            raise CliError(str(exc)) from None
    if is_array:
        vals = [_finite(f"{name}[{i}]", x) for i, x in enumerate(_as_floats(name, value))]
        if slot.conv == "int":
            for i, x in enumerate(vals):
                if not x.is_integer():
                    raise CliError(f"{name}[{i}] expects an integer, got {x!r}")
        return vals
    return _scalar(name, slot, value)


# ------------------------------------------------------- front-door vocabulary

def _front_key(kind: catalog.Kind) -> str:
    return kind.function or kind.name


def _builder(kind: catalog.Kind) -> tuple[Any, Any]:
    """velmora.sim's function of the kind and its argument builder (front-door names -> native slots)."""
    from velmora import _simkit, sim  # noqa: F401 - importing sim registers its builders

    name = catalog.FUNCTIONS[kind.function].name if kind.function else kind.name
    return _simkit._BUILDERS[name]


def front_params(kind: catalog.Kind) -> dict[str, tuple[catalog.Slot, bool, _front.Arg]]:
    """The kind's parameters under velmora.sim's names, in its order: slot, is-array, front-door facts."""
    key = _front_key(kind)
    by_front = {}
    for slot, is_array in [(s, False) for s in kind.scalars] + [(s, True) for s in kind.arrays]:
        arg = _front.arg(key, slot.name)
        if not arg.derive:
            by_front[arg.name or slot.name] = (slot, is_array, arg)
    fn, _ = _builder(kind)
    order = [n for n in inspect.signature(fn).parameters if n in by_front]
    return {n: by_front[n] for n in order}


def _none(v: Any) -> bool:
    return v is None or (isinstance(v, str) and v.strip().lower() in ("none", "null"))


def _nested_floats(name: str, v: Any) -> list[Any]:
    items = _as_list(name, v)
    if any(isinstance(x, (list, tuple)) for x in items):
        return [_nested_floats(f"{name}[{i}]", x) for i, x in enumerate(items)]
    return [_finite(f"{name}[{i}]", x) for i, x in enumerate(_as_floats(name, items))]


def convert_front(kind: catalog.Kind, front: str, value: Any) -> Any:
    """A value given under a front-door name, as velmora.sim takes it."""
    slot, is_array, arg = front_params(kind)[front]
    name = f"parameter {front}"
    native_ok = front == slot.name
    if arg.choices is not None:
        names = {code: n for n, code in arg.choices.items()}
        if arg.pool:
            return [names[_code(f"{name}[{i}]", x, arg.choices, native_ok)]
                    for i, x in enumerate(_as_list(name, value))]
        if arg.none_code is not None and _none(value):
            return None
        return names[_code(name, value, arg.choices, native_ok)]
    fn, _ = _builder(kind)
    if (arg.none_code is not None or arg.optional or inspect.signature(fn).parameters[front].default is None) \
            and _none(value):
        return None
    if arg.ragged:
        return [_nested_floats(f"{name}[{i}]", x) for i, x in enumerate(_as_list(name, value))]
    if is_array:
        vals = _nested_floats(name, value)
        return [int(x) for x in vals] if slot.conv == "int" and all(float(x).is_integer() for x in vals) else vals
    return _scalar(name, slot, value)


def _check_declared(kind: catalog.Kind, values: dict[str, Any], given: Sequence[str]) -> None:
    """The declared rules of the slots given that velmora.sim takes under the same name, and every declared
    bound on the work of one call (so a typo such as seasonal_count_max=2147483647, or a dt that lets
    lambda_jump ask for 10**18 jumps per step, is refused before it starts minutes of work)."""
    fn, _ = _builder(kind)
    args = {f: values[s.name] for f, (s, _, _) in front_params(kind).items() if s.name in values}
    for name, value in args.items():
        for rule in constraints.constraints_of(fn.__name__, name):
            if constraints.is_limit(rule) or (
                    name in given and not isinstance(rule, constraints.OneOf | constraints.SizeMatches)):
                try:
                    rule.check(value, f"parameter {name}", args)
                except (TypeError, ValueError) as exc:
                    raise CliError(str(exc)) from None


def _front_values(kind: catalog.Kind, given: dict[str, Any]) -> dict[str, Any]:
    """Native values of sim.<kind>(**given) with its defaults for the rest."""
    fn, build = _builder(kind)
    args = {n: p.default for n, p in inspect.signature(fn).parameters.items() if n not in ("length", "seed")}
    args.update({n: convert_front(kind, n, v) for n, v in given.items()})
    try:
        return dict(build(**args))
    except (TypeError, ValueError) as exc:
        raise CliError(f"{kind.name}: {exc}") from None


def convert_injection(key: str, value: Any) -> Any:
    """Text (or a config file's value) of one setting into its Python type; the ranges are checked later."""
    setting = patterns.SETTINGS_BY_NAME.get(key)
    if setting is None:
        raise CliError(f"unknown injection setting {key!r}; known: {', '.join(patterns.SETTINGS_BY_NAME)}")
    name = f"injection {key}"
    if setting.type == "bool":
        return _as_bool(name, value)
    if setting.type == "int":
        return _as_int(name, value)
    if setting.type == "float":
        return _as_float(name, value)
    if setting.type == "floats":
        return _as_floats(name, value)
    if setting.type == "strs":
        return [str(x) for x in _as_list(name, value)]
    return str(value)


def build_pi_config(settings: dict[str, Any]) -> dict[str, Any]:
    """Typed pi-config; setting any key of a group switches the group on unless its switch is given."""
    cfg = patterns.switch_groups({key: convert_injection(key, value) for key, value in settings.items()})
    try:
        return patterns.validate_injections(cfg)
    except (TypeError, ValueError) as exc:
        raise CliError(str(exc)) from None


def parse_assignments(items: Sequence[str], what: str) -> dict[str, str]:
    out: dict[str, str] = {}
    for item in items:
        name, sep, value = item.partition("=")
        if not sep or not name.strip():
            raise CliError(f"{what} must look like name=value, got {item!r}")
        out[name.strip()] = value
    return out


def load_config(path: str) -> dict[str, Any]:
    import tomllib

    if not path.lower().endswith((".json", ".toml")):
        raise CliError(f"config must be a .json or .toml file, got {path!r}")
    try:
        with open(path, "rb") as fh:
            raw = fh.read()
    except OSError as exc:
        raise CliError(f"cannot read config {path}: {exc.strerror}") from None
    try:
        if path.lower().endswith(".toml"):
            data = tomllib.loads(raw.decode("utf-8"))
        else:
            data = json.loads(raw)
    except (tomllib.TOMLDecodeError, json.JSONDecodeError, UnicodeDecodeError) as exc:
        raise CliError(f"cannot parse config {path}: {exc}") from None
    if not isinstance(data, dict):
        raise CliError(f"config {path} must hold a table/object at the top level")
    unknown = sorted(set(data) - set(CONFIG_KEYS))
    if unknown:
        raise CliError(f"unknown key {unknown[0]!r} in config {path}; known: {', '.join(CONFIG_KEYS)}")
    for key in ("params", "inject"):
        if key in data and not isinstance(data[key], dict):
            raise CliError(f"{key} in config {path} must be a table/object")
    return data


def find_kind(name: Any) -> catalog.Kind:
    if isinstance(name, int) or (isinstance(name, str) and name.strip().lstrip("-").isdigit()):
        code = int(name)
        if code in catalog.KINDS_BY_CODE:
            return catalog.KINDS_BY_CODE[code]
    elif isinstance(name, str) and name in catalog.KINDS:
        return catalog.KINDS[name]
    raise CliError(f"unknown kind {name!r}; run 'velmora kinds' for the list")


def resolve_params(kind: catalog.Kind, named: dict[str, Any], scalars: Any, arrays: Any) -> catalog.FlatParams:
    """Named parameters over the kind's defaults, or a raw flat layout.

    Names are velmora.sim's (``noise=t``, ``arch=0.1``) or the native slot names
    (``innov_dist=1``, ``alpha_arr=0.1``). With only native names the defaults are
    the kind's table, as always; a front-door name builds the values the way
    ``sim.<kind>`` does (derived orders follow their arrays) and native names
    then override single slots.
    """
    slots = {s.name: (s, False) for s in kind.scalars} | {s.name: (s, True) for s in kind.arrays}
    fronts = front_params(kind)
    unknown = [n for n in named if n not in slots and n not in fronts]
    if unknown:
        extra = [n for n in slots if n not in fronts]
        also = f" (native slots: {', '.join(extra)})" if extra else ""
        raise CliError(f"{kind.name} has no parameter {unknown[0]!r}; it takes: {', '.join(fronts)}{also}")
    if scalars is not None and any(n in slots and not slots[n][1] or n in fronts and not fronts[n][1]
                                   for n in named):
        raise CliError("give the scalars either by name (-p) or as a flat list (--scalars), not both")
    if arrays is not None and any(n in slots and slots[n][1] or n in fronts and fronts[n][1] for n in named):
        raise CliError("give the arrays either by name (-p) or as flat lists (--array), not both")
    if any(n not in slots for n in named):
        values = _front_values(kind, {n: v for n, v in named.items() if n in fronts})
        named = {n: v for n, v in named.items() if n not in fronts}
    else:
        values = catalog.kind_example_params(kind)
    for name, value in named.items():
        slot, is_array = slots[name]
        values[name] = convert_param(kind, slot, value, is_array)
    _check_declared(kind, values, [n for n in named if n in fronts])
    flat = catalog.flatten(kind, values)
    if scalars is not None:
        raw = [_finite(f"scalars[{i}]", x) for i, x in enumerate(_as_floats("scalars", scalars))]
        if len(raw) < len(kind.scalars):
            raise CliError(f"{kind.name} needs {len(kind.scalars)} scalars "
                           f"({', '.join(s.name for s in kind.scalars)}), got {len(raw)}")
        flat.scalars = np.asarray(raw, dtype=float)
    if arrays is not None:
        raw_arrays = [[_finite(f"arrays[{i}][{j}]", x) for j, x in enumerate(_as_floats(f"arrays[{i}]", a))]
                      for i, a in enumerate(_as_list("arrays", arrays))]
        need = 0 if kind.optional_arrays else len(kind.arrays)
        if len(raw_arrays) < need:
            raise CliError(f"{kind.name} needs {need} arrays ({', '.join(s.name for s in kind.arrays)}), "
                           f"got {len(raw_arrays)}")
        flat.arrays = [np.asarray(a, dtype=float) for a in raw_arrays]
    return flat


def parse_length(text: Any) -> tuple[int, int | None]:
    """'256' -> (256, None); '64:512' -> (64, 512)."""
    if isinstance(text, int) and not isinstance(text, bool):
        lo, hi = text, None
    elif isinstance(text, str) and ":" in text:
        a, _, b = text.partition(":")
        lo, hi = _as_int("length", a), _as_int("length", b)
    elif isinstance(text, (list, tuple)) and len(text) == 2:
        lo, hi = _as_int("length", text[0]), _as_int("length", text[1])
    else:
        lo, hi = _as_int("length", text), None
    if lo < 1:
        raise CliError(f"length must be >= 1, got {lo}")
    if hi is not None and hi < lo:
        raise CliError(f"length range {lo}:{hi} is empty")
    return lo, hi


def build_spec(args: argparse.Namespace) -> tuple[corpus.CorpusSpec, catalog.Kind]:
    config = load_config(args.config) if args.config else {}
    kind_name = args.kind if args.kind is not None else config.get("kind")
    if kind_name is None:
        raise CliError("no kind given: name one (velmora kinds lists them) or set kind in --config")
    kind = find_kind(kind_name)

    named: dict[str, Any] = dict(config.get("params", {}))
    named.update(parse_assignments(args.param, "-p/--param"))
    scalars = args.scalars if args.scalars is not None else config.get("scalars")
    arrays = args.array if args.array else config.get("arrays")
    flat = resolve_params(kind, named, scalars, arrays)

    inject: dict[str, Any] = dict(config.get("inject", {}))
    inject.update(parse_assignments(args.inject, "--inject"))
    pi_config = build_pi_config(inject)

    seed_value = args.seed if args.seed is not None else config.get("seed", 0)
    seed = _as_int("seed", seed_value, 0, UINT64_MAX)

    lengths_value = args.lengths if args.lengths is not None else config.get("lengths")
    lengths = None
    if lengths_value is not None:
        lengths = tuple(_as_int("lengths", x) for x in _as_list("lengths", lengths_value))
        if not lengths:
            raise CliError("lengths must not be empty")
        if min(lengths) < 1:
            raise CliError(f"every length must be >= 1, got {min(lengths)}")
    n_value = args.n_series if args.n_series is not None else config.get("n_series")
    if n_value is None:
        n_value = len(lengths) if lengths is not None else 1
    n_series = _as_int("n_series", n_value, 1, 2**62)
    if lengths is not None and len(lengths) != n_series:
        raise CliError(f"{len(lengths)} lengths given for {n_series} series")
    length_value = args.length if args.length is not None else config.get("length", 256)
    length, length_max = parse_length(length_value)

    spec = corpus.CorpusSpec(
        kind=kind.name,
        scalars=tuple(float(x) for x in flat.scalars),
        arrays=tuple(tuple(float(x) for x in a) for a in flat.arrays),
        n_series=n_series,
        seed=seed,
        length=length,
        length_max=length_max,
        lengths=lengths,
        pi_config=pi_config,
    )
    return spec, kind


def _progress_bar(mode: str, total: int):
    if mode == "off" or (mode == "auto" and not sys.stderr.isatty()):
        return None
    try:
        from tqdm import tqdm
    except ImportError:
        if mode == "on":
            raise CliError("the progress bar needs tqdm: pip install 'velmora[cli]'") from None
        return None
    return tqdm(total=total, unit="series", dynamic_ncols=True, file=sys.stderr)


def _write_error(out: str, exc: OSError) -> OSError:
    # Names the output, not the hidden temporary file beside it.
    return OSError(exc.errno, f"cannot write {out}: {exc.strerror or exc}")


# Bytes of memory per point of the longest series while it is generated and encoded (the values, the
# table's copy and the encoder's buffers).
_BYTES_PER_POINT = 24


def _available_memory() -> int | None:
    try:
        with open("/proc/meminfo", encoding="ascii") as fh:
            for line in fh:
                if line.startswith("MemAvailable:"):
                    return int(line.split()[1]) * 1024
    except (OSError, ValueError, IndexError):
        pass
    try:
        return os.sysconf("SC_AVPHYS_PAGES") * os.sysconf("SC_PAGE_SIZE")
    except (ValueError, OSError, AttributeError):
        return None


def _check_memory(longest: int) -> None:
    """A series is made and written whole: one that cannot fit is refused here, since on Linux the
    allocation itself succeeds and the kernel kills the process later, leaving no message."""
    need = longest * _BYTES_PER_POINT
    have = _available_memory()
    if have is not None and need > have:
        raise MemoryError(f"a series of {longest} points needs about {need / 2**30:.1f} GiB, "
                          f"{have / 2**30:.1f} GiB are available")


def cmd_generate(args: argparse.Namespace) -> int:
    if args.recipe is not None:
        from velmora import _recipe_io

        return _recipe_io.run_cli(args, CliError)  # it checks the memory of the longest series itself
    spec, kind = build_spec(args)
    _check_memory(max(spec.lengths) if spec.lengths else (spec.length_max or spec.length))
    out = args.output
    if os.path.isdir(out):
        raise _write_error(out, IsADirectoryError(errno.EISDIR, os.strerror(errno.EISDIR)))
    if not out.lower().endswith((".parquet", ".npz")):
        raise CliError(f"output must end in .parquet or .npz, got {out!r}")
    if out.lower().endswith(".parquet"):
        try:
            corpus.require_pyarrow()
        except RuntimeError as exc:
            raise CliError(str(exc)) from None
    if os.path.exists(out) and not args.force:
        raise CliError(f"{out} exists; pass --force to replace it")
    if not os.path.isdir(os.path.dirname(os.path.abspath(out))):
        raise CliError(f"directory of {out} does not exist")
    start = 0 if args.start is None else _as_int("start", args.start, 0, spec.n_series)
    stop = spec.n_series if args.stop is None else _as_int("stop", args.stop, 0, spec.n_series)
    if start > stop:
        raise CliError(f"start {start} is after stop {stop}")
    workers = _as_int("workers", args.workers, 0, 4096)
    parquet: dict[str, Any] = {}
    for name in ("codec", "float_encoding"):
        value = getattr(args, name)
        if value is not None:
            if not out.lower().endswith(".parquet"):
                raise CliError(f"--{name.replace('_', '-')} applies to Parquet output only")
            parquet[name] = value
    chunk_points = corpus.POINTS_PER_CHUNK
    if args.row_group_points is not None:
        chunk_points = _as_int("row_group_points", args.row_group_points, 1, 2**62)
    bar = _progress_bar(args.progress, stop - start)
    try:
        chunks = corpus.generate(spec, start, stop, n_workers=workers, chunk_points=chunk_points,
                                 on_progress=bar.update if bar is not None else None)
        rows = corpus.write(out, spec, chunks, **parquet)
    except OSError as exc:
        if isinstance(exc, BrokenPipeError):
            raise
        raise _write_error(out, exc) from None
    finally:
        if bar is not None:
            bar.close()
    print(f"wrote {rows} {kind.name} series to {out}", file=sys.stderr)
    return 0


def cmd_kinds(args: argparse.Namespace) -> int:
    print(f"{'code':>4}  {'name':<26} {'scalars':>7} {'arrays':>6}  description")
    for kind in sorted(catalog.KINDS.values(), key=lambda k: k.code):
        print(f"{kind.code:>4}  {kind.name:<26} {len(kind.scalars):>7} {len(kind.arrays):>6}  {kind.summary}")
    return 0


def _shown(value: Any) -> str:
    if isinstance(value, str):
        return value
    if isinstance(value, tuple):
        return ",".join(_shown(v) for v in value) if value else "[]"
    return "none" if value is None else str(value)


def cmd_describe(args: argparse.Namespace) -> int:
    from velmora import card

    is_kind = args.kind in catalog.KINDS or args.kind.strip().lstrip("-").isdigit()
    if not is_kind and card.looks_like_path(args.kind):
        return card.run_cli(args, CliError)
    if args.write or args.sample is not None or args.seed is not None or args.period is not None:
        raise CliError("--write, --sample, --seed and --period apply to a corpus path, not to a kind")
    kind = find_kind(args.kind)
    print(f"{kind.name} (code {kind.code}): {kind.summary}")
    if kind.function:
        print(f"same series as velmora.{kind.function}(...) with the series' length and seed")
    if kind.notes:
        print(kind.notes)
    fn, _ = _builder(kind)
    defaults = inspect.signature(fn).parameters
    print(f"\nparameters (-p name=value, as velmora.sim.{fn.__name__} takes them; lists as v0,v1,...):")
    for name, (slot, _, arg) in front_params(kind).items():
        choices = f" one of {', '.join(arg.choices)}{' (a list)' if arg.pool else ''};" if arg.choices else ""
        doc = arg.doc or kind.slot_param(slot).doc
        print(f"  {name:<26} default {_shown(defaults[name].default):<10}{choices} {doc}")
    print("\nnative slots (also accepted by -p; --scalars v0,v1,... fills them in order):")
    for k, slot in enumerate(kind.scalars):
        p = kind.slot_param(slot)
        conv = f" [{slot.conv}]" if slot.conv else ""
        print(f"  {k:>2} {slot.name:<26} default {p.example:<10}{conv}  {p.doc}")
    if kind.arrays:
        print("\nnative arrays (-p name=v0,v1,... or repeated --array v0,v1,...):")
        for k, slot in enumerate(kind.arrays):
            p = kind.slot_param(slot)
            print(f"  {k:>2} {slot.name:<26} default {p.example}  {p.doc}")
    if kind.min_length:
        print(f"\nlength must be >= {kind.min_length}")
    return 0


def cmd_demo(args: argparse.Namespace) -> int:
    from velmora import demo

    return demo.run(seed=args.seed, length=args.length, out_dir=args.out, gallery=not args.no_gallery)


def make_parser(prog: str = "velmora") -> argparse.ArgumentParser:
    parser = _Parser(prog=prog, description="Seeded synthetic time series from the command line.")
    sub = parser.add_subparsers(dest="command", required=True)

    g = sub.add_parser("generate", help="generate a corpus into a Parquet or .npz file",
                       description="Generate n_series series of one batch kind. Series i uses generator seed "
                                   "seed + i; the same arguments always give the same file contents.")
    g.add_argument("kind", nargs="?", help="batch kind name or code (see 'velmora kinds')")
    g.add_argument("-o", "--output", required=True, help="output file ending in .parquet or .npz")
    g.add_argument("-c", "--config", help="JSON or TOML file with kind, n_series, length(s), seed, params, "
                                          "scalars, arrays and inject; command-line options override it")
    g.add_argument("--recipe", help="recipe TOML file (or a recipe corpus .parquet, to make it again): a mix of "
                                    "kinds with drawn parameters; -o may then be a directory (ending in /)")
    g.add_argument("-n", "--n-series", type=str, help="number of series (default 1, or the number of --lengths)")
    g.add_argument("--length", help="points per series, or MIN:MAX for lengths drawn per series (default 256)")
    g.add_argument("--lengths", help="comma-separated length of every series")
    g.add_argument("--seed", type=str, help="base seed, 0 … 2**64-1 (default 0)")
    g.add_argument("-p", "--param", action="append", default=[], metavar="NAME=VALUE",
                   help="named parameter (see 'velmora describe KIND'); arrays as v0,v1,...")
    g.add_argument("--scalars", help="the whole flat scalar list, comma-separated")
    g.add_argument("--array", action="append", metavar="V0,V1,...", help="one array parameter, in order (repeat)")
    g.add_argument("-i", "--inject", action="append", default=[], metavar="KEY=VALUE",
                   help="injection setting, e.g. anomaly_fraction=0.01 (a group switches on when one of its keys is set)")
    g.add_argument("--start", help="first series index to generate (for sharding; default 0)")
    g.add_argument("--stop", help="one past the last series index (default n_series)")
    g.add_argument("-w", "--workers", default="0", help="worker threads, 0 for one per processor")
    g.add_argument("--codec", choices=corpus.CODECS,
                   help=f"Parquet compression (default {corpus.DEFAULT_CODEC})")
    g.add_argument("--float-encoding", choices=corpus.FLOAT_ENCODINGS,
                   help=f"Parquet encoding of the values (default {corpus.DEFAULT_FLOAT_ENCODING})")
    g.add_argument("--row-group-points", help=f"points per Parquet row group; bounds the memory of a run "
                                              f"(default {corpus.POINTS_PER_CHUNK})")
    g.add_argument("--force", action="store_true", help="replace an existing output file")
    prog_group = g.add_mutually_exclusive_group()
    prog_group.add_argument("--progress", dest="progress", action="store_const", const="on", default="auto",
                            help="always show the progress bar")
    prog_group.add_argument("--no-progress", dest="progress", action="store_const", const="off",
                            help="never show the progress bar")
    g.set_defaults(func=cmd_generate)

    k = sub.add_parser("kinds", help="list the batch kinds and their codes")
    k.set_defaults(func=cmd_kinds)

    d = sub.add_parser("describe", help="show a kind's parameters, or the data card of a corpus",
                       description="With a kind name or code: its parameters, defaults and layout. With a corpus "
                                   "(a .parquet or .npz file or a dataset directory): its data card.")
    d.add_argument("kind", metavar="KIND_OR_CORPUS")
    d.add_argument("--write", "--card", action="store_true",
                   help="write the card beside the corpus (CORPUS.card.md and CORPUS.card.png) instead of printing it")
    d.add_argument("--sample", help="series in the feature-space sample of the card (default 1000)")
    d.add_argument("--seed", help="seed of the card's sample (default 0)")
    d.add_argument("--period", help="one seasonal period for every series in the card's features "
                                    "(default: each series' own)")
    d.set_defaults(func=cmd_describe)

    demo = sub.add_parser("demo", help="print a summary table and draw the gallery")
    demo.add_argument("--seed", type=int, default=42, help="base seed (default 42)")
    demo.add_argument("--length", type=int, default=1000, help="points per summary series (default 1000)")
    demo.add_argument("--out", default="gallery", help="gallery directory (default ./gallery)")
    demo.add_argument("--no-gallery", action="store_true", help="only print the summary table")
    demo.set_defaults(func=cmd_demo)
    return parser


class Terminated(KeyboardInterrupt):
    """SIGTERM or SIGHUP, raised like Ctrl-C so that a run unwinds and removes its temporary file."""

    def __init__(self, signum: int) -> None:
        super().__init__(signal.Signals(signum).name)
        self.signum = signum


class _Parser(argparse.ArgumentParser):
    """Usage errors as one line (the usage block stays with --help)."""

    def error(self, message: str) -> Any:
        self.exit(2, f"{self.prog}: error: {message} (see {self.prog} --help)\n")


@contextmanager
def _termination_as_interrupt() -> Iterator[None]:
    """SIGTERM and SIGHUP raise :class:`Terminated` for the duration (main thread only;
    a signal the caller ignores, e.g. under nohup, stays ignored)."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return

    def handler(signum: int, frame: Any) -> None:
        # Later signals are ignored so that they cannot cut the clean-up short.
        for sig in previous:
            signal.signal(sig, signal.SIG_IGN)
        raise Terminated(signum)

    previous: dict[int, Any] = {}
    for sig in (signal.SIGTERM, signal.SIGHUP):
        if signal.getsignal(sig) == signal.SIG_DFL:
            previous[sig] = signal.signal(sig, handler)
    try:
        yield
    finally:
        for sig, old in previous.items():
            signal.signal(sig, old)


def _kept_parts(directory: str, start: int, stop: int, finished: list[tuple[str, int, int]]) -> str:
    """What a stopped dataset run left: the finished parts and the ids still to make."""
    done = sorted((a, b) for _, a, b in finished)
    todo, at = [], start
    for a, b in done + [(stop, stop)]:
        if a > at:
            todo.append((at, a))
        at = max(at, b)
    if not done:
        return f"no part finished; nothing kept in {directory}"
    held = ", ".join(f"{a} to {b - 1}" for a, b in _merged(done))
    rest = "; ".join(f"--start {a} --stop {b}" for a, b in todo)
    return (f"kept {len(done)} finished part{'s' if len(done) > 1 else ''} in {directory} holding series {held}; "
            f"unfinished parts removed" + (f"; make the rest with {rest}" if rest else ""))


def _merged(ranges: list[tuple[int, int]]) -> list[tuple[int, int]]:
    out: list[tuple[int, int]] = []
    for a, b in ranges:
        if out and out[-1][1] == a:
            out[-1] = (out[-1][0], b)
        else:
            out.append((a, b))
    return out


def _os_error_text(exc: OSError) -> str:
    what = exc.strerror or str(exc) or type(exc).__name__
    return f"{exc.filename}: {what}" if exc.filename else what


def main(argv: Sequence[str] | None = None, prog: str = "velmora") -> int:
    parser = make_parser(prog)
    args = parser.parse_args(argv)
    try:
        with _termination_as_interrupt():
            return args.func(args)
    except CliError as exc:
        print(f"{prog}: error: {exc}", file=sys.stderr)
        return 2
    except ValueError as exc:  # rejected by the generator or the batch engine
        print(f"{prog}: error: {exc}", file=sys.stderr)
        return 1
    except MemoryError as exc:
        detail = f" ({exc})" if str(exc) else ""
        print(f"{prog}: error: out of memory{detail}; lower the series length or --row-group-points",
              file=sys.stderr)
        return 1
    except BrokenPipeError:  # e.g. piped into head
        sys.stderr = open(os.devnull, "w")
        sys.stdout = open(os.devnull, "w")
        return 0
    except OSError as exc:  # unwritable or full disk, a directory as output, ...
        print(f"{prog}: error: {_os_error_text(exc)}", file=sys.stderr)
        return 1
    except KeyboardInterrupt as exc:
        what = f"terminated ({exc})" if isinstance(exc, Terminated) else "interrupted"
        dataset = getattr(exc, "dataset", None)
        print(f"{prog}: {what}, " + (_kept_parts(*dataset) if dataset else "no output written"), file=sys.stderr)
        code = 128 + exc.signum if isinstance(exc, Terminated) else 130
        if argv is None:  # the program itself: stop now, without the interpreter's slow teardown
            sys.stdout.flush()
            sys.stderr.flush()
            os._exit(code)
        return code
    except BaseException as exc:
        from velmora import InternalAbort

        if isinstance(exc, InternalAbort):
            print(f"{prog}: error: invalid parameters: {exc}", file=sys.stderr)
            return 1
        raise


if __name__ == "__main__":
    sys.exit(main())

