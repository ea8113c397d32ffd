"""Lets the generator scripts read the declaration in this checkout.

The scripts need only the pure-Python tables (velmora/catalog.py and
velmora/_front.py). Importing the real package would run velmora/__init__.py,
which loads the native extension; in a fresh clone that is not built in the
source folder, and an installed copy could hold an older catalogue. So
``velmora`` is registered as a bare package over the source folder.
"""

from __future__ import annotations

import pathlib
import sys
import types

ROOT = pathlib.Path(__file__).resolve().parents[1]


def use_source_package() -> None:
    package = types.ModuleType("velmora")
    package.__path__ = [str(ROOT / "velmora")]
    sys.modules["velmora"] = package
