"""Velmora: fast, seeded, reproducible synthetic time series.

The generators live in the native extension :mod:`velmora._lib` and its
submodules (``statistical``, ``stochastic``, ``batch``, ...). Every generator
takes an explicit unsigned 64-bit ``seed``: equal arguments give bit-identical
series, whether called directly or through the batch engine.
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
