"""Data cards: what a corpus holds, at a glance.

    from velmora import card
    c = card.describe("corpus.parquet")        # a recipe corpus, a dataset directory,
    print(c.to_markdown())                     # a plain corpus or a RecipeBatch
    c.save()                                   # corpus.card.md + corpus.card.png beside it

A card gives the series per component, a histogram of every drawn parameter
(bins for numbers, counts for named choices, sizes for arrays), the lengths,
the injections, and the twelve-feature set of a seeded sample projected to
its first two principal axes, so one picture shows how diverse the corpus is.

The corpus is read a column at a time and the series values only in the row
groups that hold a sampled series, so a card of a large corpus stays small in
memory. The sample is chosen by a hash of the series id and the seed: the
same series are drawn whether the corpus is one file or many.
"""

from __future__ import annotations

import math
import os
import re
import warnings
from collections.abc import Sequence
from dataclasses import dataclass, field
from typing import Any, NamedTuple

import numpy as np

from velmora import _featurespace as fs
from velmora import catalog, columnar, corpus

DEFAULT_SAMPLE = 1000
HISTOGRAM_BINS = 12
# A number column with at most this many distinct values is shown as counts per value
# (a choice of periods, an integer order), not as bins.
DISCRETE_MAX = 12
_SPARK = "▁▂▃▄▅▆▇█"
_SAMPLE_SALT = np.uint64(0xCA4D5A3B1E000000)
_CARD_SUFFIXES = (".parquet", ".npz")
# Sampled series per injection that are made again to see which marked positions changed a value.
CHECK_MAX = 200
# Where a recipe records a kind's main seasonal period (tsi: the first of its pool), when the corpus has
# no period column.
PERIOD_PARAMS = {"seasonal": "seasonality_period", "mar": "seasonal_period", "tsi": "seasonal_periods"}


# One error class for every corpus fault, the reader's.
CorpusError = corpus.CorpusError


# ------------------------------------------------------------- the card

@dataclass
class Histogram:
    """Counts of a parameter: bins (``edges`` has one more entry than ``counts``) or, where ``values``
    is set, one count per distinct value (numbers or names)."""

    counts: np.ndarray
    edges: np.ndarray | None = None
    values: tuple[Any, ...] | None = None
    log: bool = False

    @property
    def total(self) -> int:
        return int(np.sum(self.counts))

    def as_dict(self) -> dict[Any, int]:
        """Value -> count (discrete), or ``(low, high)`` bin -> count."""
        if self.values is not None:
            return {v: int(c) for v, c in zip(self.values, self.counts)}
        assert self.edges is not None
        return {(float(a), float(b)): int(c) for a, b, c in zip(self.edges[:-1], self.edges[1:], self.counts)}


@dataclass
class ParamSummary:
    """One recorded parameter (a ``param.*`` or numeric ``inject.*`` column)."""

    name: str
    type: str  # "number", "name", "array" or "fixed"
    components: tuple[str, ...]
    n: int  # series that hold a value
    histogram: Histogram | None = None
    low: float | None = None
    median: float | None = None
    high: float | None = None
    sizes: dict[int, int] | None = None  # arrays: series per array size
    value: Any = None  # fixed: the value


@dataclass
class ComponentCount:
    name: str
    kind: str
    count: int


class InjectionCount(NamedTuple):
    """One injection: series drawn for it (None where the corpus does not record the draw), series with
    marks, and in the sampled series with marks (``checked`` of them, up to :data:`CHECK_MAX`) the marked
    positions and those that changed a value."""

    name: str
    drawn: int | None
    marked: int
    checked: int = 0
    positions: int = 0
    changed: int = 0


@dataclass
class Example:
    """One series of a component, shown as its sparkline: the series id, its values and its period."""

    series: int
    values: np.ndarray
    period: int


