"""SARIMA with p = q = 2 and no differencing against statsmodels'
arma_generate_sample for the same length (goal: at least 5x faster).

statsmodels draws its noise with NumPy's legacy global generator by default;
a second row gives it NumPy's faster Generator to show where the gap lies.
"""

import numpy as np
from statsmodels.tsa.arima_process import arma_generate_sample

from _common import best_of, report
from velmora._lib import statistical

N = 100_000
AR = np.array([0.75, -0.25])
MA = np.array([0.65, 0.35])


def ours() -> np.ndarray:
    return statistical.sarima(N, AR, MA, 0, 0, 1, 0.0, 0.0, 1.0, 0, 7, 0, 0.0)


def main() -> None:
    # statsmodels takes the lag polynomials with the zero lag and AR signs flipped.
    ar_poly = np.r_[1.0, -AR]
    ma_poly = np.r_[1.0, MA]
    gen = np.random.default_rng(7)
    t_ours = best_of(ours, repeat=20)
    t_legacy = best_of(lambda: arma_generate_sample(ar_poly, ma_poly, N), repeat=20)
    t_gen = best_of(lambda: arma_generate_sample(ar_poly, ma_poly, N, distrvs=gen.standard_normal),
                    repeat=20)
    report([
        (f"sarima p=q=2, n={N:,} (default noise)", t_ours, t_legacy),
        (f"sarima p=q=2, n={N:,} (peer on np Generator)", t_ours, t_gen),
    ])


if __name__ == "__main__":
    main()
