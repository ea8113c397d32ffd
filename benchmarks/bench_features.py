"""Feature extraction speed and value agreement against two peers, in one process.

1. compute_feature_set_batch over a panel of 2,000 series of 500 points
   against tsfeatures computing its corresponding features on the same panel.
2. compute_features (decomposition + four basic features) against
   statsmodels' seasonal_decompose plus NumPy for the same four features.

Run with the peers installed (the `bench` extra), from the repository root:
    PYTHONPATH=. python benchmarks/bench_features.py [--series N] [--length N]
"""

import argparse
import os
import time
import warnings

import numpy as np

from velmora._lib import augmentation as aug

PERIOD = 12


def make_panel(n_series, length, seed=2024):
    rng = np.random.default_rng(seed)
    t = np.arange(length)
    rows = []
    for _ in range(n_series):
        noise = np.empty(length)
        phi = rng.uniform(-0.5, 0.9)
        e = rng.normal(size=length)
        noise[0] = e[0]
        for k in range(1, length):
            noise[k] = phi * noise[k - 1] + e[k]
        rows.append(
            rng.uniform(-50, 50)
            + rng.uniform(-0.05, 0.05) * t
            + rng.uniform(0, 3) * np.sin(2 * np.pi * t / PERIOD + rng.uniform(0, 6.3))
            + noise
        )
    return rows


def best_of(fn, repeats):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        result = fn()
        best = min(best, time.perf_counter() - start)
    return best, result


def agreement_table(pairs):
    print(f"  {'velmora':<18}{'peer':<20}{'max |diff|':>12}{'median |diff|':>15}{'corr':>8}")
    for ours_name, peer_name, ours, peer, note in pairs:
        ours, peer = np.asarray(ours, float), np.asarray(peer, float)
        ok = np.isfinite(ours) & np.isfinite(peer)
        diff = np.abs(ours[ok] - peer[ok])
        corr = np.corrcoef(ours[ok], peer[ok])[0, 1] if np.std(ours[ok]) > 0 and np.std(peer[ok]) > 0 else 1.0
        print(f"  {ours_name:<18}{peer_name:<20}{diff.max():>12.3g}{np.median(diff):>15.3g}{corr:>8.4f}  {note}")


NAMES = [
    "spectral_entropy", "trend_strength", "seasonal_strength", "acf1", "acf10", "diff1_acf1",
    "seasonal_acf1", "spikiness", "lumpiness", "max_level_shift", "max_var_shift", "crossing_points",
]


def bench_feature_set(rows, threads):
    import pandas as pd
    from tsfeatures import acf_features, crossing_points, entropy, lumpiness, stl_features, tsfeatures

    values = np.concatenate(rows)
    offsets = np.concatenate([[0], np.cumsum([len(r) for r in rows])]).astype(np.int64)
    n = len(rows)

    ours_t, ours = best_of(lambda: aug.compute_feature_set_batch(values, offsets, PERIOD, None, 0), 5)
    ours1_t, _ = best_of(lambda: aug.compute_feature_set_batch(values, offsets, PERIOD, None, 1), 3)
    ours = ours.reshape(n, 12)

    frame = pd.DataFrame(
        {
            "unique_id": np.repeat(np.arange(n), [len(r) for r in rows]),
            "ds": np.concatenate([np.arange(len(r)) for r in rows]),
            "y": values,
        }
    )
    feats = [acf_features, stl_features, entropy, lumpiness, crossing_points]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        peer_t, peer = best_of(lambda: tsfeatures(frame, freq=PERIOD, features=feats, threads=threads), 1)
    peer = peer.sort_values("unique_id").reset_index(drop=True)

    print(f"feature set: {n} series x {len(rows[0])} points, period {PERIOD}, {threads} processes/threads")
    print(f"  velmora compute_feature_set_batch (default pool): {ours_t:8.3f} s  {n / ours_t:12.0f} series/s")
    print(f"  velmora compute_feature_set_batch (n_workers=1):  {ours1_t:8.3f} s  {n / ours1_t:12.0f} series/s")
    print(f"  tsfeatures (acf, stl, entropy, lumpiness, crossing): {peer_t:8.3f} s  {n / peer_t:9.0f} series/s")
    print(f"  ratio tsfeatures / velmora: {peer_t / ours_t:.0f}x (single worker: {peer_t / ours1_t:.0f}x)")
    col = {name: ours[:, i] for i, name in enumerate(NAMES)}
    agreement_table(
        [
            ("acf1", "x_acf1", col["acf1"], peer["x_acf1"], "same definition"),
            ("acf10", "x_acf10", col["acf10"], peer["x_acf10"], "same definition"),
            ("diff1_acf1", "diff1_acf1", col["diff1_acf1"], peer["diff1_acf1"], "same definition"),
            ("seasonal_acf1", "seas_acf1", col["seasonal_acf1"], peer["seas_acf1"], "same definition"),
            ("crossing_points", "crossing_points", col["crossing_points"], peer["crossing_points"], "same definition"),
            ("trend_strength", "trend", col["trend_strength"], peer["trend"], "classical vs STL decomposition"),
            ("seasonal_strength", "seasonal_strength", col["seasonal_strength"], peer["seasonal_strength"],
             "classical vs STL decomposition"),
            ("spikiness", "spike", col["spikiness"], peer["spike"], "other residual, ddof=1 variances"),
            ("lumpiness", "lumpiness", col["lumpiness"], peer["lumpiness"], "ddof=1 variances, sd scaling"),
            ("spectral_entropy", "entropy", col["spectral_entropy"], peer["entropy"], "antropy periodogram: bin 0 kept, one-sided scaling"),
        ]
    )
    print("  no tsfeatures counterpart: max_level_shift, max_var_shift (Python tsfeatures lacks them)")


