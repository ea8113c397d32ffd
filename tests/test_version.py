"""The installed package describes itself consistently: the version comes
from one place (velmora/_version.py) into both the module and the wheel's
metadata, and the metadata claims the interpreter the tests run on."""

import sys
from importlib import metadata
from pathlib import Path

import pytest

import velmora


@pytest.fixture(scope="module")
def dist():
    try:
        d = metadata.distribution("velmora")
    except metadata.PackageNotFoundError:
        pytest.skip("velmora is imported from a source tree, not installed")
    installed = Path(d.locate_file("velmora/__init__.py")).resolve()
    if installed != Path(velmora.__file__).resolve():
        pytest.skip("the imported velmora is not the installed distribution")
    return d


def test_module_and_metadata_versions_agree(dist):
    assert dist.version == velmora.__version__


def test_metadata_claims_this_interpreter(dist):
    classifiers = dist.metadata.get_all("Classifier") or []
    here = "Programming Language :: Python :: %d.%d" % sys.version_info[:2]
    assert here in classifiers
