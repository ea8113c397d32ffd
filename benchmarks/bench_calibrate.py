"""Calibration to the public real series that statsmodels ships (co2, elnino, macrodata, sunspots, nile).

1. Coverage: velmora.calibrate.fit on the real series split by period (monthly, quarterly, none); a fresh
   draw of 1,000 series of each fitted recipe; the share of the real series covered (nearest synthetic
   series nearer than the nearest other real series, twelve features standardised by the reference).
   With --windows also the harder reference of ten-year windows of the same series (many near twins).
2. Targets: the four scoring features of every real series and of every window, asked of
   velmora.calibrate.target (5 series each, tolerance 0.05, default budget): the share of targets
   reached, the share of returned series within 0.05 on all four (re-measured), and the time per target.
3. Side by side with a plain GRATIS-style loop: a genetic algorithm in Python that scores one candidate
   per call through sim.mar and compute_features, over the same MAR search space, against target(...,
   n_series=1); both sides alternate target by target in this process; the ratio of time to target.

Run from the repository root:
    PYTHONPATH=. python benchmarks/bench_calibrate.py [--windows] [--plain-cap SECONDS]
"""

from __future__ import annotations

import argparse
import os
import subprocess
import time

import numpy as np

from velmora import augmentation, calibrate, recipes, sim

TOL = 0.05


