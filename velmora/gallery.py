"""The demo gallery: one figure per family with a small plot of every function
and batch kind, pattern injection marked on a batch, DTW and DBA, feature
tables, all written as PNG files plus an index.html that shows them.

Needs matplotlib (``pip install 'velmora[plot]'``).
"""

from __future__ import annotations

import html
import math
import os
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

import numpy as np

import velmora
from velmora import catalog, columnar
from velmora._lib import augmentation, batch, distributions, pattern_injection, statistical

FEATURE_NAMES = ("spectral_entropy", "trend_strength", "seasonal_strength", "acf1", "acf10", "diff1_acf1",
                 "seasonal_acf1", "spikiness", "lumpiness", "max_level_shift", "max_var_shift", "crossing_points")
GENERATOR_FAMILIES = ("statistical", "stochastic", "volatility", "multivariate", "domain")


@dataclass
class Gallery:
    out_dir: str
    seed: int
    figures: list[tuple[str, str, str]] = field(default_factory=list)  # file, title, caption
    tables: list[tuple[str, str]] = field(default_factory=list)  # title, html
    failures: list[str] = field(default_factory=list)


def _plt():
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def _grid(n: int, cols: int = 3, cell=(4.2, 2.4)):
    plt = _plt()
    cols = max(1, min(cols, n))
    rows = max(1, math.ceil(n / cols))
    fig, axes = plt.subplots(rows, cols, figsize=(cell[0] * cols, cell[1] * rows), squeeze=False,
                             layout="constrained")
    flat = list(axes.ravel())
    for ax in flat[n:]:
        ax.set_visible(False)
    return fig, flat[:n]


def _save(g: Gallery, fig, name: str, title: str, caption: str) -> None:
    fig.suptitle(title, fontsize=13, fontweight="bold")
    path = os.path.join(g.out_dir, name)
    fig.savefig(path, dpi=90)
    _plt().close(fig)
    g.figures.append((name, title, caption))


def _panel(g: Gallery, ax, title: str, draw: Callable[[Any], None], xlabel: str = "time step",
           ylabel: str = "value") -> None:
    """One panel: its title and axis labels (a draw function may set its own), then the drawing; a
    failure is written into the panel and listed on the page."""
    ax.set_title(title, fontsize=9)
    ax.tick_params(labelsize=7)
    ax.set_xlabel(xlabel, fontsize=7)
    ax.set_ylabel(ylabel, fontsize=7)
    try:
        draw(ax)
    except BaseException as exc:  # noqa: BLE001 - InternalAbort derives from BaseException
        if isinstance(exc, (KeyboardInterrupt, SystemExit)):
            raise
        g.failures.append(f"{title}: {type(exc).__name__}: {exc}")
        ax.text(0.5, 0.5, f"failed:\n{exc}", ha="center", va="center", fontsize=7, color="red",
                transform=ax.transAxes, wrap=True)


def _call(fn: catalog.Function, seed: int) -> Any:
    args = catalog.example_args(fn)
    names = [p.name for p in fn.params]
    if "seed" in names:
        args[names.index("seed")] = seed
    return getattr(getattr(velmora, fn.submodule), fn.name)(*args)


def _generator_figure(g: Gallery, family: str) -> None:
    fns = catalog.functions_of(family)
    fig, axes = _grid(len(fns))
    for k, (fn, ax) in enumerate(zip(fns, axes)):
        def draw(ax, fn=fn, k=k):
            out = _call(fn, g.seed + k)
            if isinstance(out, tuple):  # daily_active_users: values and event indicators
                values, events = out
                ax.plot(values, lw=0.8)
                hit = np.flatnonzero(events)
                ax.plot(hit, values[hit], "v", color="tab:red", ms=4, label="event")
                ax.legend(fontsize=6, loc="upper left")
            else:
                ax.plot(out, lw=0.8)
        _panel(g, ax, f"{fn.name}", draw)
    _save(g, fig, f"{family}.png", f"{family}: every generator",
          f"One seeded example of each function of velmora.{family}, with the parameters "
          f"listed in docs/reference/{family}.md.")


