"""Calibration to real data: series with target features, series like a given one, recipes fitted to a
reference set, and size-fair measures of how near a synthetic set comes to a real one.

* :func:`target` searches mixture-autoregressive (MAR) models until their draws have the requested
  values of any features of :data:`FEATURE_SPACE` (the four scoring features natively, others by
  drawing and featurising each candidate).
* :func:`like` searches for series whose whole feature vector lies nearer to a given series than its
  nearest neighbour in a reference.
* :func:`fit` turns a reference set into a recipe (a plain mapping that ``velmora.recipes.load`` reads,
  and TOML on disk) whose corpus lies where the reference lies, and states its fidelity on a held-out part.
* :func:`fidelity` measures precision, recall, density, coverage and a classifier AUC at equal sizes;
  :func:`coverage` the share of a reference that a synthetic set of a stated size covers.

The search is an evolutionary one over fixed MAR models (see docs/calibrate.md): each candidate is a
model *and* a seed, a whole generation is scored in one ``mar_features_batch`` call on the worker pool,
and a candidate that lands within tolerance is regenerated through the batch engine and checked again
with ``compute_features`` on the exact output. Every random choice comes from one NumPy PCG64 stream
seeded by ``seed``, and the scores do not depend on the worker count, so the result does not either.
"""

from __future__ import annotations

import math
import numbers
import os
from dataclasses import dataclass, field
from typing import Any, Mapping, Sequence

import numpy as np

from velmora import _featurespace as fs
from velmora import augmentation, batch
from velmora import fidelity as _fid

__all__ = ["SCORING_FEATURES", "FEATURE_SPACE", "FIT_KINDS", "TargetNotReached", "FittedRecipe", "target", "like",
           "fit", "coverage", "fidelity", "Fidelity",
           "CoverageReport", "reference_series", "default_budget"]

SCORING_FEATURES = ("spectral_entropy", "trend_strength", "seasonal_strength", "acf1")
_INF = math.inf
# What each feature can take; a target outside fails at once (features not named here are unbounded).
_RANGES = {"spectral_entropy": (0.0, 1.0), "trend_strength": (0.0, 1.0),
           "seasonal_strength": (0.0, 1.0), "acf1": (-1.0, 1.0), "acf10": (0.0, 10.0),
           "diff1_acf1": (-1.0, 1.0), "seasonal_acf1": (-1.0, 1.0), "spikiness": (0.0, _INF),
           "lumpiness": (0.0, _INF), "max_level_shift": (0.0, _INF), "max_var_shift": (0.0, _INF),
           "crossing_points": (0.0, _INF), "diff2_acf1": (-1.0, 1.0), "diff1_seasonal_acf": (-1.0, 1.0),
           "arch_r2": (0.0, 1.0), "stability": (0.0, _INF), "hurst": (0.0, 1.5), "nonlinearity": (0.0, 1.0),
           "crossing_rate": (0.0, 1.0)}

# Search layout: two mixture components, each an AR(3) (through partial autocorrelations, so always
# stationary) times an optional seasonal AR(1) factor, with an intercept and a scale; the shared
# differencing orders d (0-2) and D (0-1) multiply every component's polynomial.
_K = 2
_GENES_PER_COMPONENT = 6  # 3 partial autocorrelations, seasonal coefficient, intercept, log scale
_N_GENES = _K * _GENES_PER_COMPONENT + 1  # + mixing-weight logit
_D_PROBS = np.array([0.5, 0.35, 0.15])
_BURN_IN = 50.0
_MAR_CODE = 30
# Batch-kind 30 scalars in fixed mode; the random-mode ranges are unused but must stay valid.
_FIXED_SCALARS = [3.0, 3.0, 0.0, 1.0, 0.5, 0.2, 1.0, _BURN_IN, 1.0, 1.0, 0.0, 0.0]

_INIT_POPULATION = 256
_POPULATION = 128
_MIN_POPULATION = 16
_STALL_GENERATIONS = 15
_ELITES = 24
_DEFAULT_BUDGET_BASE = 12_000
_DEFAULT_BUDGET_PER_SERIES = 1_000


class TargetNotReached(ValueError):
    """The search ran out of budget (or the target lies outside the reachable range).

    ``missed`` maps each feature that the best candidate missed to (target, best value, miss)."""

    def __init__(self, message: str, missed: Mapping[str, tuple[float, float, float]], found: int = 0):
        super().__init__(message)
        self.missed = dict(missed)
        self.found = found


# ---------------------------------------------------------------------------------------------------
# Argument checks


def _check_int(name: str, value: Any, low: int, high: int | None = None) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name} must be an integer, got {type(value).__name__}")
    v = int(value)
    if v < low or (high is not None and v > high):
        bound = f">= {low}" if high is None else f"in [{low}, {high}]"
        raise ValueError(f"{name} must be {bound}, got {v}")
    return v


def _check_period(period: Any) -> int | None:
    return None if period is None else _check_int("period", period, 2)


def _check_targets(features: Any) -> dict[str, float]:
    if not isinstance(features, Mapping):
        if hasattr(features, "items") and callable(features.items):  # pandas Series
            features = dict(features.items())
        else:
            raise TypeError("features must be a mapping of feature name to target value")
    unknown = [str(k) for k in features if k not in fs.FEATURE_SPACE]
    if unknown:
        raise ValueError(f"unknown feature name(s) {unknown}; the feature space is {list(fs.FEATURE_SPACE)}")
    if not features:
        raise ValueError(f"features must name at least one of {list(fs.FEATURE_SPACE)}")
    out = {}
    for k in fs.FEATURE_SPACE:
        if k in features:
            v = features[k]
            if isinstance(v, bool) or not isinstance(v, numbers.Real) or not math.isfinite(float(v)):
                raise ValueError(f"target for {k} must be a finite number, got {v!r}")
            out[k] = float(v)
    return out


def _seasonal_usable(period: int | None, length: int) -> bool:
    return period is not None and period <= length // 2


def _unreachable(targets: Mapping[str, float], tolerance: float, period: int | None, length: int) -> dict:
    """Features whose target no series can reach: outside the feature's range, or a seasonal strength
    above zero where no season is estimated (no period, or a period longer than half the series)."""
    missed = {}
    for k, t in targets.items():
        lo, hi = _RANGES.get(k, (-_INF, _INF))
        if k == "seasonal_strength" and not _seasonal_usable(period, length):
            lo = hi = 0.0
        nearest = min(max(t, lo), hi)
        if abs(nearest - t) > tolerance:
            missed[k] = (t, nearest, abs(nearest - t))
    return missed


def _describe_miss(missed: Mapping[str, tuple[float, float, float]]) -> str:
    return "; ".join(f"{k}: target {t:.4g}, best {b:.4g}, missed by {m:.4g}" for k, (t, b, m) in missed.items())


# ---------------------------------------------------------------------------------------------------
# Models


@dataclass(frozen=True)
class _Model:
    """A fixed MAR model in the front-door names of ``velmora.sim.mar``."""

    weights: tuple[float, ...]
    ar: tuple[tuple[float, ...], ...]
    intercepts: tuple[float, ...]
    sigmas: tuple[float, ...]

    def arrays(self) -> list[list[float]]:
        return [list(self.weights), [float(len(c)) for c in self.ar], [x for c in self.ar for x in c],
                list(self.intercepts), list(self.sigmas)]

    def params(self) -> dict[str, Any]:
        return {"weights": list(self.weights), "ar": [list(c) for c in self.ar],
                "intercepts": list(self.intercepts), "sigmas": list(self.sigmas), "burn_in": _BURN_IN}


def _polynomials(genes: np.ndarray, d: np.ndarray, big_d: np.ndarray, period: int | None) -> np.ndarray:
    """AR polynomials (1, -c_1, ..., -c_P) of every component of every candidate: shape (n, K, P + 1).

    Partial autocorrelations in (-0.98, 0.98) give a stationary AR(3) (Durbin-Levinson), times the
    seasonal factor (1 - S B^period), times (1 - B^period)^D (1 - B)^d; rows are zero-padded to the
    longest possible polynomial."""
    n = genes.shape[0]
    g = genes[:, :_K * _GENES_PER_COMPONENT].reshape(n, _K, _GENES_PER_COMPONENT)
    pacf = 0.98 * np.tanh(g[:, :, :3])
    phi = np.zeros((n, _K, 3))
    for k in range(3):
        r = pacf[:, :, k]
        prev = phi[:, :, :k].copy()
        phi[:, :, :k] = prev - r[:, :, None] * prev[:, :, ::-1]
        phi[:, :, k] = r
    m = period or 0
    width = 4 + (2 * m if m else 0) + 2
    poly = np.zeros((n, _K, width))
    poly[:, :, 0] = 1.0
    poly[:, :, 1:4] = -phi
    if m:
        s = 0.98 * np.tanh(g[:, :, 3])
        shifted = np.zeros_like(poly)
        shifted[:, :, m:] = poly[:, :, :-m]
        poly = poly - s[:, :, None] * shifted
        shifted = np.zeros_like(poly)
        shifted[:, :, m:] = poly[:, :, :-m]
        poly = np.where((big_d >= 1)[:, None, None], poly - shifted, poly)
    for step in (1, 2):
        shifted = np.zeros_like(poly)
        shifted[:, :, 1:] = poly[:, :, :-1]
        poly = np.where((d >= step)[:, None, None], poly - shifted, poly)
    return poly


