"""Write the reference pages docs/reference/<submodule>.md and
docs/reference/batch_kinds.md from velmora.catalog.

    python scripts/make_docs.py           # rewrite the pages
    python scripts/make_docs.py --check   # exit 1 if a page is out of date
"""

from __future__ import annotations

import argparse
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "scripts"))

from _outputs import write_or_check  # noqa: E402
from _source_tree import use_source_package  # noqa: E402

use_source_package()

from make_patterns import injection_rows  # noqa: E402
from velmora import catalog  # noqa: E402
REF = ROOT / "docs" / "reference"

INTRO = {
    "statistical": "Classical statistical generators: random walk, seasonal, SARIMA, ETS and INAR.",
    "stochastic": "Stochastic processes: diffusions, point processes, GARCH, cyclic, bounded and Lévy processes, "
                  "chaotic systems.",
    "volatility": "Stochastic volatility and regime switching.",
    "multivariate": "Multivariate and spectral generators; each returns one univariate series (the first "
                    "variable or observation).",
    "domain": "Application-domain simulators.",
    "distributions": "Element-wise distribution functions on float64 arrays (empty in, empty out).",
    "pattern_injection": "Damage a finished series in place and report the positions touched. The array must be "
                         "writeable, one-dimensional, float64 and contiguous; the function returns the same array "
                         "object and a dict with the index list.",
    "augmentation": "DTW distance, alignment, DBA barycentres and nearest neighbours; decomposition, features, "
                    "feature batches, block bootstrap and MAR scoring.",
    "batch": "Parallel generation of many series. The kinds and their flat parameter layouts are in "
             "[batch_kinds.md](batch_kinds.md).",
}

COMMON = """Conventions for every function: arguments may be given by position or by name; integer
arguments reject floats (`TypeError`), unsigned ones (seeds, counts) reject negatives (`OverflowError`),
float arguments accept ints, bool arguments accept only `True`/`False` (or NumPy bools), and array
arguments must be one-dimensional, contiguous NumPy arrays of the stated dtype. A conversion error names
the argument in its note ("while processing 'seed'"). Invalid noise parameters (for example Student's t
with `innov_param` <= 2) raise `velmora.InternalAbort`, which derives from `BaseException`.
The generators release the interpreter lock while they compute, so they can run in parallel threads.
"""


def _cell(text: str) -> str:
    return text.replace("|", "\\|").replace("\n", " ")


def _default(p: catalog.Param) -> str:
    return "required" if p.default is catalog.REQUIRED else f"`{p.default!r}`"


def function_page(sub: str) -> str:
    fns = catalog.functions_of(sub)
    out = [f"# `velmora.{sub}`", "", INTRO[sub], "", COMMON, "",
           "| function | what it makes |", "|---|---|"]
    out += [f"| [`{f.name}`](#{f.name}) | {_cell(f.summary)} |" for f in fns]
    for f in fns:
        sig = ", ".join(p.name if p.default is catalog.REQUIRED else f"{p.name}={p.default!r}" for p in f.params)
        note = [catalog.NOTES[f.qualname], ""] if f.qualname in catalog.NOTES else []
        out += ["", f"## `{f.name}`", "", f.summary, "", *note, f"`{f.name}({sig})` → {f.returns}", "",
                "| parameter | kind | default | example | meaning, units, range |", "|---|---|---|---|---|"]
        for p in f.params:
            out.append(f"| `{p.name}` | {p.kind} | {_default(p)} | `{_cell(p.example)}` | {_cell(p.doc)} |")
        out += ["", "Example:", "", "```python", "import numpy as np",
                f"from velmora import {f.submodule}", "", catalog.example_call(f), "```"]
        kinds = [k for k in catalog.KINDS.values() if k.function == f.qualname]
        if kinds:
            out += ["", f"Batch kind: code {kinds[0].code} (`{kinds[0].name}`), see "
                        f"[batch_kinds.md](batch_kinds.md#{kinds[0].code}-{kinds[0].name})."]
        if f.raises:
            out += ["", "`ValueError` messages: " + "; ".join(f'"{m}"' for m in f.raises) + "."]
    return "\n".join(out) + "\n"