def _distributions_figure(g: Gallery) -> None:
    x = np.linspace(-4.0, 4.0, 201)
    u = np.linspace(0.001, 0.999, 199)
    panels: list[tuple[str, Callable[[Any], None]]] = [
        ("norm_cdf", lambda ax: ax.plot(x, distributions.norm_cdf(x))),
        ("t_cdf (df 1, 3, 30)", lambda ax: [ax.plot(x, distributions.t_cdf(x, df), label=f"df {df:g}")
                                             for df in (1.0, 3.0, 30.0)] and ax.legend(fontsize=6)),
        ("norm_ppf", lambda ax: ax.plot(u, distributions.norm_ppf(u))),
        ("gamma_ppf (a 0.5, 2, 5)", lambda ax: [ax.plot(u, distributions.gamma_ppf(u, a, 1.0), label=f"a {a:g}")
                                                 for a in (0.5, 2.0, 5.0)] and ax.legend(fontsize=6)),
        ("expon_ppf (scale 2)", lambda ax: ax.plot(u, distributions.expon_ppf(u, 2.0))),
        ("lognorm_ppf (s 0.5)", lambda ax: ax.plot(u, distributions.lognorm_ppf(u, 0.5, 1.0))),
        ("uniform_ppf (loc -1, scale 2)", lambda ax: ax.plot(u, distributions.uniform_ppf(u, -1.0, 2.0))),
    ]
    fig, axes = _grid(len(panels))
    for (title, draw), ax in zip(panels, axes):
        if "cdf" in title:
            _panel(g, ax, title, draw, "x", "P(X ≤ x)")
        else:
            _panel(g, ax, title, draw, "probability u", "quantile at u")
    _save(g, fig, "distributions.png", "distributions: CDFs and quantile functions",
          "The seven element-wise distribution functions of velmora.distributions over a grid.")


def _batch_one(kind: catalog.Kind, length: int, seeds: list[int], pi_config: dict | None = None) -> list[dict]:
    flat = catalog.flatten(kind, catalog.kind_example_params(kind))
    n = len(seeds)
    # velmora.batch does not serve the package-only kinds; velmora.columnar makes the same series
    run = (lambda *a: columnar.generate_batch(*a).to_list()) if kind.package_only else batch.generate_batch
    return run(kind.code, flat.scalars, flat.arrays, np.full(n, length, dtype=np.int32),
                                np.array(seeds, dtype=np.uint64), np.arange(3 * n, dtype=np.uint64) + 1000,
                                pi_config or {})


def _batch_kinds_figure(g: Gallery) -> None:
    kinds = sorted(catalog.KINDS.values(), key=lambda k: k.code)
    fig, axes = _grid(len(kinds), cols=4, cell=(3.1, 2.1))
    for kind, ax in zip(kinds, axes):
        def draw(ax, kind=kind):
            for k, r in enumerate(_batch_one(kind, 240, [g.seed, g.seed + 1])):
                ax.plot(r["values"], lw=0.7, alpha=0.9 if k == 0 else 0.6)
        _panel(g, ax, f"{kind.code}: {kind.name}", draw)
    _save(g, fig, "batch_kinds.png", "batch: every generator kind",
          "Two series (seeds s and s+1) of every batch kind from generate_batch with the default "
          "parameters of 'velmora describe KIND'. Kinds 28-30 (tsi, tcm, mar) exist only in the batch engine.")