def _decode_all(genes: np.ndarray, d: np.ndarray, big_d: np.ndarray, period: int | None) -> list[_Model]:
    """The fixed MAR model of every candidate."""
    n = genes.shape[0]
    poly = _polynomials(genes, d, big_d, period)
    # Rounded so a fitted recipe reads well; the rounded model is the one searched and scored.
    coefs = np.round(-poly[:, :, 1:], 6)
    coefs[coefs == 0.0] = 0.0  # no -0.0
    nz = coefs != 0.0
    width = coefs.shape[2]
    # order = last non-zero lag (at least 1)
    last = np.where(nz.any(axis=2), width - np.argmax(nz[:, :, ::-1], axis=2), 1)
    g = genes[:, :_K * _GENES_PER_COMPONENT].reshape(n, _K, _GENES_PER_COMPONENT)
    intercepts = np.round(g[:, :, 4], 6) + 0.0
    sigmas = np.round(np.exp(0.7 * g[:, :, 5]), 6)
    w = np.round(np.clip(1.0 / (1.0 + np.exp(-2.0 * genes[:, -1])), 0.01, 0.99), 6)
    out = []
    coef_list = coefs.tolist()
    last_list = last.tolist()
    icp, sig, wl = intercepts.tolist(), sigmas.tolist(), w.tolist()
    for i in range(n):
        ar = tuple(tuple(coef_list[i][c][:last_list[i][c]]) for c in range(_K))
        out.append(_Model((wl[i], round(1.0 - wl[i], 6)), ar, tuple(icp[i]), tuple(sig[i])))
    return out


def _decode(genes: np.ndarray, d: int, big_d: int, period: int | None) -> _Model:
    return _decode_all(genes[None, :], np.array([d]), np.array([big_d]), period)[0]


@dataclass
class _Hit:
    model: _Model
    seed: int
    features: tuple[float, ...]
    values: np.ndarray = field(repr=False)
    genes: np.ndarray = field(repr=False)
    d: int = 0
    big_d: int = 0


def _generate_fixed(models: Sequence[_Model], seeds: Sequence[int], lengths: Sequence[int],
                    n_workers: int) -> list[np.ndarray | None]:
    """One series per (model, seed, length) through the batch engine, in one parallel pass (None where a
    fixed model failed for that seed)."""
    specs = []
    for m, s, n in zip(models, seeds, lengths):
        specs.append({"gen_type": _MAR_CODE, "scalar_params": np.array(_FIXED_SCALARS),
                      "array_params": [np.array(a, dtype=np.float64) for a in m.arrays()],
                      "lengths": np.array([n], dtype=np.int32), "gen_seeds": np.array([s], dtype=np.uint64),
                      "pi_seeds": np.zeros(3, dtype=np.uint64), "pi_config": {}})
    if not specs:
        return []
    try:
        out = batch.generate_multi_batch(specs, n_workers=n_workers)
        return [r[0]["values"] for r in out]
    except ValueError:
        pass
    # A model that diverges for some seed fails the whole pass; redo it one by one, None for failures.
    values: list[np.ndarray | None] = []
    for spec in specs:
        try:
            values.append(batch.generate_multi_batch([spec], n_workers=n_workers)[0][0]["values"])
        except ValueError:
            values.append(None)
    return values


# ---------------------------------------------------------------------------------------------------
# Search


@dataclass
class _SearchResult:
    hits: list[_Hit]
    best_loss: float
    best_features: tuple[float, ...] | None
    evaluated: int
    # the best candidates seen, hit or not, as (loss, genes, d, D, seed, features)
    ranked: list[tuple[float, np.ndarray, int, int, int, tuple[float, ...]]]


def _random_discrete(rng: np.random.Generator, size: int, seasonal: bool) -> tuple[np.ndarray, np.ndarray]:
    d = rng.choice(3, size=size, p=_D_PROBS)
    big_d = rng.integers(0, 2, size=size) if seasonal else np.zeros(size, dtype=np.int64)
    return d, big_d


def _ranked(loss, genes, d, big_d, seeds, rows) -> list[tuple[float, np.ndarray, int, int, int, tuple[float, ...]]]:
    return [(float(loss[i]), genes[i], int(d[i]), int(big_d[i]), int(seeds[i]), tuple(rows[i].tolist()))
            for i in range(loss.size)]


def _evolve(rng: np.random.Generator, budget: int, want: int, seasonal_period: int | None,
            evaluate: Any, confirm: Any, n_rows: int) -> _SearchResult:
    """The evolutionary search shared by target and fit.

    ``evaluate(models, seeds)`` scores a generation: (loss, hit mask, feature rows); ``confirm(j, model,
    seed, row)`` returns the _Hit payload (values, features) of a candidate that hit, or None to reject
    it. Stops at ``want`` confirmed hits or when ``budget`` candidates were scored."""
    seasonal = seasonal_period is not None
    hits: list[_Hit] = []
    evaluated = 0
    # elite pool, best first
    pool_genes = np.empty((0, _N_GENES))
    pool_d = np.empty(0, dtype=np.int64)
    pool_bd = np.empty(0, dtype=np.int64)
    pool_seed = np.empty(0, dtype=np.uint64)
    pool_loss = np.empty(0)
    pool_f = np.empty((0, n_rows))
    hit_genes: list[np.ndarray] = []
    hit_d: list[int] = []
    hit_bd: list[int] = []
    generation = 0
    best_seen, stalled = math.inf, 0
    ranked_best: list[tuple[float, np.ndarray, int, int, int, tuple[float, ...]]] = []
    while len(hits) < want and evaluated < budget:
        # Small first generations while few hits are missing, so an easy target stops after one cheap
        # batch; they double up to the full size when the target is harder.
        missing = want - len(hits)
        cap = _INIT_POPULATION if pool_loss.size == 0 else _POPULATION
        size = min(max(_MIN_POPULATION, 16 * missing) << min(generation, 8), cap, budget - evaluated)
        if pool_loss.size == 0:
            genes = rng.standard_normal((size, _N_GENES))
            ds, bds = _random_discrete(rng, size, seasonal)
        else:
            n_pool = pool_loss.size
            pw = 1.0 / (np.arange(n_pool) + 2.0)  # parents favour the best: rank weights
            pw /= pw.sum()
            u = rng.random(size)
            pa = rng.choice(n_pool, size=size, p=pw)
            pb = rng.choice(n_pool, size=size, p=pw)
            genes = pool_genes[pa].copy()
            ds, bds = pool_d[pa].copy(), pool_bd[pa].copy()
            # crossover: uniform mix of two parents' genes, discrete genes from either
            cross = (u >= 0.3) & (u < 0.45) if hit_genes else u < 0.45
            mix = rng.random((size, _N_GENES)) < 0.5
            genes = np.where(cross[:, None] & mix, pool_genes[pb], genes)
            take_b = cross & (rng.random(size) < 0.5)
            ds = np.where(take_b, pool_d[pb], ds)
            bds = np.where(take_b, pool_bd[pb], bds)
            # mutation at one of three scales, occasionally changing the differencing orders
            mutate = (u >= 0.45) & (u < 0.92)
            scale = np.array([0.05, 0.2, 0.6])[rng.integers(0, 3, size=size)]
            genes = np.where(mutate[:, None], genes + scale[:, None] * rng.standard_normal((size, _N_GENES)), genes)
            rd, rbd = _random_discrete(rng, size, seasonal)
            ds = np.where(mutate & (rng.random(size) < 0.1), rd, ds)
            bds = np.where(mutate & (rng.random(size) < 0.1), 1 - bds, bds) if seasonal else bds
            # immigrants: fresh random candidates
            fresh = u >= 0.92
            genes = np.where(fresh[:, None], rng.standard_normal((size, _N_GENES)), genes)
            ds = np.where(fresh, rd, ds)
            bds = np.where(fresh, rbd, bds)
            if hit_genes:
                # a model that hit once is likely to hit again with another seed
                again = u < 0.3
                pick = rng.integers(0, len(hit_genes), size=size)
                genes = np.where(again[:, None], np.array(hit_genes)[pick], genes)
                ds = np.where(again, np.array(hit_d)[pick], ds)
                bds = np.where(again, np.array(hit_bd)[pick], bds)
        seeds = rng.integers(0, 2 ** 63, size=size, dtype=np.uint64)
        models = _decode_all(genes, ds, bds, seasonal_period)
        seed_list = seeds.tolist()
        loss, hit, rows = evaluate(models, seed_list)
        evaluated += size
        generation += 1
        ok = np.isfinite(loss)
        hit_rows = np.flatnonzero(ok & hit)[:want - len(hits)]
        # merge into the elite pool (stable: earlier entries win ties)
        keep = np.flatnonzero(ok)
        all_loss = np.concatenate([pool_loss, loss[keep]])
        order = np.argsort(all_loss, kind="stable")[:_ELITES]
        pool_genes = np.concatenate([pool_genes, genes[keep]])[order]
        pool_d = np.concatenate([pool_d, ds[keep]])[order]
        pool_bd = np.concatenate([pool_bd, bds[keep]])[order]
        pool_seed = np.concatenate([pool_seed, seeds[keep]])[order]
        pool_f = np.concatenate([pool_f, rows[keep]])[order]
        pool_loss = all_loss[order]
        # Restart from fresh candidates when the elite has stalled (a local optimum); the models that
        # already hit stay available for re-draws.
        if pool_loss.size and pool_loss[0] < best_seen * 0.99:
            best_seen, stalled = float(pool_loss[0]), 0
        else:
            stalled += 1
        if stalled >= _STALL_GENERATIONS:
            ranked_best += _ranked(pool_loss, pool_genes, pool_d, pool_bd, pool_seed, pool_f)
            pool_genes, pool_d, pool_bd = pool_genes[:0], pool_d[:0], pool_bd[:0]
            pool_seed, pool_loss, pool_f = pool_seed[:0], pool_loss[:0], pool_f[:0]
            best_seen, stalled = math.inf, 0
        for j, got in zip(hit_rows.tolist(), confirm(hit_rows, models, seed_list)):
            if got is None:
                continue
            values, features = got
            hits.append(_Hit(models[j], seed_list[j], features, values, genes[j].copy(), int(ds[j]), int(bds[j])))
            hit_genes.append(genes[j].copy())
            hit_d.append(int(ds[j]))
            hit_bd.append(int(bds[j]))
    ranked = ranked_best + _ranked(pool_loss, pool_genes, pool_d, pool_bd, pool_seed, pool_f)
    ranked = sorted(ranked, key=lambda e: e[0])[:_ELITES]  # stable: earlier entries win ties
    best = ranked[0] if ranked else None
    return _SearchResult(hits, best[0] if best else math.inf, best[5] if best else None, evaluated, ranked)


