"""Side-by-side timings of the stochastic generators against their peers.

GARCH(1,1) with 10^5 points against the `arch` package's simulator, and
geometric Brownian motion with 10^6 points against a vectorised NumPy path
(cumulative sum of normal log-increments). Each side runs in this process;
the best of several repeats is reported with the speed ratio.

    pip install ".[bench]"
    python benchmarks/bench_stochastic.py
"""

import timeit

import numpy as np

from velmora._lib import stochastic


def best_seconds(fn, repeat=7, number=1):
    fn()  # warm-up
    return min(timeit.repeat(fn, repeat=repeat, number=number)) / number


def report(label, ours, peer, peer_name, goal):
    ratio = peer / ours
    verdict = "ok" if ratio >= goal else "BELOW GOAL"
    print(f"{label}: velmora {ours * 1e3:8.3f} ms | {peer_name} {peer * 1e3:8.3f} ms | "
          f"velmora is {ratio:6.1f}x faster (goal >= {goal:g}x, {verdict})")
    return ratio


def bench_garch(n=100_000):
    from arch import arch_model

    mu, omega, alpha, beta = 0.01, 0.05, 0.1, 0.85
    model = arch_model(None, mean="Constant", vol="GARCH", p=1, q=1, dist="normal")
    params = np.array([mu, omega, alpha, beta])
    a_arr, b_arr = np.array([alpha]), np.array([beta])

    def ours():
        stochastic.garch(n, 1, 1, omega, a_arr, b_arr, mu, omega / (1 - alpha - beta), 42, 0, 0.0)

    def peer():
        model.simulate(params, nobs=n, burn=100)

    return report(f"GARCH(1,1), n={n:,}", best_seconds(ours), best_seconds(peer, repeat=3),
                  "arch", 20)


def bench_gbm(n=1_000_000):
    mu, sigma, s0, dt = 0.05, 0.2, 100.0, 1 / 252

    def ours():
        stochastic.geometric_brownian_motion(n, mu, sigma, s0, dt, 42, 0, 0.0)

    drift = (mu - 0.5 * sigma * sigma) * dt
    vol = np.sqrt(dt) * sigma

    def peer():
        rng = np.random.default_rng(42)
        steps = rng.standard_normal(n - 1)
        steps *= vol
        steps += drift
        path = np.empty(n)
        path[0] = 0.0
        np.cumsum(steps, out=path[1:])
        np.exp(path, out=path)
        path *= s0
        return path

    return report(f"GBM, n={n:,}", best_seconds(ours), best_seconds(peer), "NumPy", 1)


if __name__ == "__main__":
    bench_garch()
    bench_gbm()
