"""Feature space of a set of series: the twelve native features and eight more scale-free ones
(FEATURE_SPACE), their standardisation, a 2-D projection and a scatter plot.

Shared by the calibration tools and the corpus data card. matplotlib is imported only when a plot is
drawn.
"""

from __future__ import annotations

from dataclasses import dataclass, field
import math
import warnings
from typing import Any, Sequence

import numpy as np

from velmora import augmentation

FEATURE_NAMES = (
    "spectral_entropy", "trend_strength", "seasonal_strength", "acf1", "acf10", "diff1_acf1",
    "seasonal_acf1", "spikiness", "lumpiness", "max_level_shift", "max_var_shift", "crossing_points",
)


# Scale-free features beyond the twelve, computed here in NumPy on the standardised series z (mean 0,
# variance 1) of n values, with d = diff(z) and p the period (None when absent or longer than n / 2).
# Each maps an (m, n) block of equal-length series to m values; see docs/calibrate.md for the formulas.
EXTRA_FEATURES: dict[str, str] = {
    "diff2_acf1": "lag-1 autocorrelation of the second differences diff(z, 2)",
    "diff1_seasonal_acf": "autocorrelation of d at lag p (0 without a period)",
    "arch_r2": "R^2 of e_t^2 regressed on e_{t-1}^2 .. e_{t-4}^2, e the residuals of an AR(2) fit of z "
               "(ARCH heterogeneity)",
    "stability": "variance of the means of non-overlapping windows of z, width p (10 without a period)",
    "hurst": "1 + slope / 2 of log var(block means of z) against log block size, sizes 1, 2, 4, 8, 16 "
             "with at least 8 blocks (aggregated variance), clipped to [0, 1.5]",
    "kpss_log": "log of the KPSS level statistic sum(S_t^2) / (n^2 s^2), S the partial sums of z, s^2 the "
                "Bartlett long-run variance with lag floor(4 (n / 100)^(1/4))",
    "nonlinearity": "(SSR_1 - SSR_3) / SSR_1 for z_t regressed on z_{t-1} (SSR_1) and also on z_{t-1}^2, "
                    "z_{t-1}^3 (SSR_3)",
    "crossing_rate": "crossings of the median per step: crossing_points / (n - 1)",
}
FEATURE_SPACE = FEATURE_NAMES + tuple(EXTRA_FEATURES)


def _acf_at(x: np.ndarray, lag: int) -> np.ndarray:
    x = x - x.mean(axis=1, keepdims=True)
    den = (x ** 2).sum(axis=1)
    if lag >= x.shape[1]:
        return np.full(x.shape[0], np.nan)
    num = (x[:, lag:] * x[:, :-lag]).sum(axis=1)
    return np.where(den > 1e-12, num / np.where(den > 1e-12, den, 1.0), 0.0)


def _r2_gain(y: np.ndarray, base: list[np.ndarray], extra: list[np.ndarray]) -> tuple[np.ndarray, np.ndarray]:
    """Residual square sums of y on [1, base] and on [1, base, extra], for every row at once."""
    def ssr(cols: list[np.ndarray]) -> np.ndarray:
        return _residuals(y, cols).__pow__(2).sum(axis=1)
    return ssr(base), ssr(base + extra)


def _residuals(y: np.ndarray, cols: list[np.ndarray]) -> np.ndarray:
    """Least-squares residuals of each row of y on [1, cols] (batched normal equations)."""
    x = np.stack([np.ones_like(y)] + cols, axis=1)  # (m, q, t)
    xtx = x @ x.transpose(0, 2, 1) + 1e-9 * np.eye(x.shape[1])
    beta = np.linalg.solve(xtx, x @ y[:, :, None])  # (m, q, 1)
    return y - (beta.transpose(0, 2, 1) @ x)[:, 0, :]