def _mar_scores(models: Sequence[_Model], seeds: Sequence[int], length: int, period: int | None,
                n_workers: int) -> np.ndarray:
    """(n, 4) scoring features of one draw per candidate, NaN where the model failed."""
    scores = augmentation.mar_features_batch(
        [_FIXED_SCALARS] * len(models), [m.arrays() for m in models], [length], [[s] for s in seeds],
        period=period, n_workers=n_workers)
    return np.array([sc[0] if sc is not None else [np.nan] * 4 for sc in scores], dtype=np.float64)


def _search(targets: Mapping[str, float], n_series: int, length: int, period: int | None, tolerance: float,
            rng: np.random.Generator, n_workers: int, budget: int) -> _SearchResult:
    """Models and seeds whose draws of ``length`` have the target scoring features."""
    idx = [SCORING_FEATURES.index(k) for k in targets]
    goal = np.array(list(targets.values()))

    def evaluate(models, seeds):
        f = _mar_scores(models, seeds, length, period, n_workers)
        dev = np.abs(f[:, idx] - goal)
        ok = np.all(np.isfinite(f), axis=1)
        loss = np.where(ok, np.sum((dev / tolerance) ** 2, axis=1), np.inf)
        return loss, ok & np.all(dev <= tolerance, axis=1), f

    def confirm(rows, models, seeds):
        values = _generate_fixed([models[j] for j in rows], [seeds[j] for j in rows], [length] * len(rows), n_workers)
        out = []
        for x in values:
            if x is None:
                out.append(None)
                continue
            # Confirm on the exact output that is returned.
            fx = np.array(augmentation.compute_features(x, period=period))
            out.append((x, tuple(fx.tolist())) if np.all(np.abs(fx[idx] - goal) <= tolerance) else None)
        return out

    return _evolve(rng, budget, n_series, _period_for(period, length), evaluate, confirm, 4)


def _space_draws(models: Sequence[_Model], seeds: Sequence[int], length: int, period: int | None,
                 names: Sequence[str], n_workers: int) -> tuple[list[np.ndarray | None], np.ndarray]:
    """One draw per candidate through the batch engine (the exact series a caller gets) and its raw
    feature row over ``names``; None and a NaN row where the model failed. Failing models are found
    first by the cheap native scoring pass, so the batch pass rarely has to be redone one by one."""
    f4 = _mar_scores(models, seeds, length, period, n_workers)
    ok = np.flatnonzero(np.all(np.isfinite(f4), axis=1))
    values: list[np.ndarray | None] = [None] * len(models)
    got = _generate_fixed([models[j] for j in ok], [seeds[j] for j in ok], [length] * ok.size, n_workers)
    rows = np.full((len(models), len(names)), np.nan)
    good = [j for j, x in zip(ok.tolist(), got) if x is not None]
    if good:
        for j, x in zip(ok.tolist(), got):
            values[j] = x
        rows[good] = fs.space_matrix([values[j] for j in good], period, n_workers, names)
    return values, rows


def _search_space(targets: Mapping[str, float], n_series: int, length: int, period: int | None, tolerance: float,
                  rng: np.random.Generator, n_workers: int, budget: int) -> _SearchResult:
    """As _search, for targets beyond the scoring features: each candidate is drawn and featurised."""
    names = list(targets)
    goal = np.array(list(targets.values()))
    drawn: dict[int, np.ndarray] = {}

    def evaluate(models, seeds):
        values, f = _space_draws(models, seeds, length, period, names, n_workers)
        drawn.clear()
        drawn.update({j: x for j, x in enumerate(values) if x is not None})
        dev = np.abs(f - goal)
        ok = np.all(np.isfinite(f), axis=1)
        loss = np.where(ok, np.sum((dev / tolerance) ** 2, axis=1), np.inf)
        return loss, ok & np.all(dev <= tolerance, axis=1), f

    def confirm(rows, models, seeds):
        # the rows were measured on the exact batch-engine output that is returned
        return [(drawn[j], ()) for j in rows]

    res = _evolve(rng, budget, n_series, _period_for(period, length), evaluate, confirm, len(names))
    return res


def default_budget(n_series: int) -> int:
    """Candidates scored by :func:`target` before it gives up: 12,000 + 1,000 per series asked for."""
    return _DEFAULT_BUDGET_BASE + _DEFAULT_BUDGET_PER_SERIES * n_series


def target(features: Mapping[str, float], n_series: int, length: int, *, period: int | None = None,
           tolerance: float = 0.05, seed: int = 0, n_workers: int = 0,
           budget: int | None = None) -> list[np.ndarray]:
    """``n_series`` float64 series of ``length`` values whose named features lie within ``tolerance``.

    Parameters
    ----------
    features : mapping
        target values by name, any subset of :data:`FEATURE_SPACE`: usually the scoring features
        ``spectral_entropy``, ``trend_strength``, ``seasonal_strength`` (needs ``period``) and ``acf1``,
        which are scored natively; any other feature makes each candidate be drawn and featurised (slower).
        Features left out are free.
    n_series : int
        series to return, >= 1; each is a distinct (model, seed) draw.
    length : int
        points per series, in [3, 1e6].
    period : int, optional
        season length (>= 2) for the features and for the seasonal part of the models.
    tolerance : float
        largest accepted absolute miss per feature, > 0.
    seed : int
        seed of the search; equal arguments give the same series for any ``n_workers``.
    n_workers : int
        worker threads for scoring and generation; 0 uses the default pool.
    budget : int, optional
        candidates to score before giving up; default :func:`default_budget` (12,000 + 1,000 per series).

    Returns
    -------
    list of numpy.ndarray
        standardised series (mean 0, variance 1), each confirmed with ``compute_features``.

    Raises
    ------
    ValueError
        an unknown feature name, or a bad argument.
    TargetNotReached (a ValueError)
        the target lies outside the reachable range, or fewer than ``n_series`` series were found within
        the budget; the message names each missed feature with the target, the best value and the miss.
    """
    targets = _check_targets(features)
    n_series = _check_int("n_series", n_series, 1)
    length = _check_int("length", length, 3, 1_000_000)
    period = _check_period(period)
    seed = _check_int("seed", seed, 0, 2 ** 64 - 1)
    n_workers = _check_int("n_workers", n_workers, 0, 4096)
    if isinstance(tolerance, bool) or not isinstance(tolerance, numbers.Real) or not (0 < float(tolerance) < math.inf):
        raise ValueError(f"tolerance must be a positive finite number, got {tolerance!r}")
    tolerance = float(tolerance)
    budget = default_budget(n_series) if budget is None else _check_int("budget", budget, 1)
    missed = _unreachable(targets, tolerance, period, length)
    if missed:
        raise TargetNotReached("target outside the reachable range: " + _describe_miss(missed), missed)
    rng = np.random.Generator(np.random.PCG64(seed))
    scoring = all(k in SCORING_FEATURES for k in targets)
    search = _search if scoring else _search_space
    res = search(targets, n_series, length, period, tolerance, rng, n_workers, budget)
    if len(res.hits) < n_series:
        missed = {}
        if res.best_features is not None:
            for k, t in targets.items():
                b = res.best_features[SCORING_FEATURES.index(k) if scoring else list(targets).index(k)]
                missed[k] = (t, b, abs(b - t))
            # keep the features the best candidate missed, or all when none scored
            missed = {k: v for k, v in missed.items() if v[2] > tolerance} or missed
        raise TargetNotReached(
            f"found {len(res.hits)} of {n_series} series within {tolerance:g} after {res.evaluated} candidates "
            f"(budget {budget}); best candidate: " + (_describe_miss(missed) or "none scored"),
            missed, len(res.hits))
    return [h.values for h in res.hits]


