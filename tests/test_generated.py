"""The native function tables, the batch-kind table and the type stubs are
generated from velmora.catalog and must be regenerated when it changes; the
secondary extension modules take their rows from it too. The injection key
table and the named codes are generated from velmora.patterns."""

import pathlib
import re
import subprocess
import sys

import pytest

from velmora import catalog

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "scripts" / "make_bindings.py"


@pytest.mark.skipif(not SCRIPT.exists(), reason="run from a source checkout")
@pytest.mark.parametrize("script", ["make_bindings.py", "make_patterns.py"])
def test_generated_files_are_up_to_date(script):
    done = subprocess.run([sys.executable, str(ROOT / "scripts" / script), "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.skipif(not SCRIPT.exists(), reason="run from a source checkout")
@pytest.mark.parametrize("module", catalog.SECONDARY_MODULES)
def test_secondary_module_has_only_generated_rows(module):
    stem = module.lstrip("_")
    source = (ROOT / "src" / "modules" / f"{stem}.cpp").read_text()
    assert f'#include "modules/generated/{stem}_rows.inc"' in source
    # A row written by hand beside the generated ones would escape the check above.
    assert not re.search(r"\bVELMORA_FN\s*\(", source)
