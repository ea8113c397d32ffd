"""Nearest neighbours by dynamic time warping distance.

The search runs in the native module :mod:`velmora._neighbors`. Cheap lower
bounds on the DTW distance (endpoint and extreme-value bounds, and LB_Keogh in
both directions for series of equal length) rule out most pairs before any
DTW work, and a DTW computation stops as soon as its partial cost shows the
pair cannot be among the kept neighbours. The answers are exactly those of
computing every distance.
"""

from __future__ import annotations

import numbers
from typing import Sequence

import numpy as np

from velmora import _neighbors
from velmora.constraints import UINT64_MAX, WORKERS, Interval

__all__ = ["knn"]

_K = Interval(1, UINT64_MAX)


def knn(
    queries: Sequence[np.ndarray],
    references: Sequence[np.ndarray],
    k: int = 1,
    window_fraction: float = 0.1,
    n_workers: int = 0,
) -> tuple[np.ndarray, np.ndarray]:
    """Find the `k` nearest references of every query by banded DTW distance.

    Parameters
    ----------
    queries : sequence of 1-D float64 arrays
        The series to search for. Lengths may differ.
    references : sequence of 1-D float64 arrays
        The series to search among. Lengths may differ.
    k : int, default 1
        Number of neighbours per query, >= 1. Fewer are returned when there
        are fewer references.
    window_fraction : float, default 0.1
        Sakoe-Chiba band as a fraction of the longer series, 0 < value <= 1.
        A pair of lengths n and m uses the band
        ``max(ceil(max(n, m) * window_fraction), abs(n - m) + 1)``, the rule
        of :func:`velmora.augmentation.nearest_dtw_neighbors`.
    n_workers : int, default 0
        Worker threads; 0 uses the process-wide pool. The result does not
        depend on it.

    Returns
    -------
    indices : ndarray of int64, shape (len(queries), min(k, len(references)))
        Reference indices, nearest first; equal distances are ordered by
        increasing index.
    distances : ndarray of float64, same shape
        The DTW distances, equal to
        ``velmora.augmentation.dtw_distance(query, reference, band)``.

    Raises
    ------
    ValueError
        For `window_fraction` outside (0, 1], `k` < 1, `n_workers` outside
        [0, 4096], an empty or
        non-finite series, or a distance whose accumulated cost overflows.
    TypeError
        For a `k` or `n_workers` that is not an int.

    Examples
    --------
    >>> import numpy as np
    >>> from velmora.neighbors import knn
    >>> refs = [np.arange(8.0), np.arange(8.0)[::-1].copy(), np.ones(8)]
    >>> idx, dist = knn([np.arange(8.0) + 0.5], refs, k=2, window_fraction=0.25)
    >>> idx.tolist(), dist.tolist()
    ([[0, 2]], [[1.4142135623730951, 10.677078252031311]])
    """
    # The native module reads k and n_workers as unsigned: a negative one would be an OverflowError there.
    for name, value, rule in (("k", k, _K), ("n_workers", n_workers, WORKERS)):
        if isinstance(value, bool) or not isinstance(value, numbers.Integral):
            raise TypeError(f"{name} must be an int, got {type(value).__name__}")
        rule.check(int(value), name)
    indices, distances = _neighbors.knn(queries, references, window_fraction, k, n_workers)
    shape = (len(queries), min(k, len(references)))
    return indices.reshape(shape), distances.reshape(shape)