def _injection_figure(g: Gallery) -> None:
    plt = _plt()
    kind = catalog.KINDS["seasonal"]
    cfg = {"changepoints": True, "num_changepoints": 2, "changepoint_type": "mixed",
           "anomalies": True, "anomaly_types": ["spike", "dip", "level_shift"], "anomaly_fraction": 0.015,
           "spike_magnitude": 8.0, "dip_magnitude": -8.0, "level_shift_magnitude": 5.0, "level_shift_duration": 15,
           "missing_data": True, "missing_pattern": "block", "missing_rate": 0.06, "missing_block_size": 12}
    seeds = [g.seed, g.seed + 1, g.seed + 2]
    injected = _batch_one(kind, 400, seeds, cfg)
    clean = _batch_one(kind, 400, seeds)
    fig, axes = plt.subplots(4, 1, figsize=(12, 10), layout="constrained")
    for k, (ax, r, c) in enumerate(zip(axes, injected, clean)):
        def draw(ax, r=r, c=c):
            ax.plot(c["values"], color="0.75", lw=0.8, label="before injection")
            ax.plot(r["values"], color="tab:blue", lw=0.9, label="after injection")
            for i, p in enumerate(r["cp_indices"]):
                ax.axvline(p, color="tab:green", ls="--", lw=1.2, label="changepoint" if i == 0 else None)
            a = r["anom_indices"]
            ax.plot(a, r["values"][a], "o", mfc="none", mec="tab:red", ms=6, label="anomaly")
            miss = r["miss_indices"]
            for i, q in enumerate(miss):
                ax.axvspan(q - 0.5, q + 0.5, color="tab:orange", alpha=0.25, lw=0,
                           label="missing (NaN)" if i == 0 else None)
            ax.legend(fontsize=7, ncol=5, loc="upper left")
        _panel(g, ax, f"batch series {k} (seed {seeds[k]}): changepoints, anomalies, missing values", draw)

    def direct(ax):
        base = statistical.seasonal(300, 50, 2.0, 0.0, 0.3, 0.0, g.seed)
        v = base.copy()
        v, cp = pattern_injection.add_changepoints(v, g.seed, 1, np.array([0.5]), "trend", np.array([]),
                                                   np.array([0.05]), np.array([]))
        v, an = pattern_injection.add_anomalies(v, g.seed, ["spike", "dip"], 0.02, 5.0, -5.0, 0.0, 0)
        v, mi = pattern_injection.add_missingness(v, g.seed, "seasonal", 0.1, 1, 50)
        ax.plot(base, color="0.75", lw=0.8, label="seasonal()")
        ax.plot(v, color="tab:blue", lw=0.9, label="after add_changepoints / add_anomalies / add_missingness")
        ax.axvline(cp["changepoint_indices"][0], color="tab:green", ls="--", label="trend change")
        a = an["anomaly_indices"]
        ax.plot(a, v[a], "o", mfc="none", mec="tab:red", label="anomaly")
        ax.plot(mi["missing_indices"], np.full(mi["missing_indices"].size, np.nanmin(v) - 0.5), "|",
                color="tab:orange", label="missing (seasonal pattern)")
        ax.legend(fontsize=7, ncol=2, loc="upper left")
    _panel(g, axes[3], "direct calls of the three pattern_injection functions", direct)
    _save(g, fig, "pattern_injection.png", "pattern injection",
          "Top: a seasonal batch from generate_batch with changepoints (dashed green), anomalies (red circles) "
          "and missing blocks (orange) from each series' injection seeds; the grey line is the same series "
          "without injection. Bottom: the pattern_injection functions applied in turn to one series.")


