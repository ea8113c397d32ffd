"""The native function tables, the batch-kind table and the type stubs are
generated from velmora.catalog and must be regenerated when it changes."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "scripts" / "make_bindings.py"


@pytest.mark.skipif(not SCRIPT.exists(), reason="run from a source checkout")
def test_generated_files_are_up_to_date():
    done = subprocess.run([sys.executable, str(SCRIPT), "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