_LIKE_BROAD = 256  # draws of the search space that scale the features when there is no reference


@dataclass
class _LikeGoal:
    scaler: fs.Scaler
    row: np.ndarray  # standardised features of the given series
    radius: float


def _like_goal(x: np.ndarray, period: int | None, names: Sequence[str], reference: Any, radius: Any,
               rng: np.random.Generator, n_workers: int) -> _LikeGoal:
    raw = fs.space_matrix([x], period, n_workers, names)
    if reference is not None:
        ref_raw = fs.space_matrix(reference_series(reference), period, n_workers, names)
        scaler = fs.Scaler.fit(ref_raw)
        others = ref_raw[~np.all(ref_raw == raw, axis=1)]  # the series itself, if in the reference, is no neighbour
        if others.shape[0] == 0:
            raise ValueError("the reference holds no series other than the given one")
        near = float(fs.nearest_distances(scaler.transform(raw), scaler.transform(others))[0])
    else:
        # Scales from a broad draw of the search space at this length; the radius is half the typical
        # spacing of that draw.
        sp = _period_for(period, x.size)
        genes = rng.standard_normal((_LIKE_BROAD, _N_GENES))
        ds, bds = _random_discrete(rng, _LIKE_BROAD, sp is not None)
        models = _decode_all(genes, ds, bds, sp)
        seeds = rng.integers(0, 2 ** 63, size=_LIKE_BROAD, dtype=np.uint64).tolist()
        values, rows = _space_draws(models, seeds, x.size, period, names, n_workers)
        rows = rows[[v is not None for v in values]]
        scaler = fs.Scaler.fit(rows)
        z = scaler.transform(rows)
        near = 0.5 * float(np.median(fs.nearest_distances(z, z, exclude_self=True)))
    if radius is not None:
        if isinstance(radius, bool) or not isinstance(radius, numbers.Real) or not (0 < float(radius) < math.inf):
            raise ValueError(f"radius must be a positive finite number, got {radius!r}")
        near = float(radius)
    return _LikeGoal(scaler, scaler.transform(raw)[0], near)


def like(series: Any, n: int, *, period: int | None = None, reference: Any = None, seed: int = 0,
         features: Any = "all", radius: float | None = None, n_workers: int = 0,
         budget: int | None = None) -> list[np.ndarray]:
    """``n`` series whose whole feature vector matches that of ``series``.

    The features (default the whole :data:`FEATURE_SPACE`; None is the twelve, or any subset) are
    standardised by ``reference`` when one is given, and a returned series must then be nearer to the
    given series than its nearest neighbour in the reference (an exact copy of the series in the
    reference is skipped). Without a reference, the scales come from a broad draw of the search space
    at the series' length and the required distance is half its typical nearest-neighbour spacing.
    ``radius`` sets the required distance (in standardised units) instead.

    The search is that of :func:`target` over MAR models, each candidate drawn through the batch engine
    and featurised; the returned series are those exact draws, rescaled to the mean and standard
    deviation of ``series`` (the features do not depend on either) and checked again after that.
    Deterministic from ``seed`` for any ``n_workers``. Raises :class:`TargetNotReached` when fewer than
    ``n`` were found within ``budget`` candidates (default 20,000 + 2,000 per series)."""
    x = fs.as_series_list([series])[0]
    n = _check_int("n", n, 1)
    period = _check_period(period)
    seed = _check_int("seed", seed, 0, 2 ** 64 - 1)
    n_workers = _check_int("n_workers", n_workers, 0, 4096)
    names = fs.check_features(features)
    budget = 20_000 + 2_000 * n if budget is None else _check_int("budget", budget, 1)
    rng = np.random.Generator(np.random.PCG64(seed))
    goal = _like_goal(x, period, names, reference, radius, rng, n_workers)
    length = x.size
    mean, sd = float(x.mean()), float(x.std())
    found: list[np.ndarray] = []
    drawn: dict[int, np.ndarray] = {}
    best = [math.inf]

    def evaluate(models, seeds):
        values, raw = _space_draws(models, seeds, length, period, names, n_workers)
        drawn.clear()
        drawn.update({j: v for j, v in enumerate(values) if v is not None})
        # an undefined feature (a series too short for it) takes the reference median, as the goal's does
        ok = np.array([v is not None for v in values], dtype=bool)
        z = goal.scaler.transform(raw)
        dist = np.sqrt(((z - goal.row) ** 2).sum(axis=1))
        loss = np.where(ok, (dist / goal.radius) ** 2, np.inf)
        misses = loss[loss >= 1.0]
        best[0] = min(best[0], float(misses.min()) if misses.size else math.inf)
        return loss, loss < 1.0, z

    def confirm(rows, models, seeds):
        out = []
        for j in rows:
            v = drawn[j]
            vs = v.std()
            y = mean + sd * (v - v.mean()) / (vs if vs > 0 else 1.0)
            zy = goal.scaler.transform(fs.space_matrix([y], period, n_workers, names))[0]
            ok = float(np.sqrt(((zy - goal.row) ** 2).sum())) < goal.radius
            out.append((y, ()) if ok else None)
        return out

    res = _evolve(rng, budget, n, _period_for(period, length), evaluate, confirm, len(names))
    found = [h.values for h in res.hits]
    if len(found) < n:
        miss = math.sqrt(best[0]) * goal.radius if math.isfinite(best[0]) else math.inf
        raise TargetNotReached(
            f"found {len(found)} of {n} series within distance {goal.radius:.4g} of the series' features after "
            f"{res.evaluated} candidates (budget {budget}); the nearest miss was at {miss:.4g}",
            {"distance": (0.0, miss, miss)}, len(found))
    return found


# ---------------------------------------------------------------------------------------------------
# Reference input


def reference_series(reference: Any) -> list[np.ndarray]:
    """The reference as a list of float64 arrays: a sequence of 1-D arrays, a long table (pandas or
    polars) with columns unique_id, ds, y (ordered by ds within each id, ids in order of appearance;
    a missing id or stamp and a stamp twice in one id are errors naming the row), or the path of a
    velmora corpus (a file, a directory of part files, of one kind or of a recipe), read and checked
    by :func:`velmora.corpus.read_table`."""
    if isinstance(reference, (str, os.PathLike)):
        from velmora import corpus

        table, _ = corpus.read_table(reference)
        values, offsets = corpus._list_column(table.column("values"), np.float64)
        return fs.as_series_list([values[offsets[i]:offsets[i + 1]] for i in range(table.num_rows)])
    if hasattr(reference, "columns") and (hasattr(reference, "groupby") or hasattr(reference, "group_by")):
        return _long_table_series(reference)
    if isinstance(reference, np.ndarray) and reference.ndim == 1:
        return fs.as_series_list([reference])
    return fs.as_series_list(reference)


