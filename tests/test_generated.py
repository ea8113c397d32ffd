"""The native function tables, the batch-kind table and the type stubs are
generated from velmora.catalog and must be regenerated when it changes; the
secondary extension modules take their rows from it too. The injection key
table, the injection params structs and the named codes are generated from
velmora.patterns. Every generated file carries a stamp with checksums of its
text and of its inputs, checked here without running the scripts."""

import pathlib
import re
import shutil
import subprocess
import sys

import pytest

from velmora import catalog

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "scripts" / "make_bindings.py"
source_checkout = pytest.mark.skipif(not SCRIPT.exists(), reason="run from a source checkout")

if SCRIPT.exists():
    sys.path.insert(0, str(ROOT / "scripts"))
    import _outputs

    GENERATED = [p.relative_to(ROOT) for p in _outputs.generated_files()]
else:
    GENERATED = []


@source_checkout
@pytest.mark.parametrize("script", ["make_bindings.py", "make_patterns.py"])
def test_generated_files_are_up_to_date(script):
    done = subprocess.run([sys.executable, str(ROOT / "scripts" / script), "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


@source_checkout
@pytest.mark.parametrize("module", catalog.SECONDARY_MODULES)
def test_secondary_module_has_only_generated_rows(module):
    stem = module.lstrip("_")
    source = (ROOT / "src" / "modules" / f"{stem}.cpp").read_text()
    assert f'#include "modules/generated/{stem}_rows.inc"' in source
    # A row written by hand beside the generated ones would escape the check above.
    assert not re.search(r"\bVELMORA_FN\s*\(", source)


@source_checkout
def test_every_generated_file_is_stamped_and_current():
    assert len(GENERATED) > 60
    problems = [p for rel in GENERATED for p in _outputs.verify(ROOT / rel)]
    assert not problems, "\n".join(problems)


def _append(path, text):
    path.write_text(path.read_text(encoding="utf-8") + text, encoding="utf-8")


def _replace(path, old, new):
    text = path.read_text(encoding="utf-8")
    assert old in text
    path.write_text(text.replace(old, new, 1), encoding="utf-8")


# (file, edit of a copied tree, expected problem). The copies hold the file
# and the inputs its stamps list.
STAMP_FAULTS = {
    "hand edit": ("src/batch/generated/kinds.inc",
                  lambda t: _append(t / "src/batch/generated/kinds.inc", "VELMORA_KIND(99, x, 0, 0, 0)\n"),
                  "edited by hand"),
    "stale input": ("velmora/_lib.pyi", lambda t: _append(t / "velmora/catalog.py", "\n# a new entry\n"),
                    "stale, its inputs changed"),
    "input gone": ("docs/sim.md", lambda t: (t / "velmora/_front.py").unlink(), "inputs gone: velmora/_front.py"),
    "stamp removed": ("src/common/generated/codes.hpp",
                      lambda t: _replace(t / "src/common/generated/codes.hpp", "// Checksums:", "// Check:"),
                      "no checksum stamp"),
    "block edited": ("velmora/patterns.py",
                     lambda t: _replace(t / "velmora/patterns.py", "class InjectionSettings", "class Settings"),
                     "edited by hand"),
    "block's own file changed": ("velmora/patterns.py",
                                 lambda t: _replace(t / "velmora/patterns.py", '"spike", "dip"', '"spike", "drop"'),
                                 "stale, its inputs changed"),
    "table edited": ("docs/cli.md", lambda t: _replace(t / "docs/cli.md", "| `missing_rate` |", "| `rate` |"),
                     "edited by hand"),
}


@source_checkout
@pytest.mark.parametrize("case", STAMP_FAULTS.values(), ids=STAMP_FAULTS.keys())
def test_stamps_show_hand_edits_and_stale_outputs(tmp_path, case):
    rel, edit, problem = case
    stamps = [m for line in (ROOT / rel).read_text(encoding="utf-8").splitlines() if (m := _outputs.STAMP.search(line))]
    for name in {rel, *(p for m in stamps for p in m.group(3).split())}:
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        shutil.copy(ROOT / name, tmp_path / name)
    assert _outputs.verify(tmp_path / rel, tmp_path) == []
    edit(tmp_path)
    found = _outputs.verify(tmp_path / rel, tmp_path)
    assert len(found) == 1 and problem in found[0], found
