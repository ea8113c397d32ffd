"""The Python examples of the README and of the low-level page run as written."""

import re
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parent.parent
PAGES = ["README.md", "docs/lowlevel.md"]


def _blocks(page: Path):
    if not page.exists():
        return []
    return re.findall(r"```python\n(.*?)```", page.read_text(encoding="utf-8"), re.S)


@pytest.mark.parametrize("name", PAGES)
def test_examples_run(name, capsys):
    page = ROOT / name
    blocks = _blocks(page)
    if not blocks:
        pytest.skip(f"{name} not found next to the tests")
    namespace: dict = {}
    for block in blocks:  # later blocks build on earlier ones, as a reader would
        exec(compile(block, str(page), "exec"), namespace)


def test_readme_leads_with_the_users_job():
    """What it is, install, the front door, a recipe corpus, calibration, then links; maintainer detail
    lives in docs/development.md."""
    page = ROOT / "README.md"
    if not page.exists():
        pytest.skip("README not found next to the tests")
    text = page.read_text(encoding="utf-8")
    heads = re.findall(r"^## (.+)$", text, re.M)
    assert heads == ["Quick start", "One series, or a panel: `velmora.sim`", "A corpus from a recipe",
                     "Calibration", "More"]
    assert text.index("pip install .") < text.index("from velmora import sim") < text.index("--recipe") \
        < text.index("calibrate.coverage")
    for command in ("bash scripts/demo.sh", "bash scripts/test.sh"):
        assert command in text.split("## One series")[0]
    for detail in ("cmeel-eigen", "auditwheel", "pyenv", "cmake"):
        assert detail not in text
    # No example marks anomalies that change nothing: every enabled spike or dip has its magnitude.
    for kind, key in (("spike", "spike_magnitude"), ("dip", "dip_magnitude")):
        for block in re.findall(r"```(?:python|sh)\n(.*?)```", text, re.S):
            if f'"{kind}"' in block or f"{kind}," in block or f",{kind}" in block:
                assert key in block, block
    assert len(text.splitlines()) < 130