def _long_table_series(frame: Any) -> list[np.ndarray]:
    import pandas as pd

    missing = {"unique_id", "ds", "y"} - set(map(str, frame.columns))
    if missing:
        raise ValueError(f"a long table needs columns unique_id, ds, y; missing {sorted(missing)}")
    uid, ds, y = (np.asarray(frame[name].to_numpy()) for name in ("unique_id", "ds", "y"))
    for name, col in (("unique_id", uid), ("ds", ds)):
        bad = np.flatnonzero(pd.isna(col))
        if bad.size:
            raise ValueError(f"a long table: {name} is missing (None, NaN or NaT) in row {int(bad[0])}")
    codes, _ = pd.factorize(uid, sort=False)
    try:
        y = y.astype(np.float64)
    except (TypeError, ValueError) as exc:
        raise ValueError(f"a long table: column y must be numbers ({exc})") from None
    rows = pd.DataFrame({"id": codes, "ds": ds, "row": np.arange(codes.size)})
    try:
        rows = rows.sort_values(["id", "ds"], kind="stable")
    except TypeError as exc:
        raise ValueError(f"a long table: the stamps in ds cannot be ordered ({exc})") from None
    dup = rows.duplicated(["id", "ds"], keep=False).to_numpy()
    if dup.any():
        twice = rows["row"].to_numpy()[dup]
        raise ValueError(f"a long table: rows {int(twice[0])} and {int(twice[1])} hold the same unique_id "
                         f"{uid[twice[0]]!r} and ds {ds[twice[0]]!r}")
    order = rows["row"].to_numpy()
    ids = codes[order]
    cuts = np.flatnonzero(np.diff(ids)) + 1
    return fs.as_series_list(np.split(y[order], cuts) if order.size else [])


# ---------------------------------------------------------------------------------------------------
# Coverage


@dataclass
class CoverageReport:
    """Share of the reference covered by a synthetic set, with the feature space behind it.

    ``share`` is the covered fraction, ``covered`` the per-reference-series mask, ``space`` the
    standardised twelve-feature space; :meth:`plot` (or the ``figure`` property) draws both sets on the
    reference's first two principal axes."""

    share: float
    covered: np.ndarray
    space: fs.FeatureSpace = field(repr=False)
    _figure: Any = field(default=None, repr=False)

    @property
    def n_reference(self) -> int:
        return int(self.space.reference.shape[0])

    @property
    def n_synthetic(self) -> int:
        return int(self.space.other.shape[0])

    def __str__(self) -> str:
        # The share grows with the synthetic set's size: it means something only with both sizes.
        return (f"{self.n_synthetic} synthetic series cover {100 * self.share:.1f} % of {self.n_reference} "
                f"reference series")

    def plot(self, *, ax: Any = None, title: str | None = None) -> Any:
        return self.space.plot(ax=ax, title=title or (f"coverage {100 * self.share:.0f} % ({self.n_synthetic} "
                                                      f"synthetic, {self.n_reference} reference series)"),
                               covered=self.covered)

    @property
    def figure(self) -> Any:
        if self._figure is None:
            self._figure = self.plot()
        return self._figure

    def __iter__(self):  # share, figure = coverage(...)
        yield self.share
        yield self.figure


def coverage(reference: Any, synthetic: Any, period: int | None = None, *, n_workers: int = 0) -> CoverageReport:
    """Share of the reference whose nearest synthetic series is nearer than its nearest other reference
    series, in the twelve features standardised by the reference; and a 2-D plot of both sets.

    ``reference`` and ``synthetic`` take what :func:`reference_series` takes (``synthetic`` also a
    ``RecipeBatch``-like object with ``len()`` and ``.series(i)``). A one-series reference is covered by
    any synthetic series."""
    period = _check_period(period)
    n_workers = _check_int("n_workers", n_workers, 0, 4096)
    ref = reference_series(reference)
    syn = _synthetic_series(synthetic)
    space = fs.FeatureSpace.build(fs.feature_matrix(ref, period, n_workers), fs.feature_matrix(syn, period, n_workers))
    mask = fs.coverage_mask(space)
    return CoverageReport(float(mask.mean()), mask, space)


FEATURE_SPACE = fs.FEATURE_SPACE
Fidelity = _fid.Fidelity


def fidelity(reference: Any, synthetic: Any, period: int | None = None, *, k: int = 5, seed: int = 0,
             n_repeats: int = 10, features: Any = None, classifier: str = "knn",
             n_workers: int = 0) -> _fid.Fidelity:
    """Size-fair fidelity of a synthetic set to a reference: precision, recall, density, coverage and
    the classifier AUC (see :mod:`velmora.fidelity`), on features standardised by the reference, with
    the larger set subsampled to the size of the smaller, ``n_repeats`` times (mean and spread).

    ``features`` picks the feature space: None is the twelve of ``compute_feature_set``, "all" the
    whole of :data:`FEATURE_SPACE`, or any subset of its names. When ``synthetic`` is a recipe batch
    (it has ``component`` and ``component_names``), ``.components`` holds the figures per component.
    ``classifier`` is "knn" (NumPy) or "forest" (scikit-learn). Deterministic from ``seed``."""
    period = _check_period(period)
    k = _check_int("k", k, 1)
    seed = _check_int("seed", seed, 0, 2 ** 64 - 1)
    n_repeats = _check_int("n_repeats", n_repeats, 1)
    n_workers = _check_int("n_workers", n_workers, 0, 4096)
    names = fs.check_features(features)
    ref = reference_series(reference)
    syn = _synthetic_series(synthetic)
    component = names_of = None
    if hasattr(synthetic, "component") and hasattr(synthetic, "component_names"):
        component = np.asarray(synthetic.component)
        names_of = list(synthetic.component_names)
    return _fid.compare(fs.space_matrix(ref, period, n_workers, names), fs.space_matrix(syn, period, n_workers, names),
                        k=k, seed=seed, n_repeats=n_repeats, classifier=classifier, component=component,
                        component_names=names_of, features=names)


def _synthetic_series(synthetic: Any) -> list[np.ndarray]:
    if hasattr(synthetic, "series") and callable(synthetic.series) and hasattr(synthetic, "__len__"):
        return fs.as_series_list([synthetic.series(i) for i in range(len(synthetic))])
    return reference_series(synthetic)


# ---------------------------------------------------------------------------------------------------
# Fitting a recipe

# Search spaces of the kinds other than MAR that fit may use: front-door parameters with a broad prior
# (the features are scale-free, so only ratios are searched and scales stay fixed). The fitted
# component narrows each prior to the values whose draws landed near its cluster.
_SPACES: dict[str, dict[str, Any]] = {
    "random_walk": {"drift": ("uniform", -0.5, 0.5), "volatility": 1.0, "start_value": 0.0},
    "seasonal": {"seasonality_amplitude": ("log_uniform", 0.05, 20.0), "trend": ("uniform", -0.05, 0.05),
                 "noise_level": 1.0, "base_level": 0.0},
    "ornstein_uhlenbeck": {"theta": ("log_uniform", 0.1, 200.0), "mu": 0.0, "sigma": 1.0, "dt": 0.01},
    "fbm": {"hurst": ("uniform", 0.05, 0.95), "cumulative": ("choice", (True, False))},
    "cyclic": {"cycle_period_mean": ("log_uniform", 4.0, 200.0), "cycle_period_std": 0.0,
               "cycle_amplitude_mean": ("log_uniform", 0.05, 20.0), "cycle_amplitude_std": 0.0,
               "num_cycles": ("int_range", 1, 3), "trend": ("uniform", -0.05, 0.05), "noise_std": 1.0,
               "base_level": 0.0},
    "intermittent_demand": {"demand_probability": ("uniform", 0.05, 0.95), "distribution": "gamma",
                            "demand_mean": ("log_uniform", 1.0, 50.0), "demand_std": ("log_uniform", 0.2, 20.0),
                            "pattern": ("choice", ("independent", "clustered"))},
}
FIT_KINDS = ("mar",) + tuple(_SPACES)

_FIT_MAX_CLUSTERS = 32
_FIT_PROBE = 8  # draws per candidate model when ranking models
_FIT_MAR_PER_SERIES = 128  # MAR candidates scored per fitted series (the time is linear in the reference)
_FIT_MAR_MIN_BUDGET = 256  # ... and at least this many per cluster
_FIT_HOLDOUT = 0.2  # share of the reference held out to state the fit's fidelity
_FIT_MIN_HOLDOUT = 6
_FIT_MIN_HOLDOUT_REFERENCE = 20  # smaller references are fitted whole
_FIT_FIDELITY_K = 3  # k of the stated fidelity (the held-out part is small)
_STABLE_DRAWS = 32
_STABLE_BURN_IN = 5_000
_FIT_KIND_SAMPLES = 512  # broad-prior draws per generic kind and fit
_FIT_KIND_REACH = 2.0  # a kind is probed for a cluster only when a broad draw came this near a member
_FIT_SAMPLE = 1000  # synthetic series behind the stated coverage
_FIT_MAX_REFERENCE = 2000  # larger references are fitted on a sample of this size


