"""Adding a generator takes one catalogue entry (beside its core and tests):
the recipe of docs/architecture.md, run on a copy of the catalogue. The
generator scripts' pure functions then emit the new function's binding row,
prologue, batch adapter and kind row, stub, reference docs and front-door
function, and touch no other generated file. Nothing is written to the repo."""

import itertools
import json
import pathlib
import re
import shutil
import subprocess
import sys
import textwrap

import pytest

from velmora import catalog

ROOT = pathlib.Path(__file__).resolve().parents[1]
SCRIPTS = ROOT / "scripts"
CODE = next(c for c in itertools.count() if c not in catalog.KINDS_BY_CODE)


def _clone_of_random_walk() -> str:
    """random_walk's entry under a new name, core stem and batch code, with a
    front-door rename. (Its core header is not written: nothing here compiles.)"""
    source = (ROOT / "velmora" / "catalog.py").read_text(encoding="utf-8")
    entry = source[source.index('    _fn("statistical", "random_walk",'):source.index('    _fn("statistical", "seasonal",')]
    for old, new in (('"random_walk", "', '"drift_walk", "'),
                     ('_core("statistical", "random_walk"', '_core("statistical", "drift_walk"')):
        assert entry.count(old) == 1, old
        entry = entry.replace(old, new)
    entry, n = re.subn(r'batch=Batch\(\d+, "[^"]*"\)',
                       f'batch=Batch({CODE}, "drift walk"), front=Extra({{"start_value": Arg("start")}})', entry)
    assert n == 1
    return entry


STATISTICAL_END = "    # ----------------------------------------------------------------- stochastic\n"
STOCHASTIC_END = "    # ----------------------------------------------------------------- volatility\n"


def _recipe() -> tuple[str, set[str]]:
    """The entry docs/architecture.md shows and the files its step 3 lists."""
    text = (ROOT / "docs" / "architecture.md").read_text(encoding="utf-8")
    section = text[text.index("## Adding a generator\n"):]
    section = section[:section.index("\n## ", 1)]
    block = section.split("```python\n", 1)[1].split("```", 1)[0]
    step3 = section[section.index("\n3. "):section.index("\n4. ")]
    files = set(re.findall(r"`((?:src|velmora|docs)/[^`]+)`", step3))
    return textwrap.indent(textwrap.dedent(block), "    "), files

# Runs the three generator scripts against a copied package instead of the
# checkout's velmora/ and prints every file they would write.
DRIVER = r'''
import json, pathlib, sys, types
root, copy = pathlib.Path(sys.argv[1]), sys.argv[2]
sys.path.insert(0, str(root / "scripts"))
import _source_tree

def use_copy():
    package = types.ModuleType("velmora")
    package.__path__ = [copy]
    sys.modules["velmora"] = package

_source_tree.use_source_package = use_copy
import make_bindings, make_docs, make_sim
files = {**make_bindings.outputs(), **make_docs.pages(),
         make_sim.TARGET: make_sim.module_source(), make_sim.PAGE: make_sim.page_source()}
json.dump({str(p.relative_to(root)): text for p, text in files.items()}, sys.stdout)
'''


def _generate(package: pathlib.Path) -> dict[str, str]:
    done = subprocess.run([sys.executable, "-c", DRIVER, str(ROOT), str(package)], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def _copy(tmp_path_factory, entry: str = "", before: str = "") -> dict[str, str]:
    """What the scripts make from a copy of the package, with ``entry`` put in
    front of the line ``before``."""
    dest = tmp_path_factory.mktemp("package") / "velmora"
    dest.mkdir()
    for src in (ROOT / "velmora").glob("*.py"):
        shutil.copy(src, dest / src.name)
    if entry:
        source = (dest / "catalog.py").read_text(encoding="utf-8")
        assert source.count(before) == 1
        (dest / "catalog.py").write_text(source.replace(before, entry + before), encoding="utf-8")
    return _generate(dest)


@pytest.fixture(scope="module")
def baseline(tmp_path_factory):
    return _copy(tmp_path_factory)


@pytest.fixture(scope="module")
def generated(tmp_path_factory, baseline):
    """(files from the checkout's catalogue, files from the copy with the entry)."""
    return baseline, _copy(tmp_path_factory, _clone_of_random_walk(), STATISTICAL_END)


pytestmark = pytest.mark.skipif(not (SCRIPTS / "make_bindings.py").exists(), reason="run from a source checkout")


def test_the_copy_without_the_entry_generates_the_committed_files(generated):
    before, _ = generated
    sys.path.insert(0, str(SCRIPTS))
    from _outputs import unstamped

    stale = [path for path, text in before.items()
             if unstamped(ROOT / path, (ROOT / path).read_text(encoding="utf-8")) != text]
    assert stale == []


def test_one_entry_reaches_exactly_the_files_the_recipe_names(generated):
    before, after = generated
    changed = {path for path in after if after[path] != before.get(path)}
    assert changed == {
        "src/bindings/generated/statistical_rows.inc",
        "src/bindings/generated/statistical_prologues.inc",
        "src/batch/generated/statistical_adapters.inc",
        "src/batch/generated/kinds.inc",
        "velmora/_lib.pyi",
        "src/generators/statistical/generated/drift_walk_params.hpp",
        "docs/reference/statistical.md",
        "docs/reference/batch_kinds.md",
        "velmora/sim.py",
        "docs/sim.md",
    }


@pytest.mark.parametrize(("path", "needle"), [
    ("src/bindings/generated/statistical_rows.inc",
     'VELMORA_FN("drift_walk", "(length, drift, volatility, start_value, seed, innov_dist, innov_param)"'),
    ("src/bindings/generated/statistical_prologues.inc", "DriftWalkCall"),
    ("src/batch/generated/statistical_adapters.inc", "VELMORA_KIND_ADAPTER(drift_walk)"),
    # Five slots derived from the parameters: drift, volatility, start_value, innov_dist, innov_param.
    ("src/batch/generated/kinds.inc", f"VELMORA_KIND({CODE}, drift_walk, 5, 0, 0)"),
    ("velmora/_lib.pyi", "def drift_walk(\n        self,\n        length: int,\n        drift: float,"),
    ("src/generators/statistical/generated/drift_walk_params.hpp", "struct DriftWalkParams"),
    ("docs/reference/statistical.md", "drift_walk"),
    ("docs/reference/batch_kinds.md", f"| {CODE} | [`drift_walk`]"),
    ("velmora/sim.py", "def drift_walk("),
    ("docs/sim.md", "drift_walk"),
])
def test_the_new_function_appears_in_each_generated_file(generated, path, needle):
    before, after = generated
    assert needle not in before.get(path, "")
    assert needle in after[path]


def test_the_front_door_takes_the_renamed_and_shared_names(generated):
    _, after = generated
    sim = after["velmora/sim.py"]
    signature = sim[sim.index("def drift_walk("):].split(")", 1)[0]
    assert "start:" in signature and "start_value" not in signature
    assert "noise:" in signature and "innov_dist" not in signature


def test_the_documented_recipe_is_exact(tmp_path_factory, baseline):
    entry, files = _recipe()
    code = int(re.search(r"batch=Batch\((\d+),", entry).group(1))
    assert code not in catalog.KINDS_BY_CODE
    after = _copy(tmp_path_factory, entry, STOCHASTIC_END)
    assert {path for path in after if after[path] != baseline.get(path)} == files
    assert f"VELMORA_KIND({code}, foo, " in after["src/batch/generated/kinds.inc"]
    assert "def foo(" in after["velmora/sim.py"]
