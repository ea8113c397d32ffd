"""Feature space of a set of series: the twelve-feature matrix, its standardisation, a 2-D projection
and a scatter plot.

Shared by the calibration tools and the corpus data card. matplotlib is imported only when a plot is
drawn.
"""

from __future__ import annotations

from dataclasses import dataclass, field
from typing import Any, Sequence

import numpy as np

from velmora import augmentation

FEATURE_NAMES = (
    "spectral_entropy", "trend_strength", "seasonal_strength", "acf1", "acf10", "diff1_acf1",
    "seasonal_acf1", "spikiness", "lumpiness", "max_level_shift", "max_var_shift", "crossing_points",
)


def as_series_list(series: Any) -> list[np.ndarray]:
    """A sequence of 1-D arrays as a list of contiguous float64 arrays (each finite, >= 3 values)."""
    if isinstance(series, np.ndarray) and series.ndim == 2:
        series = list(series)
    out = []
    for i, s in enumerate(series):
        a = np.ascontiguousarray(np.asarray(s, dtype=np.float64))
        if a.ndim != 1:
            raise ValueError(f"series {i} must be one-dimensional, got shape {a.shape}")
        if a.size < 3:
            raise ValueError(f"series {i} has {a.size} values; at least 3 are needed for its features")
        if not np.all(np.isfinite(a)):
            raise ValueError(f"series {i} holds non-finite values")
        out.append(a)
    if not out:
        raise ValueError("no series given")
    return out


def feature_matrix(series: Sequence[np.ndarray], period: int | None = None, n_workers: int = 0) -> np.ndarray:
    """(n, 12) twelve-feature rows, computed in parallel; a period longer than half a series is dropped
    for that series (its seasonal features are then those of a non-seasonal series)."""
    series = as_series_list(series)
    lengths = np.array([s.size for s in series], dtype=np.int64)
    out = np.empty((len(series), len(FEATURE_NAMES)))
    # The batch takes one period for all series, so series too short for it go in a second batch.
    seasonal = np.ones(len(series), dtype=bool) if period is None else lengths >= 2 * period
    for mask, p in ((seasonal, period), (~seasonal, None)):
        idx = np.flatnonzero(mask)
        if idx.size == 0:
            continue
        values = np.concatenate([series[i] for i in idx])
        offsets = np.concatenate([[0], np.cumsum(lengths[idx])]).astype(np.int64)
        flat = augmentation.compute_feature_set_batch(values, offsets, period=p, n_workers=n_workers)
        out[idx] = np.asarray(flat).reshape(idx.size, len(FEATURE_NAMES))
    return out


@dataclass
class Scaler:
    """Standardisation by a reference set: NaN features become the reference median, then each column is
    centred and divided by its standard deviation (1 where it is constant)."""

    median: np.ndarray
    mean: np.ndarray
    scale: np.ndarray

    @classmethod
    def fit(cls, reference: np.ndarray) -> "Scaler":
        ref = np.asarray(reference, dtype=np.float64)
        with np.errstate(all="ignore"):
            median = np.nanmedian(ref, axis=0) if ref.size else np.zeros(ref.shape[1])
        median = np.where(np.isfinite(median), median, 0.0)
        filled = np.where(np.isfinite(ref), ref, median)
        mean = filled.mean(axis=0)
        scale = filled.std(axis=0)
        scale = np.where(scale > 1e-12, scale, 1.0)
        return cls(median, mean, scale)

    def transform(self, rows: np.ndarray) -> np.ndarray:
        rows = np.asarray(rows, dtype=np.float64)
        filled = np.where(np.isfinite(rows), rows, self.median)
        return (filled - self.mean) / self.scale