def _kmeans(z: np.ndarray, k: int, rng: np.random.Generator, iterations: int = 30) -> np.ndarray:
    """Cluster labels by k-means with k-means++ seeding (deterministic from rng)."""
    n = z.shape[0]
    if k >= n:
        return np.arange(n)
    sq = (z ** 2).sum(axis=1)

    def dist2(c: np.ndarray) -> np.ndarray:  # (n, len(c)) squared distances without an (n, k, 12) array
        return np.maximum(sq[:, None] - 2.0 * z @ c.T + (c ** 2).sum(axis=1)[None, :], 0.0)

    centres = [z[int(rng.integers(n))]]
    d2 = dist2(np.array(centres))[:, 0]
    for _ in range(1, k):
        total = d2.sum()
        centres.append(z[int(rng.choice(n, p=d2 / total))] if total > 0 else z[int(rng.integers(n))])
        d2 = np.minimum(d2, dist2(np.array(centres[-1:]))[:, 0])
    c = np.array(centres)
    labels = np.zeros(n, dtype=np.int64)
    for _ in range(iterations):
        new = np.argmin(dist2(c), axis=1)
        if _ and np.array_equal(new, labels):
            break
        labels = new
        for j in range(k):
            if np.any(labels == j):
                c[j] = z[labels == j].mean(axis=0)
    # drop empty clusters, renumber in order of first appearance
    _, first = np.unique(labels, return_index=True)
    order = {lab: i for i, lab in enumerate(labels[np.sort(first)])}
    return np.array([order[lab] for lab in labels])


def _draw_value(prior: Any, rng: np.random.Generator) -> Any:
    if not isinstance(prior, tuple):
        return prior
    kind = prior[0]
    if kind == "uniform":
        return float(rng.uniform(prior[1], prior[2]))
    if kind == "log_uniform":
        return float(math.exp(rng.uniform(math.log(prior[1]), math.log(prior[2]))))
    if kind == "int_range":
        return int(rng.integers(prior[1], prior[2] + 1))
    if kind == "choice":
        values = prior[1]
        weights = np.asarray(prior[2], dtype=float) if len(prior) > 2 else np.ones(len(values))
        return values[int(rng.choice(len(values), p=weights / weights.sum()))]
    raise ValueError(f"unknown prior {kind!r}")


def _prior_mapping(prior: Any) -> Any:
    """A prior tuple in the recipe's mapping form."""
    if not isinstance(prior, tuple):
        return prior
    kind = prior[0]
    if kind == "choice":
        out: dict[str, Any] = {"prior": "choice", "values": list(prior[1])}
        if len(prior) > 2:
            out["weights"] = [float(w) for w in prior[2]]
        return out
    return {"prior": kind, "low": prior[1], "high": prior[2]}


def _kind_function(kind: str) -> Any:
    from velmora import sim

    return getattr(sim, kind)


def _draw_kind(kind: str, params: Mapping[str, Any], length: int, seed: int) -> np.ndarray | None:
    """One series of a generic kind; None when the parameters fail (the search treats that as a miss)."""
    try:
        x = np.asarray(_kind_function(kind)(length, **params, seed=seed), dtype=np.float64)
    except (ValueError, OverflowError):
        return None
    return x if x.ndim == 1 and x.size >= 3 and np.all(np.isfinite(x)) and np.ptp(x) > 0 else None


def _narrowed(space: Mapping[str, Any], accepted: list[dict[str, Any]]) -> dict[str, Any]:
    """Priors narrowed to the accepted draws: the span of the accepted values, same prior family."""
    out = {}
    for name, prior in space.items():
        if not isinstance(prior, tuple):
            out[name] = prior
            continue
        vals = [a[name] for a in accepted]
        if prior[0] == "choice":
            seen = [v for v in prior[1] if v in vals]
            out[name] = seen[0] if len(seen) == 1 else ("choice", tuple(seen), tuple(float(vals.count(v)) for v in seen))
        elif prior[0] == "int_range":
            lo, hi = int(min(vals)), int(max(vals))
            out[name] = lo if lo == hi else ("int_range", lo, hi)
        else:
            # six significant digits keep the recipe readable; the span stays inside the broad prior
            lo = max(float(f"{min(vals):.6g}"), prior[1])
            hi = min(float(f"{max(vals):.6g}"), prior[2])
            out[name] = lo if lo >= hi else (prior[0], lo, hi)
    return out


@dataclass
class _Cluster:
    """What a component must land near: the standardised feature rows of a cluster's members, each
    with its radius (the distance to its nearest other reference series), and the members' lengths."""

    z: np.ndarray
    radius: np.ndarray
    lengths: np.ndarray
    period: int | None
    scaler: fs.Scaler
    names: tuple[str, ...] = fs.FEATURE_NAMES

    @property
    def length(self) -> int:
        return int(np.median(self.lengths))

    def probe_lengths(self, n: int) -> list[int]:
        # spread over the cluster's lengths, so a model that fails only on long series is caught
        lo, hi = int(self.lengths.min()), int(self.lengths.max())
        return [int(round(lo + (hi - lo) * i / max(1, n - 1))) for i in range(n)]

    def rows(self, series: Sequence[np.ndarray], n_workers: int) -> np.ndarray:
        return self.scaler.transform(fs.space_matrix(series, self.period, n_workers, self.names))

    def scaled_distances(self, z: np.ndarray) -> np.ndarray:
        """(draws, members) distances in units of each member's radius."""
        d = np.sqrt(((z[:, None, :] - self.z[None, :, :]) ** 2).sum(axis=2))
        return d / self.radius[None, :]


@dataclass
class _Candidate:
    kind: str
    params: dict[str, Any]  # fixed values or prior tuples
    score: tuple[float, float]  # (- share of member-draw pairs that cover, mean scaled distance): lower is better
    covers: np.ndarray  # per member, the share of probe draws inside its radius
    nearest: np.ndarray  # per member, the nearest probe draw's scaled distance


def _candidate(kind: str, params: dict[str, Any], cluster: _Cluster, z: np.ndarray) -> _Candidate:
    """A candidate scored by its probe draws: the share of (member, draw) pairs where the draw is inside
    the member's radius, then the mean over members of the nearest draw's scaled distance."""
    d = cluster.scaled_distances(z)
    covers = (d < 1.0).mean(axis=0)
    nearest = d.min(axis=0)
    return _Candidate(kind, params, (-float(covers.mean()), float(nearest.mean())), covers, nearest)


@dataclass
class _KindPool:
    """Broad-prior draws of one kind, made once per fit at four lengths spanning the reference's, with
    their standardised feature rows; each cluster narrows the prior to the draws nearest it."""

    kind: str
    space: dict[str, Any]
    draws: list[dict[str, Any]]
    z: np.ndarray


def _kind_pool(kind: str, lengths: np.ndarray, period: int | None, scaler: fs.Scaler, names: Sequence[str],
               rng: np.random.Generator, n_workers: int) -> _KindPool | None:
    space = dict(_SPACES[kind])
    if kind == "seasonal":
        if not _seasonal_usable(period, int(lengths.min())):
            return None
        space["seasonality_period"] = period
    grid = [int(round(q)) for q in np.quantile(lengths, [0.1, 0.4, 0.6, 0.9])]
    draws, series = [], []
    for i in range(_FIT_KIND_SAMPLES):
        params = {k: _draw_value(v, rng) for k, v in space.items()}
        x = _draw_kind(kind, params, grid[i % 4], int(rng.integers(0, 2 ** 63)))
        if x is not None:
            draws.append(params)
            series.append(x)
    if len(series) < 8:
        return None
    return _KindPool(kind, space, draws, scaler.transform(fs.space_matrix(series, period, n_workers, names)))