@dataclass
class DataCard:
    """Summary of a corpus; see :func:`describe`."""

    source: str
    title: str
    layout: str  # "recipe" or "homogeneous"
    n_series: int
    n_points: int
    files: int
    seed: int | None
    version: str | None
    recipe_toml: str | None
    components: list[ComponentCount]
    lengths: Histogram
    length_stats: dict[str, float]
    params: list[ParamSummary]
    injections: list[InjectionCount]
    sample_ids: np.ndarray
    sample_components: np.ndarray  # index into components, per sampled series
    features: np.ndarray  # (k, 12) twelve-feature rows of the sample
    xy: np.ndarray  # (k, 2) the rows projected
    explained: np.ndarray  # variance share of the two axes
    period: int | None  # the period given to describe() for every series, else None
    sample_seed: int
    periods: np.ndarray = field(default_factory=lambda: np.zeros(0, np.int64))  # per sampled series, 0: none
    examples: list[Example | None] = field(default_factory=list)  # per component
    skipped: int = 0  # sampled series with fewer than 3 observed values
    path: str | None = field(default=None, repr=False)  # the corpus on disk, if any

    @property
    def component_counts(self) -> dict[str, int]:
        return {c.name: c.count for c in self.components}

    def param(self, name: str) -> ParamSummary:
        for p in self.params:
            if p.name == name:
                return p
        raise KeyError(f"the corpus records no parameter {name!r}; it records: "
                       f"{', '.join(p.name for p in self.params) or 'none'}")

    # -------------------------------------------------- text
    def to_markdown(self, image: str | None = None) -> str:
        """The card as markdown; ``image`` is the path of the plot to show (relative to the card)."""
        out: list[str] = [f"# Data card: {_md(self.title)}", ""]
        what = "recipe corpus" if self.layout == "recipe" else f"corpus of one kind ({_md(self.components[0].kind)})"
        where = "`" + str(self.source).replace("`", "'").replace("\n", " ") + "`"
        where += f", {self.files} files" if self.files > 1 else ""
        bits = [f"{what}, {where}"]
        if self.seed is not None:
            bits.append(f"seed {self.seed}")
        if self.version:
            bits.append(f"written by velmora {self.version}")
        out += ["; ".join(bits) + ".", ""]
        ls = self.length_stats
        if self.n_series:
            out += [f"**{self.n_series:,} series, {self.n_points:,} points.** "
                    f"Lengths {_num(ls['min'])} to {_num(ls['max'])} (median {_num(ls['median'])}, "
                    f"mean {_num(ls['mean'])}) `{_spark(self.lengths.counts)}`", ""]
        else:
            out += ["**No series.**", ""]
        if image:
            out += [f"![feature space of a sample of {self.sample_ids.size} series]({image})", ""]
        out += ["## Components", "", "One example series per component (its first sampled series), as a sparkline of "
                "its values over time.", "",
                "| component | kind | series | share | example |", "|---|---|---:|---:|---|"]
        for c, ex in zip(self.components, self.examples or [None] * len(self.components)):
            spark = "" if ex is None else (f"`{_line_spark(ex.values)}` series {ex.series}, {ex.values.size} points"
                                           + (f", period {ex.period}" if ex.period else ""))
            out.append(f"| {_md(c.name)} | {_md(c.kind)} | {c.count:,} | {_pct(c.count, self.n_series)} | {spark} |")
        out.append("")
        if self.injections:
            out += ["## Injections", "",
                    "Marked positions are checked in the sampled series that carry marks (up to "
                    f"{CHECK_MAX} per injection): each is made again without that injection, and a position "
                    "counts when it changed a value (a changepoint when the values from it to the next one "
                    "differ; a missing position when its value is NaN).", "",
                    "| injection | series drawn for it | series with marks | sampled series checked "
                    "| marked positions | that changed a value |", "|---|---:|---:|---:|---:|---:|"]
            for inj in self.injections:
                d = "" if inj.drawn is None else _count(inj.drawn, self.n_series)
                ch = f"{inj.changed:,} ({_pct(inj.changed, inj.positions)})" if inj.positions else ""
                out.append(f"| {_md(inj.name)} | {d} | {_count(inj.marked, self.n_series)} | {inj.checked:,} | "
                           f"{inj.positions:,} | {ch} |")
            out.append("")
        numbers = [p for p in self.params if p.type == "number"]
        names = [p for p in self.params if p.type == "name"]
        arrays = [p for p in self.params if p.type == "array"]
        fixed = [p for p in self.params if p.type == "fixed"]
        if numbers or names or arrays:
            out += ["## Drawn parameters", ""]
        if numbers:
            out += ["Numbers: the histogram has one bar per bin (log-spaced where marked *log*) or, for a "
                    "few distinct values, one count per value.", "",
                    "| parameter | components | series | min | median | max | histogram |",
                    "|---|---|---:|---:|---:|---:|---|"]
            for p in numbers:
                out.append(f"| {_md(p.name)} | {_comps(p)} | {p.n:,} | {_num(p.low)} | {_num(p.median)} | "
                           f"{_num(p.high)} | {_hist_text(p.histogram)} |")
            out.append("")
        if names:
            out += ["Named choices:", "", "| parameter | components | series | counts |", "|---|---|---:|---|"]
            for p in names:
                assert p.histogram is not None
                counts = ", ".join(f"{_md(v)} {c:,}" for v, c in p.histogram.as_dict().items())
                out.append(f"| {_md(p.name)} | {_comps(p)} | {p.n:,} | {counts} |")
            out.append("")
        if arrays:
            out += ["Arrays (per-series coefficient vectors and matrices):", "",
                    "| parameter | components | series | sizes | values from | to | histogram of the values |",
                    "|---|---|---:|---|---:|---:|---|"]
            for p in arrays:
                sizes = ", ".join(f"{k}: {v:,}" for k, v in sorted((p.sizes or {}).items()))
                out.append(f"| {_md(p.name)} | {_comps(p)} | {p.n:,} | {sizes} | {_num(p.low)} | {_num(p.high)} | "
                           f"{_hist_text(p.histogram)} |")
            out.append("")
        if fixed:
            out += ["## Parameters", "", "Every series has the same parameters:", "",
                    "| parameter | value |", "|---|---|"]
            for p in fixed:
                out.append(f"| {_md(p.name)} | {_fixed_text(p.value)} |")
            out.append("")
        out += ["## Feature space", ""]
        k = self.sample_ids.size
        out.append(f"The twelve-feature set ({self.period_text()}) of {k:,} series drawn by a hash of the series "
                   f"id and seed {self.sample_seed}; each feature as the normal score of its rank in the sample, "
                   f"projected to the first two principal axes "
                   f"({100 * self.explained[0]:.0f} % and {100 * self.explained[1]:.0f} % of the variance)."
                   + (f" {self.skipped} sampled series with fewer than 3 observed values were left out."
                      if self.skipped else ""))
        out.append("")
        if self.features.shape[0]:
            out += ["| feature | 5 % | median | 95 % |", "|---|---:|---:|---:|"]
            # A feature undefined for every sampled series (too short for it) would warn on stderr.
            with np.errstate(all="ignore"), warnings.catch_warnings():
                warnings.simplefilter("ignore", RuntimeWarning)
                q = np.nanpercentile(self.features, [5, 50, 95], axis=0) if np.isfinite(self.features).any() \
                    else np.full((3, self.features.shape[1]), np.nan)
            for j, name in enumerate(fs.FEATURE_NAMES):
                out.append(f"| {name} | {_num(q[0, j])} | {_num(q[1, j])} | {_num(q[2, j])} |")
            if not np.isfinite(q).all():
                out += ["", "A blank row: the feature is undefined for every sampled series (too short for it)."]
            out.append("")
        if self.recipe_toml:
            # A fence longer than any run of backticks in the recipe, so its text cannot close it.
            fence = "`" * max(3, 1 + max((len(m) for m in re.findall("`+", self.recipe_toml)), default=0))
            out += ["## Recipe", "", "<details><summary>TOML (reproduces the corpus with "
                    "<code>velmora generate --recipe</code>)</summary>", "", fence + "toml",
                    self.recipe_toml.rstrip(), fence, "", "</details>", ""]
        return "\n".join(out)

    def __str__(self) -> str:
        return self.to_markdown()

    def period_text(self) -> str:
        """The seasonal periods the features were computed with, in words."""
        if self.period:
            return f"period {self.period} for every series"
        if not self.periods.size:
            return "no seasonal period"
        values, counts = np.unique(self.periods, return_counts=True)
        parts = [f"{v} for {c:,}" for v, c in zip(values, counts) if v]
        none = int(counts[values == 0].sum())
        if not parts:
            return "no seasonal period"
        return "each series' own seasonal period: " + ", ".join(parts) + (f", none for {none:,}" if none else "")

    # -------------------------------------------------- picture
    def plot(self) -> Any:
        """A matplotlib figure: the sample in feature space, one colour and marker per component with a
        legend of the series per component, the lengths, and one example series per component."""
        import matplotlib

        if matplotlib.get_backend().lower() not in ("agg", "module://matplotlib_inline.backend_inline"):
            matplotlib.use("Agg", force=False)
        import matplotlib.pyplot as plt
        from matplotlib.lines import Line2D

        nc = len(self.components)
        styles = component_styles(nc)
        fig = plt.figure(figsize=(13.5, max(6.6, 1.2 + 0.4 * nc)), layout="constrained")
        outer = fig.add_gridspec(1, 3, width_ratios=(1.45, 0.82, 0.8))
        ax = fig.add_subplot(outer[0, 0])
        for ci, (color, marker) in enumerate(styles):
            sel = self.sample_components == ci
            if sel.any():
                ax.scatter(self.xy[sel, 0], self.xy[sel, 1], s=16, alpha=0.75, color=color, marker=marker,
                           linewidths=0)
        ax.set_xlabel(f"PC1 ({100 * self.explained[0]:.0f} % of the variance)")
        ax.set_ylabel(f"PC2 ({100 * self.explained[1]:.0f} % of the variance)")
        ax.set_title(f"feature space: twelve features (as normal scores) of {self.sample_ids.size:,} sampled "
                     f"series,\n{self.period_text()}", fontsize=9)
        ax.grid(alpha=0.25)

        side = outer[0, 1].subgridspec(2, 1, height_ratios=(1.7, 1.0))
        lg = fig.add_subplot(side[0])
        lg.axis("off")
        handles = [Line2D([], [], ls="none", marker=m, color=col, markersize=7) for col, m in styles]
        labels = [(f"{c.name} ({c.kind})" if c.kind != c.name else c.name) + f": {c.count:,}"
                  for c in self.components]
        lg.legend(handles, labels, loc="upper left", fontsize=8, frameon=False, borderaxespad=0,
                  title=f"component: series ({self.n_series:,} in all)", title_fontsize=9, alignment="left")

        lx = fig.add_subplot(side[1])
        h = self.lengths
        if h.values is not None:
            lx.bar([_num(v) for v in h.values], h.counts, color="0.45")
        elif h.edges is not None:
            lx.stairs(h.counts, h.edges, fill=True, color="0.45")
        lx.set_title("series lengths", fontsize=9)
        lx.set_xlabel("length (points)", fontsize=8)
        lx.set_ylabel("series", fontsize=8)
        lx.tick_params(labelsize=7)

        spark = outer[0, 2].subgridspec(max(1, nc), 1, hspace=0.0)
        first = None
        for ci, (c, (color, _)) in enumerate(zip(self.components, styles)):
            sx = fig.add_subplot(spark[ci], sharex=first)
            first = first or sx
            ex = self.examples[ci] if ci < len(self.examples) else None
            if ex is not None:
                sx.plot(ex.values, color=color, lw=0.8)
            period = f"\nperiod {ex.period}" if ex is not None and ex.period else ""
            sx.set_ylabel(c.name + period, rotation=0, ha="right", va="center", fontsize=7)
            sx.set_yticks([])
            for side_name in ("top", "right", "left"):
                sx.spines[side_name].set_visible(False)
            if ci == 0:
                sx.set_title("one example series per component\n(values, each on its own scale)", fontsize=9)
                sx.set_xlim(0, max([e.values.size for e in self.examples if e is not None] + [2]) - 1)
            if ci < nc - 1:
                sx.tick_params(axis="x", bottom=False, labelbottom=False)
            else:
                sx.tick_params(labelsize=7)
                sx.set_xlabel("time step", fontsize=8)
        fig.suptitle(f"Data card: {self.title}", fontsize=13, fontweight="bold")
        return fig

    # -------------------------------------------------- files
    def card_paths(self, path: str | os.PathLike[str] | None = None) -> tuple[str, str]:
        """Where :meth:`save` writes: ``path`` (a ``.md`` file, or a base name), else beside the corpus:
        ``corpus.parquet`` -> ``corpus.card.md`` and ``corpus.card.png``."""
        if path is None:
            if self.path is None:
                raise CorpusError("this card was made from a batch in memory: give save() a path")
            base = os.fspath(self.path).rstrip("/" + os.sep)
            stem, ext = os.path.splitext(base)
            base = (stem if ext.lower() in _CARD_SUFFIXES else base) + ".card"
        else:
            base = os.fspath(path)
            if base.lower().endswith(".md"):
                base = base[:-3]
        return base + ".md", base + ".png"

    def save(self, path: str | os.PathLike[str] | None = None) -> tuple[str, str | None]:
        """Write the markdown card and its plot (PNG, when matplotlib is installed); returns both paths
        (the second None without matplotlib)."""
        md, png = self.card_paths(path)
        try:
            import matplotlib  # noqa: F401
        except ImportError:
            png_out = None
        else:
            fig = self.plot()
            with corpus.atomic_path(png) as tmp:
                fig.savefig(tmp, dpi=90, format="png")
                os.chmod(tmp, 0o644)  # a card is for reading, unlike the private temporary file
            import matplotlib.pyplot as plt

            plt.close(fig)
            png_out = png
        text = self.to_markdown(os.path.basename(png) if png_out else None)
        with corpus.atomic_path(md) as tmp:
            with open(tmp, "w", encoding="utf-8") as fh:
                fh.write(text)
            os.chmod(tmp, 0o644)
        return md, png_out


