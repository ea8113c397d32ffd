"""Mixup: convex mixtures of a few series.

Each output series picks 1 … k distinct source series, divides each by its
mean absolute value (mean scaling, so that levels do not decide the mix),
and adds them with Dirichlet(alpha) weights that sum to 1. The mixture is as
long as the shortest source picked; a longer source contributes a window at
a drawn offset. Every draw is a pure function of (seed, output id), like the
draws of a recipe, so output ``i`` does not depend on how many outputs are
asked for at once (see ``start``).

>>> import numpy as np
>>> from velmora import mixup
>>> pool = [np.sin(np.arange(48) / 3) + 2, np.arange(60) / 10 + 1, np.full(40, 5.0)]
>>> out = mixup.mixup(pool, 4, k=2, seed=1)
>>> len(out), bool(np.allclose(out.weights.sum(axis=1), 1))
(4, True)
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any

import numpy as np

from velmora import _recipe_draw as rd
from velmora.columnar import COLUMNS, ColumnarBatch

_TAG = "mixup"
_GAMMA_SUB = 64  # the Dirichlet's sub-draws start here, after the count, picks and offsets
MAX_K = 16


class MixupBatch(ColumnarBatch):
    """The mixtures, with ``sources`` (n x k source indices, -1 where fewer were mixed) and ``weights``
    (n x k, 0 where unused; every row sums to 1)."""

    __slots__ = ("sources", "weights")


def _flat(series: Any) -> tuple[np.ndarray, np.ndarray]:
    if isinstance(series, ColumnarBatch):
        return np.ascontiguousarray(series.values, dtype=np.float64), np.asarray(series.offsets, dtype=np.int64)
    if isinstance(series, (str, bytes)) or not isinstance(series, Sequence | np.ndarray):
        raise TypeError(f"series must be a sequence of arrays or a ColumnarBatch, got {type(series).__name__}")
    parts = [np.asarray(s, dtype=np.float64).reshape(-1) for s in series]
    offsets = np.zeros(len(parts) + 1, dtype=np.int64)
    np.cumsum([p.size for p in parts], out=offsets[1:])
    values = np.concatenate(parts) if parts else np.empty(0)
    return values, offsets


def mixup(series: Any, n: int, *, k: int = 3, alpha: float = 1.0, seed: int = 0, start: int = 0) -> MixupBatch:
    """``n`` convex mixtures of series drawn from ``series`` (a sequence of 1-D arrays or a ColumnarBatch).

    k : the most sources per mixture (each mixture draws its count uniformly from 1 … k, at most the
        number of series), 1 … 16.
    alpha : Dirichlet concentration of the weights, > 0 (1 is uniform over the simplex).
    seed, start : output i is the mixture of id ``start + i`` under ``seed``.
    """
    values, offsets = _flat(series)
    m = offsets.size - 1
    lengths = np.diff(offsets)
    if m == 0:
        raise ValueError("series must hold at least one series")
    if (lengths == 0).any():
        raise ValueError("every series must hold at least one value")
    if not np.isfinite(values).all():
        raise ValueError("series must be finite")
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 0:
        raise ValueError(f"n must be a whole number >= 0, got {n!r}")
    if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or not 1 <= k <= MAX_K:
        raise ValueError(f"k must be a whole number in [1, {MAX_K}], got {k!r}")
    if not (isinstance(alpha, (int, float, np.floating)) and np.isfinite(alpha) and alpha > 0):
        raise ValueError(f"alpha must be finite and > 0, got {alpha!r}")
    if isinstance(start, bool) or not isinstance(start, (int, np.integer)) or start < 0:
        raise ValueError(f"start must be a whole number >= 0, got {start!r}")

    kk = min(int(k), m)
    key = rd.keys(int(seed), _TAG, np.arange(start, start + n, dtype=np.uint64))
    # kk distinct picks: a partial Fisher-Yates draw, shifted past the earlier picks in ascending order
    picks = np.empty((n, kk), dtype=np.int64)
    for j in range(kk):
        r = np.minimum((rd.uniform(key, 1 + j) * (m - j)).astype(np.int64), m - j - 1)
        for prev in np.sort(picks[:, :j], axis=1).T:
            r = r + (r >= prev)
        picks[:, j] = r
    return _mix(values, offsets, key, picks, float(alpha))


def _mix(values: np.ndarray, offsets: np.ndarray, key: np.ndarray, picks: np.ndarray, alpha: float) -> MixupBatch:
    """Mixtures of the picked sources (n x kk): the count, weights and window offsets from ``key``."""
    n, kk = picks.shape
    lengths = np.diff(offsets)
    count = 1 + np.minimum((rd.uniform(key, 0) * kk).astype(np.int64), kk - 1)
    used = np.arange(kk)[None, :] < count[:, None]
    w = np.where(used, rd.dirichlet(key, _GAMMA_SUB, np.full(kk, alpha)), 0.0) if n else np.zeros((0, kk))
    w = w / np.maximum(w.sum(axis=1, keepdims=True), 1e-300)
    # an unused column reads its row's first source (weight 0), so every index stays inside that source
    picks = np.where(used, picks, picks[:, :1])
    src_len = lengths[picks]
    out_len = src_len.min(axis=1, initial=np.iinfo(np.int64).max)
    out_len = np.where(n > 0, out_len, 0)
    room = src_len - out_len[:, None]  # a longer source gives a window at a drawn offset
    shift = np.minimum((rd.uniform(key, 1 + MAX_K)[:, None] * (room + 1)).astype(np.int64), room)

    # mean scaling: each source over its mean absolute value (1 for an all-zero source)
    scale = np.add.reduceat(np.abs(values), offsets[:-1]) / lengths
    scale = np.where(scale > 0, scale, 1.0)

    out_off = np.zeros(n + 1, dtype=np.int64)
    np.cumsum(out_len, out=out_off[1:])
    total = int(out_off[-1])
    point = np.arange(total, dtype=np.int64)
    mixed = np.zeros(total)
    for j in range(kk):
        idx = np.repeat(offsets[picks[:, j]] + shift[:, j] - out_off[:-1], out_len)
        idx += point  # the source position of every output point
        part = values[idx]
        part *= np.repeat(w[:, j] / scale[picks[:, j]], out_len)
        mixed += part

    arrays = {"values": mixed, "offsets": out_off}
    for c in COLUMNS[1:]:  # no injections: empty index lists
        arrays[c] = np.empty(0, dtype=np.int64)
        arrays[c.replace("indices", "offsets")] = np.zeros(n + 1, dtype=np.int64)
    batch = MixupBatch(arrays)
    batch.sources = np.where(used, picks, -1)
    batch.weights = w
    return batch


def mixup_recipe(recipe: Any, n: int, *, k: int = 3, alpha: float = 1.0, seed: int = 0, start: int = 0,
                 length: Any = None, n_workers: int = 0) -> MixupBatch:
    """``n`` mixtures of series of a recipe (its components are the sources).

    Mixture ``i`` (id ``start + i``) mixes 1 … k of the recipe's series ``k * (start + i)`` …
    ``k * (start + i) + k - 1``, generated under a seed derived from ``seed`` (so they are not the
    series ``recipes.generate(recipe, seed=seed)`` returns), with the draws of :func:`mixup`. One
    contiguous range of the recipe is generated for a batch, and every mixture depends on (recipe,
    seed, id) only. ``sources`` holds recipe series ids; ``length`` overrides the recipe's lengths.
    """
    from velmora import recipes

    if isinstance(k, bool) or not isinstance(k, (int, np.integer)) or not 1 <= k <= MAX_K:
        raise ValueError(f"k must be a whole number in [1, {MAX_K}], got {k!r}")
    if not (isinstance(alpha, (int, float, np.floating)) and np.isfinite(alpha) and alpha > 0):
        raise ValueError(f"alpha must be finite and > 0, got {alpha!r}")
    if isinstance(n, bool) or not isinstance(n, (int, np.integer)) or n < 0:
        raise ValueError(f"n must be a whole number >= 0, got {n!r}")
    if isinstance(start, bool) or not isinstance(start, (int, np.integer)) or start < 0:
        raise ValueError(f"start must be a whole number >= 0, got {start!r}")
    k = int(k)
    source_seed = int(rd.keys(int(seed), "mixup:sources", np.zeros(1, dtype=np.uint64))[0])
    src = recipes.generate(recipe, n * k, seed=source_seed, start=k * int(start), length=length,
                           n_workers=n_workers)
    values = np.ascontiguousarray(src.values, dtype=np.float64)
    if not np.isfinite(values).all():  # injected missing values have no place in a mixture
        raise ValueError("the recipe's series must be finite (no missing-value injection) to be mixed")
    key = rd.keys(int(seed), _TAG, np.arange(start, start + n, dtype=np.uint64))
    picks = np.arange(n * k, dtype=np.int64).reshape(n, k)
    out = _mix(values, np.asarray(src.offsets, dtype=np.int64), key, picks, float(alpha))
    out.sources = np.where(out.sources >= 0, out.sources + k * int(start), -1)
    return out