def _generic_candidates(pool: _KindPool, cluster: _Cluster, rng: np.random.Generator, n_workers: int) -> list[_Candidate]:
    kind = pool.kind
    if kind == "seasonal" and not _seasonal_usable(cluster.period, int(cluster.lengths.min())):
        return []
    d = cluster.scaled_distances(pool.z).min(axis=1)
    if not d.min() < _FIT_KIND_REACH:
        return []  # nothing of this kind comes near the cluster: not worth a probe
    keep = np.argsort(d, kind="stable")[:max(4, len(d) // 16)]
    narrowed = _narrowed(pool.space, [pool.draws[i] for i in keep])
    # Score the narrowed prior on fresh draws, as the recipe will make them.
    probe = []
    for n in cluster.probe_lengths(_FIT_PROBE):
        params = {k: _draw_value(v, rng) for k, v in narrowed.items()}
        x = _draw_kind(kind, params, n, int(rng.integers(0, 2 ** 63)))
        if x is None:
            return []
        probe.append(x)
    return [_candidate(kind, narrowed, cluster, cluster.rows(probe, n_workers))]


def _period_for(period: int | None, length: int) -> int | None:
    return period if _seasonal_usable(period, length) else None


def _mar_member_candidates(cluster: _Cluster, rng: np.random.Generator, n_workers: int,
                           budget: int) -> list[_Candidate]:
    """A MAR model for each member of a cluster: the search is scored on the members that have none
    yet (a draw hits when it falls inside such a member's radius), so it works through the cluster
    rather than piling onto its easiest member; members never hit keep the nearest model seen."""
    length = cluster.length
    period = cluster.period
    m = cluster.z.shape[0]
    open_ = np.ones(m, dtype=bool)
    best_d = np.full(m, np.inf)
    best_model: list[_Model | None] = [None] * m
    owner: dict[int, int] = {}

    def evaluate(models, seeds):
        values, raw = _space_draws(models, seeds, length, period, cluster.names, n_workers)
        # a drawn series whose feature is undefined (too short for it) takes the reference median there
        ok = np.array([v is not None for v in values], dtype=bool)
        z = cluster.scaler.transform(raw)
        d = cluster.scaled_distances(z)  # (candidates, members)
        d[~ok] = np.inf
        # the nearest model seen for every member
        j = np.argmin(d, axis=0)
        dj = d[j, np.arange(m)]
        better = dj < best_d
        for i in np.flatnonzero(better):
            best_d[i] = dj[i]
            best_model[i] = models[j[i]]
        dopen = np.where(open_[None, :], d, np.inf)
        near = np.argmin(dopen, axis=1) if m else np.zeros(len(models), dtype=np.int64)
        loss = dopen[np.arange(len(models)), near] ** 2
        owner.clear()
        owner.update({c: int(near[c]) for c in range(len(models))})
        return loss, loss < 1.0, z

    def confirm(rows, models, seeds):
        out = []
        for c in rows:
            i = owner[c]
            if open_[i]:
                open_[i] = False
                out.append((None, ()))
            else:
                out.append(None)
        return out

    _evolve(rng, budget, m, _period_for(period, length), evaluate, confirm, len(cluster.names))
    models = []
    seen = set()
    for mod in best_model:
        if mod is not None and mod not in seen:
            seen.add(mod)
            models.append(mod)
    models = [mo for mo, ok in zip(models, _mar_stable(models, int(cluster.lengths.max()), rng, n_workers)) if ok]
    lengths = cluster.probe_lengths(_FIT_PROBE)
    seeds = rng.integers(0, 2 ** 63, size=len(models) * _FIT_PROBE, dtype=np.uint64)
    series = _generate_fixed([mo for mo in models for _ in range(_FIT_PROBE)], [int(x) for x in seeds],
                             lengths * len(models), n_workers)
    out = []
    for i, mo in enumerate(models):
        mine = series[i * _FIT_PROBE:(i + 1) * _FIT_PROBE]
        if all(x is not None for x in mine):
            out.append(_candidate("mar", mo.params(), cluster, cluster.rows(mine, n_workers)))
    return out


def _per_member(candidates: list[_Candidate], cluster: _Cluster) -> list[tuple[_Candidate, int]]:
    """Each member's best candidate (most probe draws inside its radius, then the nearest draw), as
    (candidate, members it serves): a component per distinct choice, weighted by its members, so the
    corpus spreads over the cluster as the members do."""
    if not candidates:
        return []
    covers = np.stack([cd.covers for cd in candidates])  # (candidates, members)
    near = np.stack([cd.nearest for cd in candidates])
    out: dict[int, int] = {}
    for i in range(covers.shape[1]):
        c = int(np.lexsort((near[:, i], -covers[:, i]))[0])
        out[c] = out.get(c, 0) + 1
    return [(candidates[c], n) for c, n in sorted(out.items())]


def _mar_stable(models: Sequence[_Model], length: int, rng: np.random.Generator, n_workers: int) -> list[bool]:
    """Models that stay finite and bounded over a long run. A mixture of stationary components can
    still explode now and then when it switches between them; one such draw in a corpus would fail
    the whole corpus, so each model must survive _STABLE_DRAWS runs with a burn-in of _STABLE_BURN_IN
    steps, far longer than the recipe's own."""
    if not models:
        return []
    scalars = list(_FIXED_SCALARS)
    scalars[7] = float(_STABLE_BURN_IN)
    n = len(models) * _STABLE_DRAWS
    seeds = rng.integers(0, 2 ** 63, size=n, dtype=np.uint64).tolist()
    arrays = [m.arrays() for m in models for _ in range(_STABLE_DRAWS)]
    scores = augmentation.mar_features_batch([scalars] * n, arrays, [max(3, length)], [[s] for s in seeds],
                                             period=None, n_workers=n_workers)
    failed = np.array([sc is None for sc in scores]).reshape(len(models), _STABLE_DRAWS)
    return (~failed.any(axis=1)).tolist()


def _check_kinds(kinds: Any) -> tuple[str, ...]:
    if kinds is None:
        return FIT_KINDS
    if isinstance(kinds, str):
        kinds = (kinds,)
    kinds = tuple(kinds)
    bad = [k for k in kinds if k not in FIT_KINDS]
    if bad or not kinds:
        raise ValueError(f"kinds must be a non-empty subset of {list(FIT_KINDS)}; got {list(kinds)}")
    return tuple(k for k in FIT_KINDS if k in kinds)


def _length_prior(lengths: np.ndarray) -> Any:
    lo, hi = int(lengths.min()), int(lengths.max())
    return lo if lo == hi else {"prior": "int_range", "low": lo, "high": hi}


class FittedRecipe(dict):
    """A recipe mapping (what ``velmora.recipes.load`` reads) with what fit learnt beside it.

    ``fidelity``: the size-fair fidelity (:func:`fidelity`) of the recipe's series to the held-out part
    of the reference, and ``baseline`` that of the fitted part itself used as a corpus, both at the
    held-out part's size (None without a held-out part or a sample); ``coverage``: the share of the
    held-out part (of the whole reference when nothing is held out) that ``sample_size`` of its series
    cover; ``holdout``: the indices of the held-out reference series; ``clusters``: the cluster label
    of each reference series (held-out ones take their nearest fitted series' label)."""

    coverage: float | None = None
    clusters: np.ndarray | None = None
    fidelity: _fid.Fidelity | None = None
    baseline: _fid.Fidelity | None = None
    holdout: np.ndarray | None = None

    def to_toml(self) -> str:
        """The recipe as TOML text (through ``velmora.recipes``)."""
        from velmora import recipes

        return recipes.load(dict(self)).to_toml()


def _tight_groups(z: np.ndarray, radius: np.ndarray) -> np.ndarray:
    """Group label (-1 for none) of series whose nearest neighbour is far nearer than is typical:
    pairs closer than a quarter of the median nearest-neighbour distance, joined transitively."""
    n = z.shape[0]
    label = np.full(n, -1)
    if n < 3:
        return label
    limit = 0.25 * float(np.median(radius))
    close = (fs.pairwise_sq(z, z) < limit ** 2) & ~np.eye(n, dtype=bool)
    parent = np.arange(n)

    def root(i: int) -> int:
        while parent[i] != i:
            parent[i] = parent[parent[i]]
            i = parent[i]
        return i

    for i, j in zip(*np.nonzero(np.triu(close))):
        parent[root(int(i))] = root(int(j))
    roots = np.array([root(i) for i in range(n)])
    g = 0
    for r in dict.fromkeys(roots.tolist()):
        members = np.flatnonzero(roots == r)
        if members.size >= 2:
            label[members] = g
            g += 1
    return label


def _clusters(z: np.ndarray, radius: np.ndarray, max_clusters: int, rng: np.random.Generator) -> np.ndarray:
    """Tight groups (near twins) first, each a cluster of its own; k-means on the rest."""
    tight = _tight_groups(z, radius)
    n_tight = int(tight.max()) + 1
    rest = np.flatnonzero(tight < 0)
    labels = tight.copy()
    if rest.size:
        k = max(1, min(max_clusters - n_tight, rest.size))
        labels[rest] = n_tight + _kmeans(z[rest], k, rng)
    # renumber in order of first appearance
    _, first = np.unique(labels, return_index=True)
    order = {lab: i for i, lab in enumerate(labels[np.sort(first)])}
    return np.array([order[lab] for lab in labels])


def _holdout(n: int, share: float, rng: np.random.Generator) -> np.ndarray:
    if share <= 0 or n < _FIT_MIN_HOLDOUT_REFERENCE:
        return np.zeros(0, dtype=np.int64)
    k = max(_FIT_MIN_HOLDOUT, int(round(share * n)))
    return np.sort(rng.choice(n, size=min(k, n - _FIT_MIN_HOLDOUT), replace=False))


def fit(reference: Any, *, period: int | None = None, kinds: Sequence[str] | None = None, seed: int = 0,
        n_workers: int = 0, name: str = "fitted", max_clusters: int = _FIT_MAX_CLUSTERS,
        sample_size: int = _FIT_SAMPLE, holdout: float = _FIT_HOLDOUT, features: Any = "all") -> FittedRecipe:
    """A recipe, as a mapping ``velmora.recipes.load`` reads, whose corpus lies where the reference lies.

    A share ``holdout`` of the reference (at least six series; nothing for a reference under
    twenty, or when ``sample_size`` is 0) is set aside, drawn from ``seed``; the rest is fitted. A fitted part of more than 2,000 series
    is fitted on a sample of 2,000 (the description says so). Its feature rows (``features``: the
    whole :data:`FEATURE_SPACE` by default, standardised by the fitted part) are grouped: tight groups
    of near twins become clusters of their own, k-means groups the rest into at most ``max_clusters``
    clusters in all. Each series has a radius, the distance to its nearest other fitted series.

    For each cluster, MAR models are searched member by member (the search is scored on the members
    still without a model whose draws fall inside their radius), and every other allowed kind by
    narrowing a broad prior to the draws that land near the cluster. Each member then takes the
    candidate whose probe draws fall inside its radius most often; each distinct choice becomes a
    component weighted by the members it serves, with a length prior spanning the cluster's lengths.
    So the corpus spreads over a cluster as its members do. Nothing of the reference is copied.

    ``sample_size`` series of the recipe are then drawn and measured against the held-out part:
    ``.fidelity`` holds the size-fair figures (:func:`fidelity`, at the held-out part's size) and
    ``.baseline`` those of the fitted part itself as a corpus, ``.coverage`` the share of the held-out
    series covered; the recipe's ``description`` states them. Time grows linearly with the reference
    (the search budget is per series). Deterministic from ``seed`` for any ``n_workers``.
    """
    period = _check_period(period)
    kinds = _check_kinds(kinds)
    seed = _check_int("seed", seed, 0, 2 ** 64 - 1)
    n_workers = _check_int("n_workers", n_workers, 0, 4096)
    max_clusters = _check_int("max_clusters", max_clusters, 1)
    sample_size = _check_int("sample_size", sample_size, 0)
    if isinstance(holdout, bool) or not isinstance(holdout, numbers.Real) or not 0.0 <= float(holdout) < 1.0:
        raise ValueError(f"holdout must be a share in [0, 1), got {holdout!r}")
    names = fs.check_features(features)
    ref_all = reference_series(reference)
    rng = np.random.Generator(np.random.PCG64(seed))
    # nothing is held out when nothing will be measured on it
    held = _holdout(len(ref_all), float(holdout) if sample_size else 0.0, rng)
    fit_idx = np.setdiff1d(np.arange(len(ref_all)), held)
    n_given = fit_idx.size
    if n_given > _FIT_MAX_REFERENCE:
        # radii and clusters are quadratic in the reference size: a large reference is fitted on a sample
        fit_idx = np.sort(rng.choice(fit_idx, size=_FIT_MAX_REFERENCE, replace=False))
    ref = [ref_all[i] for i in fit_idx]
    lengths = np.array([s.size for s in ref])
    raw = fs.space_matrix(ref, period, n_workers, names)
    scaler = fs.Scaler.fit(raw)
    z = scaler.transform(raw)
    radius = fs.nearest_distances(z, z, exclude_self=True)
    finite = radius[np.isfinite(radius) & (radius > 0)]
    # a lone reference series (or exact twins) gets the typical spacing as its radius
    radius = np.where(np.isfinite(radius) & (radius > 0), radius, float(np.median(finite)) if finite.size else 1.0)
    labels = _clusters(z, radius, min(max_clusters, len(ref)), rng)
    pools = {k: _kind_pool(k, lengths, period, scaler, names, rng, n_workers) for k in kinds if k != "mar"}
    components: list[dict[str, Any]] = []
    for c in range(int(labels.max()) + 1):
        members = np.flatnonzero(labels == c)
        cluster = _Cluster(z[members], radius[members], lengths[members], period, scaler, names)
        candidates: list[_Candidate] = []
        for kind in kinds:
            if kind == "mar":
                budget = max(_FIT_MAR_MIN_BUDGET, _FIT_MAR_PER_SERIES * members.size)
                candidates += _mar_member_candidates(cluster, rng, n_workers, budget)
            elif pools[kind] is not None:
                candidates += _generic_candidates(pools[kind], cluster, rng, n_workers)
        candidates = [cd for cd in candidates if math.isfinite(cd.score[1])]
        for j, (cd, served) in enumerate(_per_member(candidates, cluster)):
            components.append({
                "name": f"c{c}_{j}_{cd.kind}",
                "kind": cd.kind,
                "weight": float(served),
                "length": _length_prior(lengths[members]),
                "params": {k: _prior_mapping(v) for k, v in cd.params.items()},
            })
    if not components:
        raise ValueError(f"no model of kinds {list(kinds)} produced usable series for this reference")
    recipe = FittedRecipe(name=name, description="", length=_length_prior(np.array([x.size for x in ref_all])),
                          component=components)
    all_labels = np.empty(len(ref_all), dtype=np.int64)
    all_labels[fit_idx] = labels
    rest = np.setdiff1d(np.arange(len(ref_all)), fit_idx)
    if rest.size:
        zr = scaler.transform(fs.space_matrix([ref_all[i] for i in rest], period, n_workers, names))
        all_labels[rest] = labels[np.argmin(fs.pairwise_sq(zr, z), axis=1)]
    recipe.clusters = all_labels
    recipe.holdout = held
    n_clusters = int(labels.max()) + 1
    sampled = f" (a sample of {len(ref)} of {n_given})" if n_given > len(ref) else ""
    text = (f"Fitted by velmora.calibrate.fit to {len(ref)} reference series{sampled} (period {period}) in "
            f"{n_clusters} feature clusters, with kinds {', '.join(kinds)}, seed {seed}"
            + (f"; {held.size} more held out." if held.size else "."))
    if sample_size:
        synthetic = _sample_checked(recipe, sample_size, seed, rng, n_workers)
        rep = coverage(ref_all, synthetic, period, n_workers=n_workers)
        share = float(rep.covered[held].mean()) if held.size else rep.share
        recipe.coverage = share
        which = "held-out" if held.size else "reference"
        text += (f" {sample_size} of its series cover {100 * share:.1f} % of the {held.size or len(ref_all)} {which} "
                 f"series (nearest synthetic series nearer than the nearest other reference series, twelve "
                 f"features).")
        if held.size > _FIT_FIDELITY_K:
            out = [ref_all[i] for i in held]
            recipe.fidelity = fidelity(out, synthetic, period, k=_FIT_FIDELITY_K, seed=seed, features=names,
                                       n_workers=n_workers)
            recipe.baseline = fidelity(out, ref, period, k=_FIT_FIDELITY_K, seed=seed, features=names,
                                       n_workers=n_workers)
            text += (f" On the held-out series at equal size ({recipe.fidelity.n} a side, "
                     f"{len(names)} features): " + _fid.describe(recipe.fidelity, "fitted ")
                     + "; the fitted reference series themselves: " + _fid.describe(recipe.baseline) + ".")
    recipe["description"] = text
    return recipe


def _sample_checked(recipe: FittedRecipe, n_series: int, seed: int, rng: np.random.Generator,
                    n_workers: int) -> list[np.ndarray]:
    """The recipe's sample; should a MAR model still fail on some draw, the MAR components that fail a
    wider check are dropped from the recipe and the sample is drawn again."""
    for _ in range(3):
        try:
            return _sample_recipe(recipe, n_series, seed=seed, n_workers=n_workers)
        except ValueError:
            comps = recipe["component"]
            keep = []
            for c in comps:
                if c["kind"] != "mar":
                    keep.append(c)
                    continue
                p = c["params"]
                m = _Model(tuple(p["weights"]), tuple(tuple(a) for a in p["ar"]), tuple(p["intercepts"]),
                           tuple(p["sigmas"]))
                n = c["length"]["high"] if isinstance(c["length"], Mapping) else c["length"]
                seeds = rng.integers(0, 2 ** 63, size=8 * _STABLE_DRAWS, dtype=np.uint64).tolist()
                scores = augmentation.mar_features_batch([_FIXED_SCALARS] * len(seeds), [m.arrays()] * len(seeds),
                                                         [max(3, n)], [[x] for x in seeds], n_workers=n_workers)
                if all(sc is not None for sc in scores):
                    keep.append(c)
            if len(keep) == len(comps) or not keep:
                raise
            recipe["component"] = keep
    return _sample_recipe(recipe, n_series, seed=seed, n_workers=n_workers)


def _sample_recipe(recipe: Mapping[str, Any], n_series: int, *, seed: int = 0, n_workers: int = 0) -> list[np.ndarray]:
    """Series of a fitted recipe, drawn by velmora.recipes (used for the coverage it states)."""
    from velmora import recipes

    out = recipes.generate(recipes.load(dict(recipe)), n_series, seed=seed, n_workers=n_workers)
    return [np.asarray(out.series(i)) for i in range(len(out))]
