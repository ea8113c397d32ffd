"""Size-fair fidelity of a synthetic set to a reference set, measured on feature rows.

Four nearest-neighbour measures and one classifier test, all on features standardised by the
reference, with both sets at the same size (the larger side subsampled, ``n_repeats`` times):

* precision and recall of the k-nearest-neighbour manifolds (Kynkäänniemi et al., 2019): the share
  of synthetic rows inside the union of the reference's k-NN balls, and the share of reference rows
  inside the union of the synthetic set's k-NN balls;
* density and coverage (Naeem et al., 2020): the mean count of reference k-NN balls that hold a
  synthetic row, divided by k, and the share of reference balls that hold at least one synthetic row;
* the classifier two-sample test: the cross-validated AUC of telling reference from synthetic rows,
  0.5 when they cannot be told apart and 1 when they are disjoint.

Coverage-like shares grow with the size of the synthetic set (more draws land in more balls), and the
k-NN radii shrink as the reference grows; only at equal sizes are two sets, or a synthetic set and a
real one, compared fairly. Everything here is NumPy; ``classifier="forest"`` uses scikit-learn.
matplotlib is imported only when a plot is drawn.
"""

from __future__ import annotations

import math
from dataclasses import dataclass, field
from typing import Any, Mapping, Sequence

import numpy as np

METRICS = ("precision", "recall", "density", "coverage", "auc")
CLASSIFIERS = ("knn", "forest")
_FOLDS = 5