def uptime() -> str:
    try:
        return subprocess.run(["uptime"], capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return "uptime unavailable: " + str(os.getloadavg())


def real_series() -> list[tuple[str, np.ndarray, int | None]]:
    """(name, values, period) of the public series; co2 (weekly) is averaged to months."""
    import statsmodels.datasets as sd

    out = []
    co2 = sd.co2.load_pandas().data["co2"].resample("MS").mean().interpolate()
    out.append(("co2", co2.to_numpy(float), 12))
    out.append(("elnino", sd.elnino.load_pandas().data.drop(columns="YEAR").to_numpy(float).ravel(), 12))
    md = sd.macrodata.load_pandas().data
    for c in md.columns[2:]:
        out.append((f"macro.{c}", md[c].to_numpy(float), 4))
    out.append(("sunspots", sd.sunspots.load_pandas().data["SUNACTIVITY"].to_numpy(float), None))
    out.append(("nile", sd.nile.load_pandas().data["volume"].to_numpy(float), None))
    return out


WINDOW = {12: 120, 4: 40, None: 100}  # ten years of months or quarters, a hundred years


def windows(series):
    out = []
    for name, x, p in series:
        w = WINDOW[p]
        for k in range(len(x) // w):
            out.append((f"{name}[{k}]", x[k * w:(k + 1) * w], p))
    return out


def coverage_part(series, label):
    print(f"\n1. coverage, {label}")
    print(f"{'split':<10} {'series':>6} {'clusters':>8} {'components':>10} {'fit s':>7} {'stated':>7} {'fresh 1000':>10}")
    covered = total = 0
    for p, split in ((12, "monthly"), (4, "quarterly"), (None, "none")):
        ref = [x for _, x, q in series if q == p]
        t0 = time.perf_counter()
        rec = calibrate.fit(ref, period=p, seed=1)
        t_fit = time.perf_counter() - t0
        batch = recipes.generate(recipes.load(dict(rec)), 1000, seed=12345)
        rep = calibrate.coverage(ref, batch, period=p)
        covered += int(rep.covered.sum())
        total += len(ref)
        print(f"{split:<10} {len(ref):>6} {int(rec.clusters.max()) + 1:>8} {len(rec['component']):>10} "
              f"{t_fit:>7.1f} {100 * rec.coverage:>6.1f}% {100 * rep.share:>9.1f}%")
    print(f"{'all':<10} {total:>6} {'':>8} {'':>10} {'':>7} {'':>7} {100 * covered / total:>9.1f}%")


def target_part(series):
    print(f"\n2. targets from {len(series)} real series and windows (5 series each, tolerance {TOL})")
    times, reached, returned, within = [], 0, 0, 0
    misses = []
    for name, x, p in series:
        goal = dict(zip(calibrate.SCORING_FEATURES, augmentation.compute_features(x, period=p)))
        t0 = time.perf_counter()
        try:
            out = calibrate.target(goal, 5, len(x), period=p, seed=7)
        except calibrate.TargetNotReached as e:
            times.append(time.perf_counter() - t0)
            misses.append(f"{name}: {e}")
            continue
        times.append(time.perf_counter() - t0)
        reached += 1
        for y in out:
            f = dict(zip(calibrate.SCORING_FEATURES, augmentation.compute_features(y, period=p)))
            returned += 1
            within += all(abs(f[k] - goal[k]) <= TOL for k in goal)
    t = np.array(times)
    print(f"targets reached: {reached}/{len(series)} ({100 * reached / len(series):.1f} %)")
    print(f"returned series within {TOL} on all four: {within}/{returned} ({100 * within / max(1, returned):.1f} %)")
    print(f"time per target (5 series): median {np.median(t):.3f} s, p90 {np.quantile(t, 0.9):.3f} s, max {t.max():.3f} s")
    for m in misses:
        print("  not reached:", m[:200])


# --- the plain loop: GRATIS-style GA, one candidate per call --------------------------------------------

def plain_ga(goal, length, period, seed, cap_seconds, pop=30, elite=3, p_mut=0.2):
    """Steady generational GA (tournament selection, uniform crossover, Gaussian mutation) over the same
    genome as calibrate's search; every candidate is drawn with sim.mar and scored with compute_features."""
    rng = np.random.default_rng(seed)
    keys = list(goal)
    idx = [calibrate.SCORING_FEATURES.index(k) for k in keys]
    target_v = np.array([goal[k] for k in keys])
    sp = period if period is not None and period <= length // 2 else None
    n_genes = calibrate._N_GENES

    def score(g, d, bd, s):
        m = calibrate._decode(g, d, bd, sp)
        try:
            x = sim.mar(length, weights=list(m.weights), ar=[list(a) for a in m.ar],
                        intercepts=list(m.intercepts), sigmas=list(m.sigmas), burn_in=50.0, seed=s)
        except ValueError:
            return np.inf, None
        f = np.array(augmentation.compute_features(x, period=period))[idx]
        return float(np.sum((f - target_v) ** 2)), (np.max(np.abs(f - target_v)) <= TOL)

    genes = rng.standard_normal((pop, n_genes))
    ds = rng.choice(3, size=pop, p=[0.5, 0.35, 0.15])
    bds = rng.integers(0, 2, size=pop) if sp else np.zeros(pop, dtype=int)
    t0 = time.perf_counter()
    evaluated = 0
    while time.perf_counter() - t0 < cap_seconds:
        fit = np.empty(pop)
        for i in range(pop):
            fit[i], hit = score(genes[i], int(ds[i]), int(bds[i]), int(rng.integers(0, 2 ** 63)))
            evaluated += 1
            if hit:
                return time.perf_counter() - t0, evaluated
        order = np.argsort(fit)
        new_g, new_d, new_bd = [genes[order[:elite]]], [ds[order[:elite]]], [bds[order[:elite]]]
        for _ in range(pop - elite):
            a = min(rng.integers(0, pop, size=2), key=lambda i: fit[i])
            b = min(rng.integers(0, pop, size=2), key=lambda i: fit[i])
            mask = rng.random(n_genes) < 0.5
            child = np.where(mask, genes[a], genes[b])
            child = child + (rng.random(n_genes) < p_mut) * rng.normal(0, 0.5, n_genes)
            new_g.append(child[None])
            new_d.append(np.array([ds[a] if rng.random() < 0.5 else ds[b]]))
            new_bd.append(np.array([bds[a] if rng.random() < 0.5 else bds[b]]))
        genes, ds, bds = np.concatenate(new_g), np.concatenate(new_d), np.concatenate(new_bd)
    return None, evaluated


def compare_part(series, cap):
    print(f"\n3. time to the first series on target: calibrate.target vs a plain GA loop (cap {cap:.0f} s per target)")
    print(f"{'target':<18} {'velmora s':>10} {'plain s':>10} {'plain evals':>11} {'ratio':>8}")
    ours_t, plain_t, ratios, capped = [], [], [], 0
    for r, (name, x, p) in enumerate(series):
        goal = dict(zip(calibrate.SCORING_FEATURES, augmentation.compute_features(x, period=p)))
        sides = ["velmora", "plain"] if r % 2 == 0 else ["plain", "velmora"]
        got = {}
        for side in sides:
            if side == "velmora":
                t0 = time.perf_counter()
                try:
                    calibrate.target(goal, 1, len(x), period=p, seed=r)
                    got[side] = (time.perf_counter() - t0, None)
                except calibrate.TargetNotReached:
                    got[side] = (None, None)
            else:
                got[side] = plain_ga(goal, len(x), p, r, cap)
        ours, (plain, evals) = got["velmora"][0], got["plain"]
        shown_plain = plain if plain is not None else cap
        capped += plain is None
        ratio = shown_plain / ours if ours else float("nan")
        if ours:
            ours_t.append(ours)
            plain_t.append(shown_plain)
            ratios.append(ratio)
        print(f"{name:<18} {ours if ours else float('nan'):>10.3f} "
              f"{('>' if plain is None else '') + f'{shown_plain:.3f}':>10} {evals:>11} {ratio:>7.1f}x")
    print(f"median time to target: velmora {np.median(ours_t):.3f} s, plain loop {np.median(plain_t):.3f} s "
          f"({capped} capped at {cap:.0f} s, counted as the cap); median ratio {np.median(ratios):.1f}x, "
          f"ratio of medians {np.median(plain_t) / np.median(ours_t):.1f}x")


def main() -> None:
    ap = argparse.ArgumentParser()
    ap.add_argument("--windows", action="store_true", help="also fit the reference of ten-year windows")
    ap.add_argument("--plain-cap", type=float, default=30.0, help="seconds before the plain loop gives up")
    args = ap.parse_args()
    print("uptime at start:", uptime())
    print("(a shared 2-core machine: other sessions were running, so times are on a loaded machine)")
    full = real_series()
    wins = windows(full)
    coverage_part(full, f"the {len(full)} real series")
    if args.windows:
        coverage_part(wins, f"the {len(wins)} ten-year windows")
    target_part(full + wins)
    compare_part(full, args.plain_cap)
    print("\nuptime at end:", uptime())


if __name__ == "__main__":
    main()
