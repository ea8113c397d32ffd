"""Kernel compositions against scikit-learn and a NumPy Cholesky sampler; structural series and mixup
against the seasonal kind.

1. One Gaussian-process sample of length 1,024 for each composition, three ways, alternating round by
   round in this process: velmora's kernel_composition kind (a batch of series on one worker, time per
   series), scikit-learn's GaussianProcessRegressor(kernel, optimizer=None).sample_y on the grid (the
   same composed kernel, velmora.kernels.sklearn_kernel), and a NumPy sampler that builds the kernel
   matrix (velmora.kernels.kernel_matrix) and multiplies its Cholesky factor (with a 1e-8 jitter) by
   normals. Both peers build the matrix per sample, as a corpus of per-series hyperparameters must.
   Every side runs on one thread (BLAS threads set to 1).
2. Points per second of structural series, mixup and kernel compositions beside the seasonal kind
   (2,000 series x 512 points on the default pool), alternating round by round.

    PYTHONPATH=. python benchmarks/bench_kernels.py [--rounds R]
"""

from __future__ import annotations

import os

# One thread for every side: velmora runs its samples on one worker, and threaded BLAS on a shared
# two-core machine only adds contention.
for _var in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ.setdefault(_var, "1")

import argparse  # noqa: E402
import statistics  # noqa: E402
import subprocess  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

from velmora import _columnar, catalog, kernels  # noqa: E402

N = 1024
COMPOSITIONS = ["rbf", "rbf + periodic * rq", "linear * periodic + white", "periodic * rbf + rq",
                "(linear + constant) * periodic"]
HYPER = {"rbf_length_scale": 30.0, "periodic_period": 24.0, "periodic_length_scale": 1.0, "rq_length_scale": 20.0,
         "rq_alpha": 1.0, "linear_variance": 1e-4, "white_noise_level": 0.1}


def uptime() -> str:
    try:
        return subprocess.run(["uptime"], capture_output=True, text=True, check=False).stdout.strip()
    except OSError:
        return "uptime unavailable: " + str(os.getloadavg())


def kind_batch(kind_name: str, params: dict, n_series: int, length: int, n_workers: int, seed0: int = 0):
    kind = catalog.KINDS[kind_name]
    flat = catalog.flatten(kind, {**catalog.kind_example_params(kind), **params})
    return _columnar.generate_batch(kind.code, flat.scalars, flat.arrays, np.full(n_series, length, dtype=np.int32),
                                    np.arange(seed0, seed0 + n_series, dtype=np.uint64),
                                    np.zeros(3 * n_series, dtype=np.uint64), {}, n_workers)


def timed(fn) -> float:
    t0 = time.perf_counter()
    fn()
    return time.perf_counter() - t0


def part1(rounds: int) -> None:
    from sklearn.gaussian_process import GaussianProcessRegressor

    t = np.arange(N, dtype=np.float64)[:, None]
    print(f"1. one sample of length {N}, time per sample (median of {rounds} alternating rounds)")
    print(f"{'composition':<34} {'velmora':>10} {'sklearn':>10} {'cholesky':>10} {'vs sklearn':>11} {'vs chol':>8}")
    for expr in COMPOSITIONS:
        params = {**HYPER, "composition": kernels.kernel_codes("composition", expr)}
        gp = GaussianProcessRegressor(kernels.sklearn_kernel(expr, **HYPER), optimizer=None)
        per = 20

        def ours(seed=[0]):
            seed[0] += per
            kind_batch("kernel_composition", params, per, N, 1, seed[0])

        def sk(seed=[0]):
            seed[0] += 1
            gp.sample_y(t, 1, random_state=seed[0])

        def chol(seed=[0]):
            seed[0] += 1
            k = kernels.kernel_matrix(expr, N, **HYPER)
            low = np.linalg.cholesky(k + 1e-8 * np.eye(N))
            low @ np.random.default_rng(seed[0]).standard_normal(N)

        ours(), sk(), chol()  # warm-up
        a, b, c = [], [], []
        for _ in range(rounds):
            a.append(timed(ours) / per)
            b.append(timed(sk))
            c.append(timed(chol))
        ma, mb, mc = (statistics.median(v) for v in (a, b, c))
        print(f"{expr:<34} {ma * 1e3:>8.3f}ms {mb * 1e3:>8.2f}ms {mc * 1e3:>8.2f}ms {mb / ma:>10.1f}x {mc / ma:>7.1f}x")
    print("load:", uptime())


def part2(rounds: int) -> None:
    from velmora import mixup

    n_series, length = 2000, 512
    sides = {
        "seasonal": lambda: kind_batch("seasonal", {}, n_series, length, 0),
        "structural (2 seasons, weekly, holidays, lognormal)": lambda: kind_batch(
            "structural", {"periods": [24, 168], "harmonics": [4, 2], "amplitudes": [1.0, 0.5], "step": 0,
                           "weekly_profile": [0, 0, 0, 0, 0.3, 0.5, 0.5], "holiday_days": [1, 185, 359],
                           "holiday_effect": 1.0, "seasonal_mode": 1, "noise_type": 1}, n_series, length, 0),
        "structural (piecewise trend, 1 season, normal)": lambda: kind_batch(
            "structural", {}, n_series, length, 0),
        "mixup of k <= 3 seasonal series": lambda: mixup.mixup(pool, n_series, k=3, seed=1),
        "kernel_composition (drawn, up to 3 kernels)": lambda: kind_batch(
            "kernel_composition", {**HYPER, "max_kernels": 3}, n_series, length, 0),
    }
    pool = kind_batch("seasonal", {}, n_series, length, 0)
    pool = [pool["values"][pool["offsets"][i]:pool["offsets"][i + 1]] for i in range(n_series)]
    for fn in sides.values():
        fn()
    times = {name: [] for name in sides}
    for _ in range(rounds):
        for name, fn in sides.items():
            times[name].append(timed(fn))
    base = statistics.median(times["seasonal"])
    print(f"\n2. points per second, {n_series} series x {length} points, default pool "
          f"(median of {rounds} alternating rounds)")
    for name, v in times.items():
        m = statistics.median(v)
        print(f"{name:<52} {n_series * length / m / 1e6:>8.1f} M points/s   {m / base:>5.2f}x seasonal's time")
    print("load:", uptime())


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--rounds", type=int, default=7)
    args = ap.parse_args()
    print("load:", uptime())
    part1(args.rounds)
    part2(args.rounds)


if __name__ == "__main__":
    main()