# ------------------------------------------------------------- formatting

def _num(v: Any) -> str:
    if v is None or (isinstance(v, float) and not math.isfinite(v)):
        return ""
    v = float(v)
    if v.is_integer() and abs(v) < 1e9:
        return f"{int(v):,}" if abs(v) >= 10_000 else str(int(v))
    return f"{v:.4g}"


def _md(text: Any) -> str:
    """Text from the corpus (names, choices) made inert in a markdown table: no cell breaks, no HTML."""
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace("|", "\\|")
            .replace("\n", " ").replace("`", "'"))


def _count(a: int, n: int) -> str:
    return f"{a:,} ({_pct(a, n)})" if n else f"{a:,}"


def _pct(a: int, n: int) -> str:
    return f"{100 * a / n:.1f} %" if n else ""


def _spark(counts: np.ndarray) -> str:
    counts = np.asarray(counts, dtype=np.float64)
    if counts.size == 0 or counts.max() <= 0:
        return ""
    # A bin with any series gets at least the lowest bar, so it never reads as empty.
    levels = np.where(counts > 0, 1 + np.floor((counts / counts.max()) * (len(_SPARK) - 1) - 1e-9), 0)
    return "".join(_SPARK[int(k) - 1] if k > 0 else " " for k in levels)


def _hist_text(h: Histogram | None) -> str:
    if h is None:
        return ""
    if h.values is not None:
        return ", ".join(f"{_num(v) if isinstance(v, float) else _md(v)}: {int(c):,}"
                         for v, c in zip(h.values, h.counts))
    return f"`{_spark(h.counts)}`" + (" *log*" if h.log else "")