def _augmentation_figure(g: Gallery) -> None:
    plt = _plt()
    fig, axes = plt.subplots(3, 2, figsize=(12, 10), layout="constrained")
    t = np.arange(60)
    a = np.sin(t / 5.0)
    b = np.sin((t[:50] - 6) / 4.0) * 1.2

    def alignment(ax):
        dist, path = augmentation.dtw_alignment(a, b, None)
        ax.plot(a + 3, lw=1.2, label="a (shifted up by 3)")
        ax.plot(b, lw=1.2, label="b")
        for i, j in path[::2]:
            ax.plot([i, j], [a[i] + 3, b[j]], color="0.6", lw=0.5)
        ax.set_title(f"dtw_alignment: distance {dist:.3f}, {len(path)} pairs "
                     f"(dtw_distance band=5: {augmentation.dtw_distance(a, b, 5):.3f})", fontsize=9)
        ax.legend(fontsize=7)

    ref = np.sin(np.arange(80) / 6.0)
    neighbors = [np.sin((np.arange(70 + 5 * k) - 3 * k) / (6.0 + 0.4 * k)) * (1 + 0.1 * k) for k in range(4)]

    def dba(ax):
        bary = augmentation.dba_barycenter(ref, neighbors, np.ones(5), 10, None)
        pair = augmentation.dba_barycenters(ref, neighbors, [[1, 3, 0, 0, 0], [1, 0, 0, 0, 3]], 10, None)
        for k, s in enumerate([ref, *neighbors]):
            ax.plot(s, color="0.7", lw=0.7, label="reference and neighbours" if k == 0 else None)
        ax.plot(bary, color="tab:red", lw=2, label="dba_barycenter (equal weights)")
        ax.plot(pair[0], color="tab:blue", lw=1.2, ls="--", label="dba_barycenters row 1")
        ax.plot(pair[1], color="tab:green", lw=1.2, ls="--", label="dba_barycenters row 2")
        ax.legend(fontsize=7)

    collection = [np.sin(np.arange(40) / p) for p in (3.0, 3.1, 3.3, 6.0, 6.3, 6.5)]

    def neighbours(ax):
        nn = augmentation.nearest_dtw_neighbors(collection, 0.2, 2)
        for k, s in enumerate(collection):
            ax.plot(s + 2.5 * k, lw=1)
            ax.text(41, 2.5 * k, "nearest: " + ", ".join(f"{j} ({d:.2f})" for j, d in nn[k]), fontsize=7,
                    va="center")
        ax.set_xlim(0, 62)
        ax.set_yticks([2.5 * k for k in range(len(collection))], [f"series {k}" for k in range(len(collection))])
        ax.set_ylabel("series (each shifted up by 2.5)", fontsize=7)

    x = statistical.seasonal(144, 12, 2.0, 0.03, 0.4, 5.0, g.seed)

    def decompose(ax):
        trend, seasonal, resid = augmentation.classical_decompose(x, 12)
        ax.plot(x, color="0.5", lw=0.8, label="series")
        ax.plot(trend, lw=1.5, label="trend")
        ax.plot(seasonal + x.min() - 2, lw=1, label="seasonal (shifted)")
        ax.plot(resid + x.min() - 5, lw=0.8, label="residual (shifted)")
        ax.legend(fontsize=7, ncol=2)

    def bootstrap(ax):
        ax.plot(x, color="black", lw=1.4, label="original")
        for k, s in enumerate(augmentation.moving_block_bootstrap_many(x, 12, [g.seed, g.seed + 1, g.seed + 2], 12)):
            ax.plot(s, lw=0.8, alpha=0.8, label=f"bootstrap seed {g.seed + k}")
        ax.legend(fontsize=7)

    def features(ax):
        st = augmentation.compute_features(x, 12)
        names = ("spectral_entropy", "trend_strength", "seasonal_strength", "acf1")
        ax.barh(names, st, color="tab:purple")
        for k, v in enumerate(st):
            ax.text(v, k, f" {v:.3f}", va="center", fontsize=8)
        ax.set_xlim(min(0.0, min(st)) - 0.1, 1.25)
        ax.set_xlabel("feature value", fontsize=7)
        ax.set_ylabel("feature", fontsize=7)

    for ax, (title, draw) in zip(axes.ravel(), [
        ("dtw_alignment", alignment), ("dba_barycenter and dba_barycenters", dba),
        ("nearest_dtw_neighbors (window_fraction 0.2, 2 neighbours)", neighbours),
        ("classical_decompose (period 12)", decompose), ("moving_block_bootstrap_many (block 12)", bootstrap),
        ("compute_features of the seasonal series", features),
    ]):
        _panel(g, ax, title, draw)
    _save(g, fig, "augmentation.png", "augmentation: DTW, DBA, decomposition, bootstrap",
          "DTW alignment (grey lines join aligned points), DBA barycentres of a reference and four warped "
          "neighbours, nearest DTW neighbours, classical decomposition, block bootstrap and the four basic features.")


