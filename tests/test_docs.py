"""The reference pages in docs/ are generated from the catalogue and must be
regenerated when it changes."""

import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCRIPT = ROOT / "scripts" / "make_docs.py"


@pytest.mark.skipif(not SCRIPT.exists(), reason="run from a source checkout")
def test_reference_pages_are_up_to_date():
    done = subprocess.run([sys.executable, str(SCRIPT), "--check"], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr


@pytest.mark.skipif(not SCRIPT.exists(), reason="run from a source checkout")
def test_hand_written_pages_link_to_existing_files():
    docs = ROOT / "docs"
    for page in docs.rglob("*.md"):
        text = page.read_text(encoding="utf-8")
        for target in __import__("re").findall(r"\]\(([^)#:]+)(?:#[^)]*)?\)", text):
            assert (page.parent / target).exists(), f"{page.name} links to missing {target}"