def _sq_distances(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    """(a, b) squared distances from exact differences, not the expanded form, so equal rows give
    exactly 0; in row blocks that keep the (block, b, features) array near 16 MB."""
    out = np.empty((a.shape[0], b.shape[0]))
    step = max(1, 2_000_000 // max(1, b.shape[0] * max(1, a.shape[1])))
    for lo in range(0, a.shape[0], step):
        out[lo:lo + step] = ((a[lo:lo + step, None, :] - b[None, :, :]) ** 2).sum(axis=2)
    return out


def _kth_radius(rows: np.ndarray, k: int) -> np.ndarray:
    """Squared distance from each row to its k-th nearest other row (inf when there are not k others)."""
    n = rows.shape[0]
    if n <= k:
        return np.full(n, np.inf)
    d = _sq_distances(rows, rows)
    np.fill_diagonal(d, np.inf)
    return np.partition(d, k - 1, axis=1)[:, k - 1]


def manifold_metrics(real: np.ndarray, fake: np.ndarray, k: int) -> dict[str, float]:
    """Precision, recall, density and coverage of ``fake`` against ``real`` (rows already standardised)."""
    real = np.asarray(real, dtype=np.float64)
    fake = np.asarray(fake, dtype=np.float64)
    r_real = _kth_radius(real, k)
    r_fake = _kth_radius(fake, k)
    d = _sq_distances(real, fake)  # (real, fake)
    inside_real = d <= r_real[:, None]  # fake j inside real ball i
    inside_fake = d <= r_fake[None, :]  # real i inside fake ball j
    return {
        "precision": float(inside_real.any(axis=0).mean()),
        "recall": float(inside_fake.any(axis=1).mean()),
        "density": float(inside_real.sum() / (k * fake.shape[0])),
        "coverage": float(inside_real.any(axis=1).mean()),
    }


def auc_score(labels: np.ndarray, scores: np.ndarray) -> float:
    """Area under the ROC curve (Mann-Whitney U with mid-ranks for ties)."""
    labels = np.asarray(labels, dtype=bool)
    scores = np.asarray(scores, dtype=np.float64)
    n1, n0 = int(labels.sum()), int((~labels).sum())
    if n1 == 0 or n0 == 0:
        return math.nan
    order = np.argsort(scores, kind="stable")
    s = scores[order]
    ranks = np.empty(s.size)
    i = 0
    while i < s.size:  # mid-ranks of tied runs
        j = i
        while j + 1 < s.size and s[j + 1] == s[i]:
            j += 1
        ranks[i:j + 1] = 0.5 * (i + j) + 1.0
        i = j + 1
    r = np.empty(s.size)
    r[order] = ranks
    return float((r[labels].sum() - n1 * (n1 + 1) / 2.0) / (n1 * n0))


def _knn_scores(train: np.ndarray, train_y: np.ndarray, test: np.ndarray) -> np.ndarray:
    """Share of synthetic rows among the k nearest training rows, k = sqrt(n)."""
    k = int(min(train.shape[0], max(3, round(math.sqrt(train.shape[0])))))
    d = _sq_distances(test, train)
    idx = np.argsort(d, axis=1, kind="stable")[:, :k]
    return train_y[idx].mean(axis=1)


def _forest_scores(train: np.ndarray, train_y: np.ndarray, test: np.ndarray, seed: int) -> np.ndarray:
    try:
        from sklearn.ensemble import RandomForestClassifier
    except ImportError as e:  # pragma: no cover - depends on the environment
        raise ImportError("classifier='forest' needs scikit-learn (pip install scikit-learn); "
                          "classifier='knn' needs nothing beyond NumPy") from e
    clf = RandomForestClassifier(n_estimators=50, min_samples_leaf=2, random_state=seed % (2 ** 32), n_jobs=1)
    clf.fit(train, train_y)
    return clf.predict_proba(test)[:, 1]


def classifier_auc(real: np.ndarray, fake: np.ndarray, rng: np.random.Generator, classifier: str = "knn") -> float:
    """Cross-validated AUC (5 stratified folds, out-of-fold scores pooled) of telling fake from real."""
    x = np.concatenate([real, fake])
    y = np.concatenate([np.zeros(real.shape[0]), np.ones(fake.shape[0])])
    folds = np.empty(y.size, dtype=np.int64)
    for label in (0.0, 1.0):
        idx = np.flatnonzero(y == label)
        folds[rng.permutation(idx)] = np.arange(idx.size) % _FOLDS
    # A synthetic row equal to a reference row goes into that row's fold: otherwise the classifier
    # learns the copy and calls its twin synthetic, and a set of copies would look distinguishable.
    seen = {row.tobytes(): folds[i] for i, row in enumerate(real)}
    for j, row in enumerate(fake):
        f = seen.get(row.tobytes())
        if f is not None:
            folds[real.shape[0] + j] = f
    scores = np.empty(y.size)
    for f in range(_FOLDS):
        test = folds == f
        if not test.any():
            continue
        if classifier == "forest":
            scores[test] = _forest_scores(x[~test], y[~test], x[test], int(rng.integers(0, 2 ** 31)))
        else:
            scores[test] = _knn_scores(x[~test], y[~test], x[test])
    return auc_score(y.astype(bool), scores)


@dataclass
class Fidelity:
    """Size-fair fidelity figures: each metric's mean and standard deviation over the repeats.

    ``n`` is the common size both sets were brought to, ``n_reference`` and ``n_synthetic`` the sizes
    given; ``values`` holds every repeat (rows) of every metric (columns, in :data:`METRICS` order);
    ``components`` the same figures per recipe component (by name), when the synthetic set had them."""

    n: int
    n_reference: int
    n_synthetic: int
    k: int
    values: np.ndarray = field(repr=False)
    features: tuple[str, ...] = field(default=(), repr=False)
    components: dict[str, "Fidelity"] = field(default_factory=dict, repr=False)
    reference_rows: np.ndarray | None = field(default=None, repr=False)  # standardised
    synthetic_rows: np.ndarray | None = field(default=None, repr=False)
    classifier: str = "knn"

    def mean(self, metric: str) -> float:
        col = self.values[:, METRICS.index(metric)]
        return float(np.nanmean(col)) if np.isfinite(col).any() else math.nan

    def std(self, metric: str) -> float:
        col = self.values[:, METRICS.index(metric)]
        return float(np.nanstd(col)) if np.isfinite(col).any() else math.nan

    @property
    def precision(self) -> float:
        return self.mean("precision")

    @property
    def recall(self) -> float:
        return self.mean("recall")

    @property
    def density(self) -> float:
        return self.mean("density")

    @property
    def coverage(self) -> float:
        return self.mean("coverage")

    @property
    def auc(self) -> float:
        return self.mean("auc")

    def as_dict(self) -> dict[str, float]:
        return {m: self.mean(m) for m in METRICS}

    def summary(self) -> str:
        """One line: the metrics with their spread, and the sizes they were measured at."""
        parts = [f"{m} {self.mean(m):.2f} ± {self.std(m):.2f}" for m in METRICS]
        repeats = self.values.shape[0]
        return (", ".join(parts) + f" (k = {self.k}, both sets at {self.n} series: {self.n_reference} reference, "
                f"{self.n_synthetic} synthetic, {repeats} repeats)")

    def __str__(self) -> str:
        return self.summary()

    def plot(self, *, title: str | None = None, max_components: int = 20) -> Any:
        """Bars of the five metrics (with their spread) and, when there are components, each component's
        precision and density; with the rows, the first two principal axes of both sets. Returns the
        matplotlib figure."""
        import matplotlib

        if matplotlib.get_backend().lower() not in ("agg", "module://matplotlib_inline.backend_inline"):
            matplotlib.use("Agg", force=False)
        import matplotlib.pyplot as plt

        panels = 1 + bool(self.components) + (self.reference_rows is not None)
        fig, axes = plt.subplots(1, panels, figsize=(4.6 * panels, 4.0), squeeze=False)
        ax = axes[0, 0]
        means = [self.mean(m) for m in METRICS]
        spread = [self.std(m) for m in METRICS]
        ax.bar(range(len(METRICS)), means, yerr=spread, color=["tab:blue"] * 4 + ["tab:orange"], capsize=3)
        ax.axhline(1.0, color="gray", lw=0.6)
        ax.axhline(0.5, color="tab:orange", lw=0.6, ls=":")
        ax.set_xticks(range(len(METRICS)), METRICS, rotation=20)
        ax.set_ylim(0, max(1.25, max([m for m in means if math.isfinite(m)] + [0]) * 1.1))
        ax.set_title(title or f"fidelity at equal size (n = {self.n}, k = {self.k})", fontsize="medium")
        col = 1
        if self.components:
            ax = axes[0, col]
            col += 1
            names = list(self.components)[:max_components]
            y = np.arange(len(names))
            ax.barh(y - 0.2, [self.components[c].precision for c in names], height=0.4, label="precision")
            ax.barh(y + 0.2, [self.components[c].density for c in names], height=0.4, label="density")
            ax.set_yticks(y, names, fontsize="x-small")
            ax.invert_yaxis()
            ax.axvline(1.0, color="gray", lw=0.6)
            ax.legend(fontsize="x-small")
            ax.set_title("per component", fontsize="medium")
        if self.reference_rows is not None:
            from velmora._featurespace import Projection

            ax = axes[0, col]
            proj = Projection.fit(self.reference_rows)
            s = proj.transform(self.synthetic_rows)
            r = proj.transform(self.reference_rows)
            ax.scatter(s[:, 0], s[:, 1], s=6, alpha=0.4, color="tab:blue", label="synthetic", linewidths=0)
            ax.scatter(r[:, 0], r[:, 1], s=18, color="tab:red", marker="x", label="reference")
            lo = np.minimum(r.min(axis=0), np.percentile(s, 2, axis=0))
            hi = np.maximum(r.max(axis=0), np.percentile(s, 98, axis=0))
            pad = 0.08 * np.maximum(hi - lo, 1e-9)
            ax.set_xlim(lo[0] - pad[0], hi[0] + pad[0])
            ax.set_ylim(lo[1] - pad[1], hi[1] + pad[1])
            ax.set_xlabel("PC1")
            ax.set_ylabel("PC2")
            ax.legend(fontsize="x-small")
            ax.set_title("standardised features", fontsize="medium")
        fig.tight_layout()
        return fig


def compare(reference: np.ndarray, synthetic: np.ndarray, *, k: int = 5, seed: int = 0, n_repeats: int = 10,
            classifier: str = "knn", component: np.ndarray | None = None,
            component_names: Sequence[str] | None = None, features: Sequence[str] = (),
            keep_rows: bool = True) -> Fidelity:
    """Size-fair fidelity of synthetic feature rows to reference feature rows.

    Both are standardised by the reference (NaN becomes the reference median). With ``n`` the smaller
    size, each repeat draws ``n`` rows without replacement from the larger side (the smaller is taken
    whole), then measures the four k-NN metrics and the classifier AUC. ``component`` (one label per
    synthetic row) adds the same figures per component, the component at its own size against the
    reference brought to the same size. Deterministic from ``seed``."""
    from velmora._featurespace import Scaler

    if classifier not in CLASSIFIERS:
        raise ValueError(f"classifier must be one of {list(CLASSIFIERS)}, got {classifier!r}")
    reference = np.asarray(reference, dtype=np.float64)
    synthetic = np.asarray(synthetic, dtype=np.float64)
    if reference.ndim != 2 or synthetic.ndim != 2 or reference.shape[1] != synthetic.shape[1]:
        raise ValueError(f"feature rows must be 2-D with equal widths, got {reference.shape} and {synthetic.shape}")
    scaler = Scaler.fit(reference)
    ref_z = scaler.transform(reference)
    syn_z = scaler.transform(synthetic)
    rng = np.random.Generator(np.random.PCG64(seed))
    out = _measure(ref_z, syn_z, k, rng, n_repeats, classifier)
    out.features = tuple(features)
    if keep_rows:
        out.reference_rows, out.synthetic_rows = ref_z, syn_z
    if component is not None:
        component = np.asarray(component)
        labels = list(dict.fromkeys(component.tolist()))
        for lab in sorted(labels):
            rows = syn_z[component == lab]
            name = component_names[lab] if component_names is not None else str(lab)
            if rows.shape[0] > k:
                out.components[name] = _measure(ref_z, rows, k, rng, n_repeats, classifier)
    return out


def _measure(ref_z: np.ndarray, syn_z: np.ndarray, k: int, rng: np.random.Generator, n_repeats: int,
             classifier: str) -> Fidelity:
    n = min(ref_z.shape[0], syn_z.shape[0])
    if n <= k:
        raise ValueError(f"both sets need more than k = {k} series; got {ref_z.shape[0]} reference and "
                         f"{syn_z.shape[0]} synthetic")
    values = np.empty((n_repeats, len(METRICS)))
    for r in range(n_repeats):
        a = ref_z if ref_z.shape[0] == n else ref_z[np.sort(rng.choice(ref_z.shape[0], n, replace=False))]
        b = syn_z if syn_z.shape[0] == n else syn_z[np.sort(rng.choice(syn_z.shape[0], n, replace=False))]
        m = manifold_metrics(a, b, k)
        m["auc"] = classifier_auc(a, b, rng, classifier) if n >= _FOLDS else math.nan
        values[r] = [m[x] for x in METRICS]
    return Fidelity(n, ref_z.shape[0], syn_z.shape[0], k, values, classifier=classifier)


def describe(f: Fidelity, label: str = "") -> str:
    """The headline figures in one sentence (for a recipe's description)."""
    return (f"{label}density {f.density:.2f}, coverage {f.coverage:.2f}, precision {f.precision:.2f}, "
            f"recall {f.recall:.2f}, classifier AUC {f.auc:.2f} (k = {f.k}, {f.n} series a side)")


def table(rows: Mapping[str, Fidelity]) -> str:
    """A plain text table of several results (one line each)."""
    head = f"{'':<24} {'n':>5} " + " ".join(f"{m:>13}" for m in METRICS)
    lines = [head]
    for name, f in rows.items():
        lines.append(f"{name:<24} {f.n:>5} " + " ".join(f"{f.mean(m):>6.2f} ±{f.std(m):>5.2f}" for m in METRICS))
    return "\n".join(lines)