def _head(name: str) -> str:
    """A column name that may wrap after its underscores, so wide tables fit the page."""
    return html.escape(name).replace("_", "_<wbr>")


def _fmt(v: float) -> str:
    return "NaN" if not np.isfinite(v) else f"{v:.4g}"


def _feature_tables(g: Gallery) -> None:
    sources = ["statistical.random_walk", "statistical.seasonal", "statistical.sarima", "stochastic.garch",
               "stochastic.chaotic_system", "multivariate.fbm", "domain.energy_load", "domain.intermittent_demand"]
    names, series = [], []
    for k, q in enumerate(sources):
        try:
            out = _call(catalog.FUNCTIONS[q], g.seed + k)
            series.append(np.asarray(out[0] if isinstance(out, tuple) else out, dtype=np.float64)[:240])
            names.append(q)
        except BaseException as exc:  # noqa: BLE001
            if isinstance(exc, (KeyboardInterrupt, SystemExit)):
                raise
            g.failures.append(f"feature table {q}: {exc}")
    rows: list[list[float]] = []
    try:
        offsets = np.zeros(len(series) + 1, dtype=np.int64)
        np.cumsum([s.size for s in series], out=offsets[1:])
        flat = augmentation.compute_feature_set_batch(np.concatenate(series), offsets, 24, None, 0)
        rows = [list(flat[12 * i:12 * i + 12]) for i in range(len(series))]
        for s, row in zip(series, rows):  # the batch must agree with the one-series call
            single = augmentation.compute_feature_set(s, 24, None)
            if not np.array_equal(np.array(single), np.array(row), equal_nan=True):
                g.failures.append("compute_feature_set_batch differs from compute_feature_set")
    except BaseException as exc:  # noqa: BLE001
        if isinstance(exc, (KeyboardInterrupt, SystemExit)):
            raise
        g.failures.append(f"feature set: {exc}")
    head = "".join(f"<th>{_head(n)}</th>" for n in ("series", *FEATURE_NAMES))
    body = "".join("<tr><td>" + html.escape(n) + "</td>" + "".join(f"<td>{_fmt(v)}</td>" for v in row) + "</tr>"
                   for n, row in zip(names, rows))
    g.tables.append(("Feature set (compute_feature_set_batch, period 24, first 240 points of each example)",
                     f"<table><thead><tr>{head}</tr></thead><tbody>{body}</tbody></table>"))

    mar = catalog.KINDS["mar"]
    base = [float(catalog.evaluate(mar.slot_param(s).example)) for s in mar.scalars]
    cands = {"1 component, order 1": base[:0] + [1, 1, 0] + base[3:],
             "3 components, order 3": list(base),
             "seasonal period 12": [3, 2, 12] + base[3:],
             "invalid (11 scalars)": base[:11]}
    try:
        scores = augmentation.mar_features_batch(list(cands.values()), [[] for _ in cands], [120, 480],
                                                 [[g.seed, g.seed + 1]] * len(cands), None, 0)
    except BaseException as exc:  # noqa: BLE001
        if isinstance(exc, (KeyboardInterrupt, SystemExit)):
            raise
        g.failures.append(f"mar_features_batch: {exc}")
        scores = []
    mhead = "".join(f"<th>{_head(h)}</th>" for h in ("candidate", "length", *FEATURE_NAMES[:4]))
    mbody = ""
    for name, sc in zip(cands, scores):
        if sc is None:
            mbody += f"<tr><td>{html.escape(name)}</td><td colspan=5>None (generation failed)</td></tr>"
            continue
        for length, row in zip((120, 480), sc):
            mbody += (f"<tr><td>{html.escape(name)}</td><td>{length}</td>"
                      + "".join(f"<td>{_fmt(v)}</td>" for v in row) + "</tr>")
    g.tables.append(("MAR candidates scored by mar_features_batch (two draws each)",
                     f"<table><thead><tr>{mhead}</tr></thead><tbody>{mbody}</tbody></table>"))