def nearest_distances(a: np.ndarray, b: np.ndarray, *, exclude_self: bool = False) -> np.ndarray:
    """Distance from each row of a to its nearest row of b (excluding the same index when a is b)."""
    if b.shape[0] == 0:
        return np.full(a.shape[0], np.inf)
    best = np.full(a.shape[0], np.inf)
    step = max(1, 2_000_000 // max(1, b.shape[0] * a.shape[1]))
    for lo in range(0, a.shape[0], step):
        hi = min(a.shape[0], lo + step)
        d = np.sqrt(((a[lo:hi, None, :] - b[None, :, :]) ** 2).sum(axis=2))
        if exclude_self:
            d[np.arange(hi - lo), np.arange(lo, hi)] = np.inf
        best[lo:hi] = d.min(axis=1)
    return best


@dataclass
class Projection:
    """Principal axes of a standardised reference set; projects any rows onto the first two."""

    mean: np.ndarray
    axes: np.ndarray  # (2, n_features)
    explained: np.ndarray  # share of the variance on each axis

    @classmethod
    def fit(cls, rows: np.ndarray) -> "Projection":
        rows = np.asarray(rows, dtype=np.float64)
        mean = rows.mean(axis=0)
        centred = rows - mean
        axes = np.zeros((2, rows.shape[1]))
        explained = np.zeros(2)
        if rows.shape[0] >= 2:
            _, s, vt = np.linalg.svd(centred, full_matrices=False)
            k = min(2, vt.shape[0])
            axes[:k] = vt[:k]
            # Fix the sign of each axis so the picture does not flip between runs or platforms.
            for i in range(k):
                j = int(np.argmax(np.abs(axes[i])))
                if axes[i, j] < 0:
                    axes[i] = -axes[i]
            total = float((s ** 2).sum())
            if total > 0:
                explained[:k] = s[:k] ** 2 / total
        else:
            axes[0, 0] = 1.0
            if rows.shape[1] > 1:
                axes[1, 1] = 1.0
        return cls(mean, axes, explained)

    def transform(self, rows: np.ndarray) -> np.ndarray:
        return (np.asarray(rows, dtype=np.float64) - self.mean) @ self.axes.T


@dataclass
class FeatureSpace:
    """Reference and (optionally) other feature rows, standardised by the reference and projected to 2-D."""

    reference: np.ndarray  # raw twelve-feature rows
    other: np.ndarray
    scaler: Scaler = field(repr=False)
    projection: Projection = field(repr=False)

    @classmethod
    def build(cls, reference: np.ndarray, other: np.ndarray | None = None) -> "FeatureSpace":
        reference = np.asarray(reference, dtype=np.float64)
        other = np.empty((0, reference.shape[1])) if other is None else np.asarray(other, dtype=np.float64)
        scaler = Scaler.fit(reference)
        projection = Projection.fit(scaler.transform(reference))
        return cls(reference, other, scaler, projection)

    @property
    def reference_z(self) -> np.ndarray:
        return self.scaler.transform(self.reference)

    @property
    def other_z(self) -> np.ndarray:
        return self.scaler.transform(self.other)

    def reference_xy(self) -> np.ndarray:
        return self.projection.transform(self.reference_z)

    def other_xy(self) -> np.ndarray:
        return self.projection.transform(self.other_z)

    def plot(self, *, ax: Any = None, title: str | None = None, reference_label: str = "reference",
             other_label: str = "synthetic", covered: np.ndarray | None = None) -> Any:
        """Scatter of both sets on the first two principal axes; returns the matplotlib figure."""
        import matplotlib

        if ax is None:
            if matplotlib.get_backend().lower() not in ("agg", "module://matplotlib_inline.backend_inline"):
                matplotlib.use("Agg", force=False)
            import matplotlib.pyplot as plt

            fig, ax = plt.subplots(figsize=(6.4, 4.8))
        else:
            fig = ax.figure
        if self.other.shape[0]:
            o = self.other_xy()
            ax.scatter(o[:, 0], o[:, 1], s=6, alpha=0.35, color="tab:blue", label=other_label, linewidths=0)
        r = self.reference_xy()
        if covered is None:
            ax.scatter(r[:, 0], r[:, 1], s=28, color="tab:red", marker="x", label=reference_label)
        else:
            covered = np.asarray(covered, dtype=bool)
            ax.scatter(r[covered, 0], r[covered, 1], s=28, color="tab:red", marker="x",
                       label=f"{reference_label}, covered")
            if (~covered).any():
                ax.scatter(r[~covered, 0], r[~covered, 1], s=40, facecolors="none", edgecolors="black",
                           marker="o", label=f"{reference_label}, not covered")
        _limit_view(ax, r, self.other_xy() if self.other.shape[0] else r)
        ev = self.projection.explained
        ax.set_xlabel(f"PC1 ({100 * ev[0]:.0f} % of the reference variance)")
        ax.set_ylabel(f"PC2 ({100 * ev[1]:.0f} %)")
        if title:
            ax.set_title(title)
        ax.legend(loc="best", fontsize="small")
        return fig


def _limit_view(ax: Any, ref_xy: np.ndarray, other_xy: np.ndarray) -> None:
    """Frame the reference and the bulk (2nd to 98th percentile) of the other set, so a few far-out
    synthetic series do not squeeze the picture; the count left outside goes in a note."""
    lo = np.minimum(ref_xy.min(axis=0), np.percentile(other_xy, 2, axis=0))
    hi = np.maximum(ref_xy.max(axis=0), np.percentile(other_xy, 98, axis=0))
    pad = 0.08 * np.maximum(hi - lo, 1e-9)
    lo, hi = lo - pad, hi + pad
    ax.set_xlim(lo[0], hi[0])
    ax.set_ylim(lo[1], hi[1])
    outside = int(np.count_nonzero(np.any((other_xy < lo) | (other_xy > hi), axis=1)))
    if outside:
        ax.annotate(f"{outside} points outside the view", xy=(0.01, 0.01), xycoords="axes fraction",
                    fontsize="x-small", color="gray")


def coverage_mask(space: FeatureSpace) -> np.ndarray:
    """Reference rows whose nearest other row is nearer than their nearest other reference row."""
    ref = space.reference_z
    to_other = nearest_distances(ref, space.other_z)
    to_ref = nearest_distances(ref, ref, exclude_self=True)
    return to_other < to_ref