def _comps(p: ParamSummary) -> str:
    return ", ".join(_md(c) for c in p.components) if len(p.components) <= 3 else f"{len(p.components)} components"


def _fixed_text(v: Any) -> str:
    if isinstance(v, (list, tuple)):
        return "[" + ", ".join(_num(x) for x in v) + "]"
    return _num(v) if isinstance(v, (int, float)) else str(v)


# Ten colours that stay apart (matplotlib's tab10); past ten components the colours repeat with
# another marker, so every component keeps its own colour and marker pair.
PALETTE = ("#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22",
           "#17becf")
MARKERS = ("o", "s", "^", "D", "v", "P", "X", "*")


def component_styles(n: int) -> list[tuple[str, str]]:
    """(colour, marker) of each of ``n`` components: distinct pairs for up to 80 components."""
    return [(PALETTE[i % len(PALETTE)], MARKERS[(i // len(PALETTE)) % len(MARKERS)]) for i in range(n)]


def _line_spark(values: np.ndarray, width: int = 32) -> str:
    """A series as a one-line sparkline: the mean of each of ``width`` slices on eight levels (a blank
    where a slice holds no value)."""
    v = np.asarray(values, dtype=np.float64)
    if v.size == 0:
        return ""
    edges = np.linspace(0, v.size, min(width, v.size) + 1).astype(np.int64)
    with np.errstate(all="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        means = np.array([np.nanmean(v[a:b]) for a, b in zip(edges[:-1], edges[1:])])
    ok = np.isfinite(means)
    if not ok.any():
        return " " * means.size
    lo, hi = means[ok].min(), means[ok].max()
    span = hi - lo
    means = np.where(ok, means, lo)
    with np.errstate(all="ignore"):  # a span too wide for float64 leaves every slice on the lowest level
        scaled = (means - lo) / span * (len(_SPARK) - 1) if span > 0 and np.isfinite(span) else means * 0.0
    level = np.clip(np.nan_to_num(scaled).round(), 0, len(_SPARK) - 1).astype(np.int64)
    return "".join(_SPARK[int(k)] if o else " " for k, o in zip(level, ok))


# ------------------------------------------------------------- histograms

def number_histogram(x: np.ndarray, bins: int = HISTOGRAM_BINS) -> Histogram:
    """Counts per value for a few distinct values, else ``bins`` bins (log-spaced for positive values
    spanning a decade or more whose median sits nearer the middle on a log scale, as a log-uniform prior
    draws them)."""
    x = np.asarray(x, dtype=np.float64)
    x = x[np.isfinite(x)]
    distinct = np.unique(x)
    if distinct.size <= DISCRETE_MAX:
        counts = np.array([np.count_nonzero(x == v) for v in distinct], dtype=np.int64)
        return Histogram(counts, values=tuple(float(v) for v in distinct))
    lo, hi = float(distinct[0]), float(distinct[-1])
    log = lo > 0 and hi / lo >= 10.0
    if log:
        med = float(np.median(x))
        off_lin = abs(med - (lo / 2 + hi / 2)) / (hi / 2 - lo / 2)
        off_log = abs(math.log(med) - (math.log(lo) + math.log(hi)) / 2) / ((math.log(hi) - math.log(lo)) / 2)
        log = off_log < off_lin
    t = np.linspace(0.0, 1.0, bins + 1)
    # Weighted ends rather than lo + t * (hi - lo): the span of two huge values may not be finite.
    if log:
        with np.errstate(over="ignore"):
            edges = np.exp(math.log(lo) * (1.0 - t) + math.log(hi) * t)
    else:
        edges = lo * (1.0 - t) + hi * t
    edges[0], edges[-1] = lo, hi  # exact ends, so every value lands in a bin
    counts, _ = np.histogram(x, edges)
    return Histogram(counts.astype(np.int64), edges=edges, log=log)


def _name_histogram(col: Any) -> Histogram:
    """Counts per name of a string or dictionary column (nulls left out), the most frequent first."""
    import pyarrow as pa
    import pyarrow.compute as pc

    if pa.types.is_dictionary(col.type):
        col = col.cast(col.type.value_type)  # chunks may carry different dictionaries
    vc = pc.value_counts(pc.drop_null(col))
    values = [str(v) for v in vc.field("values").to_pylist()]
    counts = np.asarray(vc.field("counts").to_numpy(), dtype=np.int64)
    order = sorted(range(len(values)), key=lambda i: (-counts[i], values[i]))
    return Histogram(counts[order] if order else counts, values=tuple(values[i] for i in order))


# ------------------------------------------------------------- reading a corpus

class _Source:
    """A corpus as columns: one or more Parquet files, an ``.npz`` file or an Arrow table."""

    def __init__(self, label: str, meta: dict[bytes, bytes], names: list[str], *, files: Sequence[str] = (),
                 table: Any = None, path: str | None = None):
        self.label = label
        self.meta = meta
        self.names = names
        self.files = list(files)
        self.table = table
        self.path = path

    def column(self, name: str) -> Any:
        """The whole column as one pyarrow array (chunks of every file in order)."""
        import pyarrow as pa
        import pyarrow.parquet as pq

        if self.table is not None:
            col = self.table.column(name)
        else:
            chunks = []
            for f in self.files:
                chunks.extend(pq.ParquetFile(f).read(columns=[name]).column(0).chunks)
            col = pa.chunked_array(chunks) if chunks else pa.chunked_array([], pa.null())
        return col

    def series(self, rows: np.ndarray) -> list[np.ndarray]:
        """Values of the series at the given positions (in the order of ``rows``)."""
        import pyarrow.parquet as pq

        rows = np.asarray(rows, dtype=np.int64)
        if self.table is not None:
            col = self.table.column("values")
            return [np.asarray(col[int(r)].values.to_numpy(zero_copy_only=False), dtype=np.float64) for r in rows]
        out: list[np.ndarray | None] = [None] * rows.size
        order = np.argsort(rows, kind="stable")
        sorted_rows = rows[order]
        base = 0
        for f in self.files:
            pf = pq.ParquetFile(f)
            for g in range(pf.metadata.num_row_groups):
                n = pf.metadata.row_group(g).num_rows
                lo, hi = np.searchsorted(sorted_rows, [base, base + n])
                if hi > lo:  # read only row groups that hold a sampled series
                    col = pf.read_row_group(g, columns=["values"]).column(0).combine_chunks()
                    values, offsets = _list_parts(col)
                    for k in range(lo, hi):
                        r = int(sorted_rows[k]) - base
                        out[int(order[k])] = np.array(values[offsets[r]:offsets[r + 1]], dtype=np.float64)
                base += n
        assert all(s is not None for s in out)
        return out  # type: ignore[return-value]


def _list_parts(arr: Any) -> tuple[np.ndarray, np.ndarray]:
    import pyarrow as pa

    if not pa.types.is_large_list(arr.type):
        arr = arr.cast(pa.large_list(arr.type.value_type))
    return np.asarray(arr.values.to_numpy(zero_copy_only=False)), arr.offsets.to_numpy()


def _is_corpus_meta(meta: dict[bytes, bytes]) -> bool:
    return b"velmora.recipe" in meta or b"velmora" in meta


def open_corpus(source: Any) -> _Source:
    """A recipe or plain corpus: a Parquet file, a directory of Parquet part files, an ``.npz`` file,
    a RecipeBatch or a pyarrow Table written by velmora."""
    pa = corpus.require_pyarrow()
    if isinstance(source, (str, os.PathLike)):
        # The one corpus reader: every page checksum, id range, digest and position checked.
        path = os.fspath(source)
        table, files = corpus.read_table(path)
        return _Source(path, dict(table.schema.metadata or {}), list(table.column_names), files=files,
                       table=table, path=path)
    if hasattr(source, "to_arrow") and hasattr(source, "component_names"):  # a RecipeBatch
        table = source.to_arrow()
        return _Source(repr(source), dict(table.schema.metadata or {}), list(table.column_names), table=table)
    if isinstance(source, pa.Table):
        meta = dict(source.schema.metadata or {})
        if not _is_corpus_meta(meta) or "values" not in source.column_names:
            raise CorpusError("the table was not written by velmora (no velmora metadata or values column)")
        return _Source("Arrow table", meta, list(source.column_names), table=source)
    raise CorpusError(f"cannot describe a {type(source).__name__}: give a corpus path, a RecipeBatch or "
                      "an Arrow table")


# ------------------------------------------------------------- describe

def sample_rows(series_ids: np.ndarray, sample: int, seed: int) -> np.ndarray:
    """Positions of the ``sample`` series with the smallest hash of (series id, seed), in id order.

    The hash depends on the id alone, so a corpus split into any files samples the same series."""
    ids = np.asarray(series_ids).astype(np.uint64)
    if sample >= ids.size:
        return np.arange(ids.size, dtype=np.int64)
    key = corpus.splitmix64(ids ^ corpus.splitmix64(np.array([seed], dtype=np.uint64) ^ _SAMPLE_SALT)[0])
    pick = np.argpartition(key, sample - 1)[:sample]
    return pick[np.argsort(ids[pick], kind="stable")]


def normal_scores(features: np.ndarray) -> np.ndarray:
    """Each feature column replaced by the standard normal quantile of its rank (ties share their mean
    rank; NaN counts as the column median). Several features have heavy tails (spikiness, lumpiness,
    level and variance shifts): on their raw scale a few series set the principal axes and squeeze the
    rest of the corpus into a corner of the picture."""
    from velmora import distributions

    f = np.asarray(features, dtype=np.float64)
    out = np.empty_like(f)
    n = f.shape[0]
    for j in range(f.shape[1]):
        col = f[:, j]
        ok = np.isfinite(col)
        col = np.where(ok, col, np.median(col[ok]) if ok.any() else 0.0)
        values, inverse, counts = np.unique(col, return_inverse=True, return_counts=True)
        mean_rank = np.cumsum(counts) - (counts - 1) / 2.0  # 1-based mean rank of each distinct value
        out[:, j] = distributions.norm_ppf((mean_rank[inverse] - 0.5) / n)
    return out


def _fill_gaps(s: np.ndarray) -> np.ndarray | None:
    """Missing values (NaN) filled by linear interpolation; None with fewer than 3 observed values."""
    ok = np.isfinite(s)
    if ok.all():
        return s
    if np.count_nonzero(ok) < 3:
        return None
    idx = np.arange(s.size)
    return np.interp(idx, idx[ok], s[ok])


def _codes(col: Any, names: Sequence[str]) -> np.ndarray:
    """Dictionary column -> int64 positions in ``names`` (-1 for null or an unknown name)."""
    import pyarrow as pa

    lookup = {n: i for i, n in enumerate(names)}
    out = []
    for chunk in col.chunks:
        if pa.types.is_dictionary(chunk.type):
            table = np.array([lookup.get(str(v), -1) for v in chunk.dictionary.to_pylist()] + [-1], dtype=np.int64)
            idx = chunk.indices.to_numpy(zero_copy_only=False)
            idx = np.where(chunk.is_null().to_numpy(zero_copy_only=False), -1, idx).astype(np.int64)
            out.append(table[idx])
        else:
            out.append(np.array([lookup.get(v, -1) if v is not None else -1 for v in chunk.to_pylist()],
                                dtype=np.int64))
    return np.concatenate(out) if out else np.empty(0, np.int64)


def _numbers(col: Any) -> np.ndarray:
    import pyarrow.compute as pc

    return np.asarray(pc.fill_null(col.cast("double"), float("nan")).to_numpy(), dtype=np.float64)


def _param_summary(name: str, col: Any, codes: np.ndarray, comp_names: Sequence[str]) -> ParamSummary:
    import pyarrow as pa

    typ = col.type
    valid = ~np.asarray(col.is_null().to_numpy(), dtype=bool) if len(col) else np.zeros(0, bool)
    used = tuple(comp_names[i] for i in np.unique(codes[valid & (codes >= 0)]))
    n = int(np.count_nonzero(valid))
    if pa.types.is_dictionary(typ) or pa.types.is_string(typ) or pa.types.is_large_string(typ):
        return ParamSummary(name, "name", used, n, _name_histogram(col))
    if pa.types.is_list(typ) or pa.types.is_large_list(typ):
        arr = col.combine_chunks() if col.num_chunks != 1 else col.chunk(0)
        values, offsets = _list_parts(arr)
        all_sizes = np.diff(offsets)
        sizes = all_sizes[valid]
        size_counts = {int(k): int(c) for k, c in zip(*np.unique(sizes, return_counts=True))}
        elems = np.asarray(values[offsets[0]:offsets[-1]], dtype=np.float64)[np.repeat(valid, all_sizes)] \
            if offsets.size > 1 else np.empty(0)
        fin = elems[np.isfinite(elems)]
        return ParamSummary(name, "array", used, n, number_histogram(fin) if fin.size else None,
                            float(fin.min()) if fin.size else None, float(np.median(fin)) if fin.size else None,
                            float(fin.max()) if fin.size else None, sizes=size_counts)
    x = _numbers(col)[valid]
    fin = x[np.isfinite(x)]
    return ParamSummary(name, "number", used, n, number_histogram(fin),
                        float(fin.min()) if fin.size else None, float(np.median(fin)) if fin.size else None,
                        float(fin.max()) if fin.size else None)


def _front_value(kind: catalog.Kind, slot: str, value: Any) -> tuple[str, Any]:
    """A stored parameter under its ``velmora.sim`` name, a code shown as its named choice."""
    from velmora import _front

    a = _front.arg(kind.function or kind.name, slot)
    name = a.name or slot
    if a.choices and not a.pool and isinstance(value, float) and value.is_integer():
        names = [k for k, code in a.choices.items() if code == int(value)]
        if names:
            return name, names[0]
    return name, value


def _marks(src: _Source) -> list[int]:
    import pyarrow.compute as pc

    out = []
    for key in columnar.INDEX_KEYS:
        if key not in src.names:
            out.append(0)
            continue
        lens = pc.fill_null(pc.list_value_length(src.column(key)), 0)
        out.append(int(pc.sum(pc.greater(lens, 0)).as_py() or 0))
    return out


_INJECTION_OF_INDEX = dict(zip(columnar.INDEX_KEYS, ("changepoints", "anomalies", "missing_data")))


def _period_of(value: Any) -> int:
    """A recorded period (a number, or a pool whose first entry is the main one) in samples; 0: none."""
    if isinstance(value, (list, tuple, np.ndarray)):
        value = value[0] if len(value) else None
    try:
        f = float(value)  # type: ignore[arg-type]
    except (TypeError, ValueError):
        return 0
    return int(f) if math.isfinite(f) and f >= 2 else 0


def _row_periods(src: _Source, rows: np.ndarray, codes: np.ndarray, kinds: Sequence[str],
                 fixed: Sequence[ParamSummary]) -> np.ndarray:
    """The main seasonal period of each series at ``rows`` (0: none): the corpus's ``period`` column, else
    the parameter its kind records (for a corpus of one kind, its fixed parameter), else the kind's
    default."""
    if "period" in src.names:
        v = _numbers(src.column("period").take(rows))
        return np.where(np.isfinite(v) & (v >= 2), v, 0).astype(np.int64)
    from velmora._recipe_core import kind_params

    out = np.zeros(rows.size, dtype=np.int64)
    for ci, kind in enumerate(kinds):
        name = PERIOD_PARAMS.get(kind)
        sel = np.flatnonzero(codes == ci)
        if name is None or not sel.size:
            continue
        default = _period_of(kind_params(kind)[name].default) if kind in catalog.KINDS else 0
        given = [p for p in fixed if p.name == name]
        if given:
            out[sel] = _period_of(given[0].value)
            continue
        col = next((f"param.{c}" for c in (f"{kind}.{name}", name) if f"param.{c}" in src.names), None)
        if col is None:
            out[sel] = default
            continue
        for k, v in zip(sel, src.column(col).take(rows[sel]).to_pylist()):
            out[k] = default if v is None else _period_of(v)
    return out


def feature_rows(series: Sequence[np.ndarray], periods: np.ndarray, n_workers: int = 0) -> np.ndarray:
    """Twelve-feature rows, each series with its own period (0: none)."""
    out = np.empty((len(series), len(fs.FEATURE_NAMES)))
    periods = np.asarray(periods, dtype=np.int64)
    for p in np.unique(periods):
        idx = np.flatnonzero(periods == p)
        out[idx] = fs.feature_matrix([series[i] for i in idx], int(p) if p else None, n_workers)
    return out


class _Remake:
    """Series of the corpus made again without one injection, to see which marked positions changed."""

    def __init__(self, recipe: Any = None, seed: int = 0, spec: corpus.CorpusSpec | None = None):
        self.recipe, self.seed, self.spec = recipe, seed, spec
        self._without: dict[str, Any] = {}

    def series(self, inj: str, sid: int, length: int) -> np.ndarray | None:
        try:
            if self.spec is not None:
                spec = self.spec
                gen, pi = corpus.series_seeds(spec.seed, sid, sid + 1)
                cfg = {**spec.pi_config, inj: False}
                cb = columnar.generate_batch(spec.code, np.asarray(spec.scalars, dtype=np.float64),
                                             [np.asarray(a, dtype=np.float64) for a in spec.arrays],
                                             np.array([length], dtype=np.int32), gen, pi, cfg, 1)
                return np.asarray(cb.series(0), dtype=np.float64)
            from velmora import recipes

            r = self._without.get(inj)
            if r is None:
                d = self.recipe.to_dict()
                for c in d["component"]:
                    c.get("injections", {}).pop(inj, None)
                r = self._without[inj] = recipes.load(d)
            b = recipes.generate(r, 1, seed=self.seed, start=sid, length=int(length), n_workers=1)
            return np.asarray(b.series(0), dtype=np.float64)
        except (ValueError, TypeError, KeyError, OverflowError):
            return None


def _differs(a: np.ndarray, b: np.ndarray) -> np.ndarray:
    return ~((a == b) | (np.isnan(a) & np.isnan(b)))


def _changed(src: _Source, remake: _Remake | None, rows: np.ndarray, raw: Sequence[np.ndarray],
             ids: np.ndarray) -> dict[str, tuple[int, int, int]]:
    """Per injection: (series checked, marked positions, positions that changed a value) in the sampled
    series with marks. Anomalies and changepoints are compared with the series made without them (a
    changepoint counts when the values from it to the next one differ); a missing position counts when
    its value is NaN."""
    out: dict[str, tuple[int, int, int]] = {}
    if not rows.size:
        return out
    marks = {key: src.column(key).take(rows).to_pylist() if key in src.names else [None] * rows.size
             for key in columnar.INDEX_KEYS}
    for key, inj in _INJECTION_OF_INDEX.items():
        checked = positions = changed = 0
        for j, m in enumerate(marks[key]):
            if not m or checked >= CHECK_MAX:
                continue
            s = raw[j]
            m = np.asarray(m, dtype=np.int64)
            m = m[(m >= 0) & (m < s.size)]
            if inj == "missing_data":
                hit = np.isnan(s[m])
            else:
                clean = remake.series(inj, int(ids[j]), s.size) if remake is not None else None
                # A series that is not made again exactly (before its first mark) is left out.
                if clean is None or clean.size != s.size or not m.size or \
                        np.any(_differs(s[:int(m.min())], clean[:int(m.min())])):
                    continue
                diff = _differs(s, clean)
                if inj == "anomalies":
                    hit = diff[m]
                else:
                    other = np.asarray(marks["anom_indices"][j] or [], dtype=np.int64)
                    diff[other[(other >= 0) & (other < s.size)]] = False
                    cuts = np.append(np.sort(m), s.size)
                    hit = np.array([diff[a:b].any() for a, b in zip(cuts[:-1], cuts[1:])], dtype=bool)
            checked += 1
            positions += int(m.size)
            changed += int(np.count_nonzero(hit))
        if checked:
            out[inj] = (checked, positions, changed)
    return out


def describe(source: Any, *, sample: int = DEFAULT_SAMPLE, seed: int = 0, period: int | None = None,
             n_workers: int = 0) -> DataCard:
    """The data card of a corpus.

    ``source`` is a recipe corpus (a Parquet file or a dataset directory written by ``velmora generate
    --recipe``), a corpus of one kind (``velmora generate KIND``, Parquet or ``.npz``), a RecipeBatch or
    a velmora Arrow table. ``sample`` series, chosen by a hash of their id and ``seed``, get the
    twelve-feature set, each with its own seasonal period (the corpus's ``period`` column, else the period
    parameter of its kind) unless ``period`` is given for all."""
    if isinstance(sample, bool) or not isinstance(sample, (int, np.integer)) or sample < 1:
        raise ValueError(f"sample must be a positive integer, got {sample!r}")
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)) or not 0 <= seed < 2**64:
        raise ValueError(f"seed must be an integer in [0, 2**64 - 1], got {seed!r}")
    if period is not None and (isinstance(period, bool) or not isinstance(period, (int, np.integer)) or period < 2):
        raise ValueError(f"period must be an integer >= 2 or None, got {period!r}")
    src = open_corpus(source)
    meta = src.meta
    lengths = _numbers(src.column("length")).astype(np.int64)
    ids = src.column("series").to_numpy() if "series" in src.names else np.arange(lengths.size)
    n = int(lengths.size)
    params: list[ParamSummary] = []
    drawn_of: dict[str, int | None] = {}
    marks = _marks(src)
    version = meta.get(b"velmora.version", b"").decode() or None
    remake: _Remake | None = None
    if b"velmora.recipe" in meta:
        from velmora import recipes

        text = meta[b"velmora.recipe"].decode()
        try:
            recipe = recipes.loads(text)
        except ValueError as exc:
            raise CorpusError(f"{src.label}: the recipe in its metadata does not load: {exc}") from None
        layout, title = "recipe", recipe.name
        seed_meta: int | None = int(meta.get(b"velmora.seed", b"0"))
        comp_names = list(recipe.component_names)
        comp_kinds = [c.kind for c in recipe.components]
        codes = _codes(src.column("component"), comp_names)
        for name in src.names:
            if name.startswith("param."):
                params.append(_param_summary(name[len("param."):], src.column(name), codes, comp_names))
        for name in src.names:
            if name.startswith("inject.") and name[len("inject."):] not in _INJECTION_OF_INDEX.values():
                params.append(_param_summary(name, src.column(name), codes, comp_names))
        for inj in _INJECTION_OF_INDEX.values():
            flag = f"inject.{inj}"
            drawn_of[inj] = int(np.count_nonzero(_numbers(src.column(flag)) == 1.0)) if flag in src.names else None
        recipe_toml: str | None = text
        remake = _Remake(recipe, seed_meta or 0)
    else:
        try:
            spec = corpus.CorpusSpec.from_json(meta[b"velmora"].decode())
        except (ValueError, TypeError, KeyError) as exc:
            raise CorpusError(f"{src.label}: its velmora metadata does not read as a corpus: {exc}") from None
        kind = catalog.KINDS.get(spec.kind)
        layout, title, seed_meta, recipe_toml = "homogeneous", spec.kind, spec.seed, None
        comp_names, comp_kinds = [spec.kind], [spec.kind]
        codes = np.zeros(n, dtype=np.int64)
        if kind is not None:
            for slot, v in [*zip(kind.scalars, spec.scalars), *zip(kind.arrays, map(list, spec.arrays))]:
                name, value = _front_value(kind, slot.name, v)
                params.append(ParamSummary(name, "fixed", (spec.kind,), n, value=value))
            remake = _Remake(spec=spec)
        for inj in _INJECTION_OF_INDEX.values():
            drawn_of[inj] = n if spec.pi_config.get(inj) else 0
    counts = np.bincount(codes[codes >= 0], minlength=len(comp_names)) if n else np.zeros(len(comp_names), int)
    components = [ComponentCount(c, k, int(m)) for c, k, m in zip(comp_names, comp_kinds, counts)]

    rows = sample_rows(ids, int(sample), int(seed)) if n else np.empty(0, np.int64)
    raw = src.series(rows) if rows.size else []
    fixed = [p for p in params if p.type == "fixed"]
    all_periods = _row_periods(src, rows, codes[rows], comp_kinds, fixed) if rows.size else np.zeros(0, np.int64)
    if period is not None:
        all_periods[:] = int(period)
    kept, series = [], []
    for k, (r, s) in enumerate(zip(rows, raw)):
        f = _fill_gaps(s)
        if f is not None:
            kept.append(k)
            series.append(f)
    kept_at = np.asarray(kept, dtype=np.int64)
    kept_rows = rows[kept_at] if rows.size else np.empty(0, np.int64)
    periods = all_periods[kept_at] if rows.size else np.zeros(0, np.int64)
    if series:
        feats = feature_rows(series, periods, n_workers)
        space = fs.FeatureSpace.build(normal_scores(feats))
        xy, explained = space.reference_xy(), space.projection.explained
    else:
        feats, xy, explained = np.empty((0, len(fs.FEATURE_NAMES))), np.empty((0, 2)), np.zeros(2)

    # One example per component: its first sampled series, else its first series in the corpus.
    examples: list[Example | None] = []
    for ci in range(len(comp_names)):
        at = np.flatnonzero(codes[rows] == ci) if rows.size else np.empty(0, np.int64)
        if at.size:
            r, values, p = int(rows[at[0]]), raw[int(at[0])], int(all_periods[at[0]])
        elif counts[ci]:
            r = int(np.flatnonzero(codes == ci)[0])
            one = np.array([r], dtype=np.int64)
            values = src.series(one)[0]
            p = int(period) if period is not None else int(_row_periods(src, one, codes[one], comp_kinds, fixed)[0])
        else:
            examples.append(None)
            continue
        examples.append(Example(int(ids[r]), np.asarray(values, dtype=np.float64), p))

    changed = _changed(src, remake, rows, raw, np.asarray(ids)[rows] if rows.size else rows)
    injections = []
    for key, inj in _INJECTION_OF_INDEX.items():
        marked = marks[columnar.INDEX_KEYS.index(key)]
        drawn = drawn_of.get(inj)
        if (drawn is not None and (drawn or layout == "recipe")) or marked:
            injections.append(InjectionCount(inj, drawn, marked, *changed.get(inj, (0, 0, 0))))
    stats = {"min": float(lengths.min()) if n else math.nan, "max": float(lengths.max()) if n else math.nan,
             "mean": float(lengths.mean()) if n else math.nan, "median": float(np.median(lengths)) if n else math.nan}
    return DataCard(
        source=src.label, title=title, layout=layout, n_series=n, n_points=int(lengths.sum()),
        files=max(1, len(src.files)), seed=seed_meta, version=version, recipe_toml=recipe_toml,
        components=components, lengths=number_histogram(lengths) if n else Histogram(np.zeros(0, np.int64)),
        length_stats=stats, params=params, injections=injections,
        sample_ids=np.asarray(ids)[kept_rows].astype(np.int64), sample_components=codes[kept_rows],
        features=feats, xy=xy, explained=explained, period=period, sample_seed=int(seed),
        skipped=int(rows.size - kept_rows.size), path=src.path, periods=periods, examples=examples)


# ------------------------------------------------------------- command line

def looks_like_path(text: str) -> bool:
    return os.sep in text or "/" in text or text.lower().endswith(_CARD_SUFFIXES) or os.path.exists(text)


def run_cli(args: Any, error: type[Exception]) -> int:
    """``velmora describe CORPUS [--write] [--sample N] [--seed S] [--period P]``."""
    import sys

    from velmora._recipe_io import _int as _cli_int

    sample = _cli_int("sample", args.sample, 1, 10**7, error) if args.sample is not None else DEFAULT_SAMPLE
    seed = _cli_int("seed", args.seed, 0, 2**64 - 1, error) if args.seed is not None else 0
    period = _cli_int("period", args.period, 2, 2**31 - 1, error) if args.period is not None else None
    try:
        c = describe(args.kind, sample=sample, seed=seed, period=period)
        if args.write:
            md, png = c.save()
            print(f"wrote {md}" + (f" and {png}" if png else " (install matplotlib for the plot)"), file=sys.stderr)
            return 0
    except CorpusError as exc:
        raise error(str(exc)) from None
    except RuntimeError as exc:  # pyarrow missing
        raise error(str(exc)) from None
    except OSError as exc:
        raise error(f"{exc.filename or args.kind}: {exc.strerror or exc}") from None
    print(c.to_markdown())
    return 0