# Used when the shipped recipes are not at hand (an installed package without the examples).
_CARD_RECIPE = {
    "name": "gallery-mix", "length": {"prior": "int_range", "low": 96, "high": 480},
    "component": [
        {"name": "seasonal", "kind": "seasonal", "weight": 2.0,
         "params": {"seasonality_period": {"prior": "choice", "values": [7, 12, 24]},
                    "seasonality_amplitude": {"prior": "log_uniform", "low": 0.5, "high": 20.0}},
         "injections": {"anomalies": {"probability": 0.3, "anomaly_types": ["spike", "dip"], "anomaly_fraction": 0.02,
                                      "spike_magnitude": 6.0, "dip_magnitude": -6.0}}},
        {"name": "random_walk", "kind": "random_walk",
         "params": {"volatility": {"prior": "log_uniform", "low": 0.1, "high": 3.0}}},
        {"name": "garch", "kind": "garch"},
        {"name": "demand", "kind": "intermittent_demand",
         "params": {"demand_probability": {"prior": "uniform", "low": 0.05, "high": 0.6}}},
    ],
}
CARD_SERIES = 600


def _card_section(g: Gallery) -> None:
    """A small corpus of a shipped recipe, written beside the pictures, and its data card."""
    try:
        import pyarrow  # noqa: F401
    except ImportError:  # the card reads the corpus through Arrow
        return
    from velmora import _recipe_io, card, recipes

    try:
        shipped = list(_recipe_io.shipped())
        source = next((p for p in shipped if os.path.basename(p) == "general.toml"), shipped[0] if shipped else None)
        recipe = recipes.load(source if source is not None else _CARD_RECIPE)
        corpus_path = os.path.join(g.out_dir, "recipe_corpus.parquet")
        _recipe_io.write_parquet(corpus_path, recipe, 0, CARD_SERIES, seed=g.seed)
        c = card.describe(corpus_path, sample=CARD_SERIES, seed=g.seed)
        md, png = c.save(os.path.join(g.out_dir, "recipe_card.md"))
    except BaseException as exc:  # noqa: BLE001
        if isinstance(exc, (KeyboardInterrupt, SystemExit)):
            raise
        g.failures.append(f"data card: {type(exc).__name__}: {exc}")
        return
    where = f"examples/recipes/{os.path.basename(source)}" if source is not None else "a small built-in recipe"
    g.figures.append((os.path.basename(png), f"data card: {len(c.components)}-component recipe corpus",
                      f"velmora describe recipe_corpus.parquet --write: {CARD_SERIES} series of {where} "
                      f"(recipe {c.title!r}, seed {g.seed}) in the twelve-feature space (each series with its "
                      f"own seasonal period), one colour and marker per component; the legend gives the series "
                      f"per component. Beside it the lengths and one example series per component. The full "
                      f"card with the histogram of every drawn parameter is {os.path.basename(md)}."))
    _components_figure(g, c)
    link = html.escape(os.path.basename(md))
    if c.injections:
        rows = "".join(
            f"<tr><td>{html.escape(x.name)}</td><td>{'' if x.drawn is None else x.drawn}</td><td>{x.marked}</td>"
            f"<td>{x.checked}</td><td>{x.positions}</td><td>{x.changed}</td></tr>" for x in c.injections)
        body = (f"<table><thead><tr><th>injection</th><th>series drawn for it</th><th>series with marks</th>"
                f"<th>sampled series checked</th><th>marked positions</th><th>that changed a value</th></tr>"
                f"</thead><tbody>{rows}</tbody></table>")
    else:
        body = "<p>The recipe injects no patterns.</p>"
    g.tables.append((f"Data card: injections in {c.title} ({c.n_series} series, {c.n_points} points)",
                     f'<p>Each checked series is made again without the injection; a marked position counts when '
                     f'it changed a value. Full card: <a href="{link}">{link}</a>.</p>{body}'))


