"""Throughput of the volatility and domain generators at n = 100,000 points,
printed as points per second so later changes can be compared. Regime
switching with one regime is also timed against a loop-free NumPy/SciPy
AR(1) (normal draws + lfilter); with several regimes the Markov chain has no
loop-free NumPy form, so only our figure is reported."""

import numpy as np
from scipy.signal import lfilter

from _common import best_of
from velmora._lib import domain, volatility

N = 100_000
F = np.array


def cases():
    hol = np.array([0, 185, 359], dtype=np.int32)
    return [
        ("stochastic_volatility heston",
         lambda: volatility.stochastic_volatility(N, 0, 100.0, 0.04, 0.05, 0.04, 2.0, 0.3, -0.6,
                                                  0.5, 1 / 252, 0, 1, 0, 0.0)),
        ("stochastic_volatility sabr",
         lambda: volatility.stochastic_volatility(N, 1, 100.0, 0.04, 0.0, 0.0, 0.0, 0.3, -0.6,
                                                  0.7, 1 / 252, 1, 1, 0, 0.0)),
        ("regime_switching K=3",
         lambda: volatility.regime_switching(N, 3, F([0.0, 1.0, -1.0]), F([1.0, 0.5, 2.0]),
                                             F([0.5, 0.8, 0.2]),
                                             F([0.9, 0.05, 0.05, 0.1, 0.8, 0.1, 0.2, 0.2, 0.6]),
                                             F([0.3, 0.3, 0.4]), -1, 1, 0, 0.0)),
        ("energy_load all patterns",
         lambda: domain.energy_load(N, 100.0, 0, True, 20.0, True, 15.0, True, 10.0, True, 2.0,
                                    18.0, 8, 19, 30.0, 0.3, hol, 0.01, 1.5, 2.0, 1.0, 1)),
        ("iot_sensor stuck failures",
         lambda: domain.iot_sensor(N, 20.0, 0.001, 3.0, 24.0, 0.2, 0.0, 0.01, True, 5e4, 1e-4,
                                   0.5, 3, 0.001, 5, None, 0.0, 1)),
        ("clickstream page views + bots",
         lambda: domain.clickstream(N, 50.0, 1.0, 1.0, 1.0, 0.5, 0.05, 0.4, 3.0, True, True, 0.1,
                                    1, 1)),
        ("daily_active_users",
         lambda: domain.daily_active_users(N, 1000.0, 1e-4, 0.7, True, 0.02, 1.2, 1.8, 0.3, 0.05,
                                           24.0, 1)),
        ("vital_signs all options",
         lambda: domain.vital_signs(N, 70.0, 5.0, 40.0, 180.0, True, 5.0, True, True, 0.001, 1,
                                    1)),
        ("intermittent_demand clustered nbinom",
         lambda: domain.intermittent_demand(N, 0.2, 1, 5.0, 4.0, 1, 3, 12, 0.8, 1.0, 1)),
        ("intermittent_demand seasonal gamma",
         lambda: domain.intermittent_demand(N, 0.1, 3, 5.0, 4.0, 2, 3, 24, 0.8, 1.0, 1)),
    ]


def numpy_ar1():
    # Same model as regime switching with K = 1: x0 = mu + e0, then
    # x_t = (x_{t-1} - mu) * phi + mu + e_t.
    e = np.random.default_rng(1).standard_normal(N)
    return lfilter([1.0], [1.0, -0.6], e) + 2.0


def main() -> None:
    print(f"n = {N:,} points per call (best of 5)")
    print(f"{'generator':<40} {'ms':>9} {'Mpoints/s':>10}")
    for name, fn in cases():
        t = best_of(fn)
        print(f"{name:<40} {t * 1e3:9.2f} {N / t / 1e6:10.2f}")

    ours = best_of(lambda: volatility.regime_switching(
        N, 1, F([2.0]), F([1.0]), F([0.6]), F([1.0]), F([]), 0, 1, 0, 0.0))
    peer = best_of(numpy_ar1)
    print()
    print("regime_switching K=1 vs NumPy normals + scipy lfilter (loop-free AR(1))")
    print(f"  velmora {ours * 1e3:8.2f} ms   numpy/scipy {peer * 1e3:8.2f} ms   "
          f"ratio (peer / ours) {peer / ours:5.2f}x")


if __name__ == "__main__":
    main()
