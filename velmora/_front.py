"""What the keyword front door (:mod:`velmora.sim`) adds to the catalog.

Each function's (or batch-only kind's) front-door facts stand in its catalog
entry (``front=Extra(...)``). This module holds what they share: the noise
vocabulary every generator with a noise law uses, and the lookups over the
entries. ``scripts/make_sim.py`` reads the catalog and these and writes
``velmora/sim.py``.
"""

from __future__ import annotations

from velmora import catalog, patterns
from velmora.catalog import Arg, Extra  # noqa: F401  (re-exported)

NOISE = patterns.INNOVATION_LAWS

NOISE_DOC = "law of the noise (\"t\" is Student's t), standardised to mean 0 and variance 1, then scaled"
# What noise_param=None stands for, by noise code. Every other law ignores the
# parameter, and 0.0 keeps the bits that "normal" always had.
NOISE_PARAM_DEFAULTS = {1: 5.0, 4: 4.0}
NOISE_PARAM_IGNORED = 0.0
NOISE_PARAM_DOC = ("shape of the noise: degrees of freedom > 2 for \"t\", skewness alpha for \"skew-normal\"; "
                   "ignored by the other laws; None uses the law's default (5 degrees of freedom for \"t\", "
                   "alpha = 4 for \"skew-normal\")")

# Parameters that mean the same everywhere they occur.
COMMON: dict[str, Arg] = {
    "innov_dist": Arg("noise", NOISE, doc=NOISE_DOC),
    "innov_param": Arg("noise_param", doc=NOISE_PARAM_DOC, default="None", law_defaults=NOISE_PARAM_DEFAULTS),
}

# Batch-only kinds exposed as functions, in name order.
BATCH_ONLY = tuple(sorted(k.name for k in catalog.KINDS.values() if k.function is None))

# The entries' front-door facts, by "submodule.name" or batch-only kind name.
EXTRA: dict[str, Extra] = {
    **{f.qualname: f.front for f in catalog.FUNCTIONS.values() if f.front is not None},
    **{name: catalog.KINDS[name].front for name in BATCH_ONLY if catalog.KINDS[name].front is not None},
}


def arg(key: str, native: str) -> Arg:
    """The front-door facts of one parameter (``key`` is "submodule.name" or a kind name)."""
    extra = EXTRA.get(key)
    if extra is not None and native in extra.args:
        return extra.args[native]
    return COMMON.get(native, Arg())