def numpy_four(x, period):
    from statsmodels.tsa.seasonal import seasonal_decompose

    n = len(x)
    dec = seasonal_decompose(x, model="additive", period=period)
    trend = dec.trend.copy()
    valid = np.flatnonzero(np.isfinite(trend))
    trend[: valid[0]] = trend[valid[0]]
    trend[valid[-1] + 1 :] = trend[valid[-1]]
    season = dec.seasonal
    resid = x - trend - season
    eps = np.finfo(float).eps

    def strength(component):
        v = np.var(component + resid)
        return 0.0 if v <= eps else min(max(1 - np.var(resid) / v, 0.0), 1.0)

    m, var = x.mean(), np.var(x)
    acf1 = 0.0 if var == 0 else (np.dot(x[:-1] - m, x[1:] - m) / n) / var
    power = np.abs(np.fft.rfft(x - m)[1 : n // 2 + 1]) ** 2
    p = power / power.sum()
    p = p[p > 0]
    entropy = min(max(-(p * np.log(p)).sum() / np.log(n // 2), 0.0), 1.0)
    return entropy, strength(trend), strength(season), acf1


def bench_basic(rows):
    ours_t, ours = best_of(lambda: [aug.compute_features(x, PERIOD) for x in rows], 3)
    peer_t, peer = best_of(lambda: [numpy_four(x, PERIOD) for x in rows], 1)
    ours, peer = np.array(ours), np.array(peer)
    n = len(rows)
    print(f"\nbasic features: {n} series x {len(rows[0])} points, period {PERIOD}, one call per series")
    print(f"  velmora compute_features:               {ours_t:8.3f} s  {n / ours_t:10.0f} series/s")
    print(f"  statsmodels seasonal_decompose + NumPy: {peer_t:8.3f} s  {n / peer_t:10.0f} series/s")
    print(f"  ratio peer / velmora: {peer_t / ours_t:.1f}x")
    names = ["spectral_entropy", "trend_strength", "seasonal_strength", "acf1"]
    notes = ["same definition", "seasonal means differ at the ends", "seasonal means differ at the ends",
             "same definition"]
    agreement_table([(nm, nm, ours[:, i], peer[:, i], notes[i]) for i, nm in enumerate(names)])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--series", type=int, default=2000)
    parser.add_argument("--length", type=int, default=500)
    args = parser.parse_args()
    rows = make_panel(args.series, args.length)
    print(f"cores: {os.cpu_count()}")
    bench_feature_set(rows, os.cpu_count())
    bench_basic(rows)


if __name__ == "__main__":
    main()