def _extra_block(z: np.ndarray, period: int | None) -> dict[str, np.ndarray]:
    m, n = z.shape
    p = period if period is not None and period <= n // 2 else None
    d = np.diff(z, axis=1)
    out: dict[str, np.ndarray] = {}
    out["diff2_acf1"] = _acf_at(np.diff(z, n=2, axis=1), 1) if n >= 4 else np.full(m, np.nan)
    out["diff1_seasonal_acf"] = _acf_at(d, p) if p else np.zeros(m)
    lags = 4
    if n > 3 * lags + 2:
        # pre-whitened by an AR(2) fit, so plain autocorrelation (or over-differencing) is not read as ARCH
        e2 = _residuals(z[:, 2:], [z[:, 1:-1], z[:, :-2]]) ** 2
        y = e2[:, lags:]
        y = y / np.maximum(y.std(axis=1, keepdims=True), 1e-12)
        cols = [e2[:, lags - j:-j] / np.maximum(e2.std(axis=1, keepdims=True), 1e-12) for j in range(1, lags + 1)]
        tss = ((y - y.mean(axis=1, keepdims=True)) ** 2).sum(axis=1)
        _, ssr = _r2_gain(y, [], cols)
        out["arch_r2"] = np.where(tss > 1e-12, 1.0 - ssr / np.where(tss > 1e-12, tss, 1.0), 0.0)
    else:
        out["arch_r2"] = np.full(m, np.nan)
    w = p or 10
    if w <= n // 2:
        blocks = n // w
        out["stability"] = z[:, :blocks * w].reshape(m, blocks, w).mean(axis=2).var(axis=1)
    else:
        out["stability"] = np.full(m, np.nan)
    sizes, logv = [], []
    for s in (1, 2, 4, 8, 16):
        if n // s >= 8:
            b = n // s
            v = z[:, :b * s].reshape(m, b, s).mean(axis=2).var(axis=1)
            sizes.append(math.log(s))
            logv.append(np.log(np.maximum(v, 1e-300)))
    if len(sizes) >= 2:
        xs = np.array(sizes) - np.mean(sizes)
        ly = np.stack(logv, axis=1)
        slope = ((ly - ly.mean(axis=1, keepdims=True)) * xs).sum(axis=1) / (xs ** 2).sum()
        out["hurst"] = np.clip(1.0 + slope / 2.0, 0.0, 1.5)
    else:
        out["hurst"] = np.full(m, np.nan)
    zc = z - z.mean(axis=1, keepdims=True)
    partial = np.cumsum(zc, axis=1)
    lag = int(4 * (n / 100.0) ** 0.25)
    lrv = (zc ** 2).sum(axis=1) / n
    for j in range(1, min(lag, n - 1) + 1):
        lrv = lrv + 2.0 * (1.0 - j / (lag + 1.0)) * (zc[:, j:] * zc[:, :-j]).sum(axis=1) / n
    stat = (partial ** 2).sum(axis=1) / (n ** 2 * np.maximum(lrv, 1e-12))
    out["kpss_log"] = np.log(np.maximum(stat, 1e-12))
    y, x1 = z[:, 1:], z[:, :-1]
    ssr1, ssr3 = _r2_gain(y, [x1], [x1 ** 2, x1 ** 3])
    out["nonlinearity"] = np.where(ssr1 > 1e-12, (ssr1 - ssr3) / np.where(ssr1 > 1e-12, ssr1, 1.0), 0.0)
    med = np.median(z, axis=1, keepdims=True)
    below = z <= med
    out["crossing_rate"] = (below[:, 1:] != below[:, :-1]).sum(axis=1) / (n - 1)
    return out


def extra_feature_matrix(series: Sequence[np.ndarray], period: int | None = None,
                         names: Sequence[str] = tuple(EXTRA_FEATURES)) -> np.ndarray:
    """(n, len(names)) rows of the extra features, series of equal length computed together."""
    series = as_series_list(series)
    out = np.full((len(series), len(names)), np.nan)
    lengths = np.array([s.size for s in series])
    for n in np.unique(lengths):
        idx = np.flatnonzero(lengths == n)
        block = np.stack([series[i] for i in idx])
        sd = block.std(axis=1, keepdims=True)
        z = (block - block.mean(axis=1, keepdims=True)) / np.where(sd > 0, sd, 1.0)
        with np.errstate(all="ignore"):
            values = _extra_block(z, period)
        for j, name in enumerate(names):
            out[idx, j] = values[name]
    return out


def check_features(features: Any) -> tuple[str, ...]:
    """A feature selection as a tuple of names of FEATURE_SPACE: None is the twelve, "all" the whole space."""
    if features is None:
        return FEATURE_NAMES
    if isinstance(features, str):
        if features == "all":
            return FEATURE_SPACE
        features = (features,)
    features = tuple(features)
    unknown = [str(f) for f in features if f not in FEATURE_SPACE]
    if unknown or not features:
        raise ValueError(f"features must be a non-empty subset of {list(FEATURE_SPACE)}; unknown {unknown}")
    if len(set(features)) != len(features):
        raise ValueError(f"features name a feature twice: {list(features)}")
    return features


def space_matrix(series: Sequence[np.ndarray], period: int | None = None, n_workers: int = 0,
                 features: Sequence[str] = FEATURE_NAMES) -> np.ndarray:
    """(n, len(features)) rows of any features of FEATURE_SPACE, in the order asked."""
    series = as_series_list(series)
    out = np.empty((len(series), len(features)))
    base = [j for j, f in enumerate(features) if f in FEATURE_NAMES]
    extra = [j for j, f in enumerate(features) if f not in FEATURE_NAMES]
    if base:
        twelve = feature_matrix(series, period, n_workers)
        out[:, base] = twelve[:, [FEATURE_NAMES.index(features[j]) for j in base]]
    if extra:
        out[:, extra] = extra_feature_matrix(series, period, [features[j] for j in extra])
    return out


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
        with np.errstate(all="ignore"), warnings.catch_warnings():
            warnings.simplefilter("ignore", RuntimeWarning)  # a feature undefined for every series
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


def pairwise_sq(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """(len(a), len(b)) squared distances by the expanded form (no (a, b, features) array)."""
    return np.maximum((a ** 2).sum(axis=1)[:, None] - 2.0 * a @ b.T + (b ** 2).sum(axis=1)[None, :], 0.0)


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
