"""Velmora: fast, seeded, reproducible synthetic time series.

Start with :mod:`velmora.sim`: one function per generator with keyword
arguments, defaults, named choices and docstrings, plus pandas/Arrow output.
The generators live in the native extension :mod:`velmora._lib` and its
submodules (``statistical``, ``stochastic``, ``batch``, ...), the positional
low-level layer for exact control. Every generator takes an explicit unsigned
64-bit ``seed``: equal arguments give bit-identical series, whether called
directly or through the batch engine.
"""

from velmora import _lib  # noqa: F401
from velmora._version import __version__  # noqa: F401
from velmora._lib import (  # noqa: F401
    InternalAbort,
    augmentation,
    batch,
    distributions,
    domain,
    multivariate,
    pattern_injection,
    statistical,
    stochastic,
    volatility,
)

__all__ = [
    "InternalAbort",
    "augmentation",
    "batch",
    "distributions",
    "domain",
    "multivariate",
    "pattern_injection",
    "statistical",
    "stochastic",
    "volatility",
]


def __getattr__(name: str):
    # velmora.sim is imported on first use so that `import velmora` stays as light as the native layer
    if name == "sim":
        import importlib

        return importlib.import_module("velmora.sim")
    raise AttributeError(f"module 'velmora' has no attribute {name!r}")