def _components_figure(g: Gallery, c: Any) -> None:
    """The card's example series, one panel per recipe component, in the card's colours."""
    from velmora import card

    styles = card.component_styles(len(c.components))
    shown = [(comp, ex, style) for comp, ex, style in zip(c.components, c.examples, styles) if ex is not None]
    if not shown:
        return
    fig, axes = _grid(len(shown), cols=4, cell=(3.1, 2.0))
    for (comp, ex, (color, _)), ax in zip(shown, axes):
        def draw(ax, ex=ex, color=color):
            ax.plot(ex.values, color=color, lw=0.8)
        name = comp.name if comp.kind == comp.name else f"{comp.name} ({comp.kind})"
        period = f", period {ex.period}" if ex.period else ""
        _panel(g, ax, f"{name}\nseries {ex.series}{period}", draw)
    _save(g, fig, "recipe_components.png", "recipe components: one example series each",
          f"The first sampled series of each component of the card's corpus ({c.title}), with its series id "
          f"and its seasonal period where it has one; the colours are those of the data card.")


def _slug(text: str) -> str:
    return "".join(ch if ch.isalnum() else "-" for ch in text.lower()).strip("-")


def _write_index(g: Gallery) -> str:
    figs = "\n".join(
        f'<section id="{html.escape(name)}"><h2>{html.escape(title)}</h2><p>{html.escape(caption)}</p>'
        f'<a href="{html.escape(name)}"><img src="{html.escape(name)}" alt="{html.escape(title)}"></a></section>'
        for name, title, caption in g.figures)
    tables = "\n".join(f'<section id="{_slug(t)}"><h2>{html.escape(t)}</h2><div class="wide">{body}</div></section>'
                       for t, body in g.tables)
    links = [(name, title) for name, title, _ in g.figures] + [(_slug(t), t.split(" (")[0]) for t, _ in g.tables]
    problems = ""
    if g.failures:
        items = "".join(f"<li>{html.escape(f)}</li>" for f in g.failures)
        problems = f'<section class="bad"><h2>Panels that failed</h2><ul>{items}</ul></section>'
    page = f"""<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Velmora gallery</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>
*, *::before, *::after {{ box-sizing: border-box; }}
body {{ font-family: sans-serif; max-width: 1240px; margin: 1.5em auto; padding: 0 16px; color: #222; }}
img {{ display: block; max-width: 100%; height: auto; border: 1px solid #ddd; }}
.wide {{ max-width: 100%; overflow-x: auto; }}
table {{ border-collapse: collapse; font-size: 12px; }}
th, td {{ border: 1px solid #ccc; padding: 3px 6px; text-align: right; }}
th {{ vertical-align: bottom; }}
td:first-child {{ text-align: left; }}
.bad {{ color: #a00; }}
nav a {{ margin-right: 1em; white-space: nowrap; line-height: 1.6; }}
</style></head><body>
<h1>Velmora gallery</h1>
<p>Every function and batch kind of velmora {html.escape(velmora.__version__)}, drawn from seed {g.seed}.
Run <code>python -m velmora demo --seed {g.seed}</code> again and the same pictures come out.</p>
<nav>{" ".join(f'<a href="#{html.escape(n)}">{html.escape(t)}</a>' for n, t in links)}</nav>
{problems}
{figs}
{tables}
</body></html>
"""
    path = os.path.join(g.out_dir, "index.html")
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(page)
    return path


def build(out_dir: str = "gallery", seed: int = 42) -> Gallery:
    """Draw every figure into ``out_dir`` and write ``out_dir/index.html``."""
    os.makedirs(out_dir, exist_ok=True)
    g = Gallery(out_dir, seed)
    for family in GENERATOR_FAMILIES:
        _generator_figure(g, family)
    _batch_kinds_figure(g)
    _injection_figure(g)
    _distributions_figure(g)
    _augmentation_figure(g)
    _feature_tables(g)
    _card_section(g)
    _write_index(g)
    return g