def kinds_page() -> str:
    kinds = sorted(catalog.KINDS.values(), key=lambda k: k.code)
    out = ["# Batch kinds", "",
           "`batch.generate_batch(gen_type, scalar_params, array_params, lengths, gen_seeds, pi_seeds, "
           "pi_config_dict, n_workers=0)` makes many series of one kind. `gen_type` is the code below, "
           "`scalar_params` a float64 array in the order of the kind's scalar table, `array_params` a list of "
           "float64 arrays in the order of its array table. Integer positions marked *int* are truncated toward "
           "zero (NaN gives 0), *flag* positions are true when not 0.0, *count* positions are truncated and "
           "negative values give 0. Extra scalars and arrays are ignored.",
           "",
           "A series made here is bit-identical to the direct call with the same parameters, length and seed. "
           "The command line takes the same parameters by name: `velmora describe <kind>` prints this table and "
           "`velmora generate <kind> -p name=value ...` fills in the defaults shown here.",
           "",
           "Codes 17, 18, 23 and 26 are unassigned; `var_process`, `copula`, `daily_active_users` and "
           "`iot_sensor` have no batch kind.",
           "", "| code | name | direct function | scalars | arrays | min length |", "|---|---|---|---|---|---|"]
    for k in kinds:
        fn = f"`{k.function}`" if k.function else ("package only" if k.package_only else "batch only")
        out.append(f"| {k.code} | [`{k.name}`](#{k.code}-{k.name}) | {fn} | {len(k.scalars)} "
                   f"| {len(k.arrays)}{' (optional)' if k.optional_arrays else ''} | {max(k.min_length, 0) or 0} |")
    for k in kinds:
        out += ["", f"## {k.code} {k.name}", "", k.summary[0].upper() + k.summary[1:] + "."]
        if k.function:
            out += ["", f"Same series as `{k.function}`; `length` and `seed` come from `lengths[i]` and "
                        f"`gen_seeds[i]`."]
        if k.package_only:
            out += ["", "Package only: `velmora.batch.generate_batch` refuses this code as an unknown generator type "
                        "(its interface is fixed); `velmora.columnar.generate_batch` takes the same arguments and "
                        f"serves it, as do `sim.{k.name}` and recipes."]
        if k.notes:
            out += ["", k.notes]
        if k.min_length:
            out += ["", f"Every length must be at least {k.min_length}."]
        out += ["", "| position | scalar | read as | default | meaning |", "|---|---|---|---|---|"]
        for i, slot in enumerate(k.scalars):
            p = k.slot_param(slot)
            conv = {"int": "int", "flag": "flag", "size": "count"}.get(slot.conv, "float")
            out.append(f"| {i} | `{slot.name}` | {conv} | `{_cell(p.example)}` | {_cell(p.doc)} |")
        if k.arrays:
            out += ["", "| index | array | default | meaning |", "|---|---|---|---|"]
            for i, slot in enumerate(k.arrays):
                p = k.slot_param(slot)
                note = " (elements read as int)" if slot.conv == "int" else ""
                out.append(f"| {i} | `{slot.name}` | `{_cell(p.example)}` | {_cell(p.doc)}{note} |")
        flat = catalog.flatten(k, catalog.kind_example_params(k))
        arrays = "[" + ", ".join(f"np.array({a.tolist()})" for a in flat.arrays) + "]"
        module = "columnar" if k.package_only else "batch"
        pad = " " * (len(module) - len("batch"))
        out += ["", "```python", "import numpy as np", f"from velmora import {module}", "",
                f"scalars = np.array({flat.scalars.tolist()})",
                f"series = {module}.generate_batch({k.code}, scalars, {arrays}, np.full(4, 200, dtype=np.int32),",
                f"                              {pad}np.arange(4, dtype=np.uint64), np.zeros(12, dtype=np.uint64), {{}})",
                "```"]
    out += ["", "## Pattern injection settings (`pi_config_dict`)", "",
            "All keys are optional; here a key of the wrong type counts as absent and an unknown key is ignored, "
            "while `sim.panel(injections=...)` and `velmora generate --inject` check every key against the valid "
            "values below (`velmora.patterns.validate_injections`). Injection runs after generation in "
            "the order changepoints, anomalies, missing values, seeded by `pi_seeds[3i]`, `pi_seeds[3i+1]` and "
            "`pi_seeds[3i+2]` for series i, so switching one injection on or off never changes the others.",
            "", "| key | type | default | valid values | meaning |", "|---|---|---|---|---|"]
    out += injection_rows()
    out += ["", "Each result is a dict with \"values\" (float64), \"cp_indices\", \"anom_indices\" and "
                "\"miss_indices\" (int64)."]
    return "\n".join(out) + "\n"


def pages() -> dict[pathlib.Path, str]:
    out = {REF / f"{sub}.md": function_page(sub) for sub in catalog.SUBMODULES}
    out[REF / "batch_kinds.md"] = kinds_page()
    return out


def main(argv: list[str] | None = None) -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--check", action="store_true", help="only report pages that differ")
    args = ap.parse_args(argv)
    return write_or_check(pages(), ROOT, args.check, "make_docs.py")


if __name__ == "__main__":
    sys.exit(main())
