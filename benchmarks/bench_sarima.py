"""SARIMA with p = q = 2 and no differencing against statsmodels'
arma_generate_sample for the same length (goal: at least 5x faster).

statsmodels draws its noise with NumPy's legacy global generator by default;
a second row gives it NumPy's faster Generator to show where the gap lies.
"""

import time

import numpy as np
from statsmodels.tsa.arima_process import arma_generate_sample

from _common import report
from velmora._lib import statistical

N = 100_000
AR = np.array([0.75, -0.25])
MA = np.array([0.65, 0.35])


def ours() -> np.ndarray:
    return statistical.sarima(N, AR, MA, 0, 0, 1, 0.0, 0.0, 1.0, 0, 7, 0, 0.0)


def interleaved_best(fns, rounds: int = 60, number: int = 5) -> list[float]:
    """Best time per call of each function, alternating them round by round so
    that a busy machine slows every side alike."""
    best = [float("inf")] * len(fns)
    for fn in fns:
        fn()  # warm-up
    for _ in range(rounds):
        for i, fn in enumerate(fns):
            t0 = time.perf_counter()
            for _ in range(number):
                fn()
            best[i] = min(best[i], (time.perf_counter() - t0) / number)
    return best


def main() -> None:
    # statsmodels takes the lag polynomials with the zero lag and AR signs flipped.
    ar_poly = np.r_[1.0, -AR]
    ma_poly = np.r_[1.0, MA]
    gen = np.random.default_rng(7)
    t_ours, t_legacy, t_gen = interleaved_best([
        ours,
        lambda: arma_generate_sample(ar_poly, ma_poly, N),
        lambda: arma_generate_sample(ar_poly, ma_poly, N, distrvs=gen.standard_normal),
    ])
    report([
        (f"sarima p=q=2, n={N:,} (default noise)", t_ours, t_legacy),
        (f"sarima p=q=2, n={N:,} (peer on np Generator)", t_ours, t_gen),
    ])


if __name__ == "__main__":
    main()
