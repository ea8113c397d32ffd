"""Spectral and multivariate generators of velmora._lib.multivariate."""

import math
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest

from velmora._lib import InternalAbort
from velmora._lib import batch as vb
from velmora._lib import distributions as d
from velmora._lib import multivariate as mv

I2 = np.eye(2).ravel()


def normals(n, seed):
    """The seed's first n standard normals: Hosking fGn with H = 0.5 is exactly z."""
    return mv.fbm(n, 0.5, 1.0, 0.0, False, 1, seed)


def run_batch(gen_type, scalars, arrays, length, seeds):
    res = vb.generate_batch(gen_type, np.asarray(scalars, dtype=np.float64),
                            [np.asarray(a, dtype=np.float64) for a in arrays],
                            np.full(len(seeds), length, dtype=np.int32),
                            np.asarray(seeds, dtype=np.uint64),
                            np.zeros(3 * len(seeds), dtype=np.uint64), {}, 0)
    return [r["values"] for r in res]


def ss_args(f=I2, h=(1.0, 0.0), q=I2, r=(1.0,), x0=(0.0, 0.0), p0=I2):
    return [np.asarray(a, dtype=np.float64) for a in (f, h, q, r, x0, p0)]


# ------------------------------------------------------------------ frame

SIGNATURES = {
    "copula": "(length, n_variables, copula_type, df, correlation_matrix, marginal_distribution, "
              "marginal_param1, marginal_param2, seed)",
    "var_process": "(length, n_variables, order, coef_matrices, intercept, innovation_cov, seed, "
                   "innov_dist, innov_param)",
    "state_space": "(length, state_dim, obs_dim, f_mat, h_mat, q_mat, r_mat, initial_state, "
                   "initial_state_cov, seed, innov_dist, innov_param)",
    "fbm": "(length, hurst, sigma, initial_value, cumulative, method, seed)",
    "gaussian_process": "(length, kernel_id, length_scale, amplitude, period, mean, noise_variance, seed)",
}


def test_functions_signatures_and_order():
    assert [k for k in vars(mv) if not k.startswith("__")] == list(SIGNATURES)
    for name, sig in SIGNATURES.items():
        fn = getattr(mv, name)
        assert fn.__text_signature__ == sig
        assert fn.__doc__ is None


VALID = {
    "copula": (5, 1, 0, 4.0, np.array([1.0]), 0, 0.0, 1.0, 1),
    "var_process": (5, 1, 1, np.array([0.5]), np.array([0.0]), np.array([1.0]), 1, 0, 0.0),
    "state_space": (5, 2, 1, *ss_args(), 1, 0, 0.0),
    "fbm": (5, 0.7, 1.0, 0.0, False, 2, 1),
    "gaussian_process": (5, 0, 2.0, 1.0, 5.0, 0.0, 0.0, 1),
}


def call(name, **changes):
    args = list(VALID[name])
    params = SIGNATURES[name][1:-1].split(", ")
    for key, value in changes.items():
        args[params.index(key)] = value
    return getattr(mv, name)(*args)


@pytest.mark.parametrize(
    "name, changes, message",
    [(n, {"length": v}, "length must be > 0") for n in SIGNATURES for v in (0, -3)]
    + [
        ("copula", {"n_variables": 0}, "n_variables must be > 0"),
        ("var_process", {"n_variables": -1}, "n_variables must be > 0"),
        ("var_process", {"order": 0}, "order must be > 0"),
        ("state_space", {"state_dim": 0}, "state_dim must be > 0"),
        ("state_space", {"obs_dim": 0}, "obs_dim must be > 0"),
        # The first failing check wins.
        ("var_process", {"length": 0, "order": 0}, "length must be > 0"),
        ("state_space", {"state_dim": 0, "obs_dim": 0}, "state_dim must be > 0"),
    ],
)
def test_validation_messages(name, changes, message):
    with pytest.raises(ValueError) as exc:
        call(name, **changes)
    assert str(exc.value) == message


@pytest.mark.parametrize(
    "name, changes, message",
    [
        ("var_process", {"coef_matrices": np.zeros(3), "n_variables": 2},
         "coef_matrices must have at least order * n_variables^2 = 4 values, got 3"),
        ("var_process", {"coef_matrices": np.zeros(7), "n_variables": 2, "order": 2,
                         "intercept": np.zeros(2), "innovation_cov": I2},
         "coef_matrices must have at least order * n_variables^2 = 8 values, got 7"),
        ("var_process", {"intercept": np.zeros(2)}, "intercept must have n_variables = 1 values, got 2"),
        ("var_process", {"innovation_cov": np.ones(2)},
         "innovation_cov must have n_variables^2 = 1 values, got 2"),
        ("state_space", {"f_mat": np.zeros(3)}, "f_mat must have state_dim^2 = 4 values, got 3"),
        ("state_space", {"h_mat": np.zeros(4)}, "h_mat must have obs_dim * state_dim = 2 values, got 4"),
        ("state_space", {"q_mat": np.zeros(0)}, "q_mat must have state_dim^2 = 4 values, got 0"),
        ("state_space", {"r_mat": np.zeros(4)}, "r_mat must have obs_dim^2 = 1 values, got 4"),
        ("state_space", {"initial_state": np.zeros(1)}, "initial_state must have state_dim = 2 values, got 1"),
        ("state_space", {"initial_state_cov": np.zeros(5)},
         "initial_state_cov must have state_dim^2 = 4 values, got 5"),
        ("copula", {"n_variables": 2}, "correlation_matrix must have n_variables^2 = 4 values, got 1"),
        ("copula", {"n_variables": 2**31 - 1},
         "correlation_matrix must have n_variables^2 = 4611686014132420609 values, got 1"),
    ],
)
def test_array_sizes_are_checked_before_any_work(name, changes, message):
    with pytest.raises(ValueError) as exc:
        call(name, **changes)
    assert str(exc.value) == message


def test_extra_coefficients_beyond_order_are_ignored():
    a = call("var_process", coef_matrices=np.array([0.5]))
    b = call("var_process", coef_matrices=np.array([0.5, 9.0, 9.0]))
    np.testing.assert_array_equal(a, b)


@pytest.mark.parametrize("name, arg", [("var_process", "coef_matrices"), ("state_space", "q_mat"),
                                       ("copula", "correlation_matrix")])
def test_array_kind_then_dimensions_then_contiguity(name, arg):
    # Two or more elements: a one-element view counts as contiguous whatever its stride.
    strided = np.zeros(8)[::2]
    # A wrong kind is a conversion error, raised before validation.
    with pytest.raises(TypeError, match="is not an instance of 'ndarray'") as exc:
        call(name, length=0, **{arg: [0.0]})
    assert exc.value.__notes__ == [f"while processing '{arg}'"]
    # Contiguity is checked only after the dimension checks.
    with pytest.raises(ValueError, match="length must be > 0"):
        call(name, length=0, **{arg: strided})
    with pytest.raises(TypeError, match="not contiguous or is misaligned") as exc:
        call(name, **{arg: strided})
    assert exc.value.__notes__ == [f"while processing '{arg}'"]


@pytest.mark.parametrize("name, changes, text", [
    ("var_process", {"innov_dist": 1, "innov_param": 2.0}, "Student's t df must be > 2"),
    ("copula", {"copula_type": 1, "df": 0.0}, "invalid gamma params"),
    ("copula", {"copula_type": 1, "df": math.nan}, "invalid gamma params"),
])
def test_internal_aborts(name, changes, text):
    with pytest.raises(InternalAbort, match=text):
        call(name, **changes)


@pytest.mark.parametrize("call_args", [
    ("gaussian_process", (2**31 - 1, 4, 1.0, 1.0, 5.0, 0.0, 0.0, 1)),
    ("fbm", (2**31 - 1, 0.7, 1.0, 0.0, False, 0, 1)),
    ("fbm", (2**30, 0.7, 1.0, 0.0, False, -5, 1)),
])
def test_impossible_dense_requests_raise_memory_error(call_args):
    name, args = call_args
    with pytest.raises(MemoryError):
        getattr(mv, name)(*args)


def test_calls_from_threads_match_serial_calls():
    seeds = list(range(8))
    serial = [mv.fbm(1500, 0.8, 1.0, 0.0, True, 1, s) for s in seeds]
    with ThreadPoolExecutor(4) as pool:
        threaded = list(pool.map(lambda s: mv.fbm(1500, 0.8, 1.0, 0.0, True, 1, s), seeds))
    for a, b in zip(serial, threaded):
        np.testing.assert_array_equal(a, b)


# ----------------------------------------------------------- batch path


@pytest.mark.parametrize(
    "gen_type, scalars, arrays, name, direct",
    [(21, [k, 2.5, 1.5, 6.0, 0.3, 0.1], [], "gaussian_process", (k, 2.5, 1.5, 6.0, 0.3, 0.1))
     for k in (0, 1, 2, 3, 4, 7, -1)]
    + [(21, [4.9, 2.5, 1.5, 6.0, 0.0, 0.1], [], "gaussian_process", (4, 2.5, 1.5, 6.0, 0.0, 0.1))]
    + [(20, [0.7, 1.3, 2.0, c, m], [], "fbm", (0.7, 1.3, 2.0, bool(c), int(m)))
       for m in (0, 1, 2, 9) for c in (0.0, 1.0)]
    + [(20, [0.3, 1.0, 0.0, 0.5, 1.7], [], "fbm", (0.3, 1.0, 0.0, True, 1))]
    + [(19, [2, 1, dist, par], ss_args(f=[0.9, 0.1, 0.0, 0.5], q=[1.0, 0.3, 0.3, 0.5], r=[0.2]),
        "state_space", None) for dist, par in ((0, 0.0), (2, 0.0), (1, 5.0))],
)
def test_batch_equals_direct(gen_type, scalars, arrays, name, direct):
    seeds = [0, 17, 2**64 - 1]
    length = 37
    got = run_batch(gen_type, scalars, arrays, length, seeds)
    for seed, values in zip(seeds, got):
        if name == "state_space":
            want = mv.state_space(length, 2, 1, *arrays, seed, int(scalars[2]), scalars[3])
        else:
            args = list(direct)
            want = getattr(mv, name)(length, *args, seed)
        np.testing.assert_array_equal(values, want)


@pytest.mark.parametrize("scalars, arrays, message", [
    ([2, 1, 0, 0.0], ss_args(f=[1.0, 0.0, 0.0]), "state_space: f_mat must have state_dim^2 = 4 values, got 3"),
    ([2, 0, 0, 0.0], ss_args(), "state_space: obs_dim must be > 0"),
    ([math.nan, 1, 0, 0.0], ss_args(), "state_space: f_mat must have state_dim^2 = 0 values, got 4"),
    ([2, 1e30, 0, 0.0], ss_args(),
     "state_space: h_mat must have obs_dim * state_dim = 36893488147419103230 values, got 2"),
    ([2, 1, 0, 0.0], ss_args()[:5], "state_space: expected >= 6 array params, got 5"),
])
def test_batch_state_space_layout_errors(scalars, arrays, message):
    with pytest.raises(ValueError) as exc:
        run_batch(19, scalars, arrays, 10, [1])
    assert str(exc.value) == message


def test_batch_state_space_without_states_observes_noise_only():
    # state_dim 0 is within the batch layout: the output is pure observation noise.
    arrays = [np.zeros(0), np.zeros(0), np.zeros(0), np.array([4.0]), np.zeros(0), np.zeros(0)]
    (values,) = run_batch(19, [0, 1, 0, 0.0], arrays, 6, [3])
    np.testing.assert_array_equal(values, 2.0 * normals(6, 3))


# ------------------------------------------------------ gaussian process


def kernel(k, r, ell, amp, period):
    s2 = amp * amp
    if k == 1:
        return s2 * np.exp(-r / ell)
    if k == 2:
        t = math.sqrt(3) * r / ell
        return s2 * (1 + t) * np.exp(-t)
    if k == 3:
        t = math.sqrt(5) * r / ell
        return s2 * (1 + t + t * t / 3) * np.exp(-t)
    if k == 4:
        return s2 * np.exp(-2 * (np.sin(np.pi * r / period) / ell) ** 2)
    return s2 * np.exp(-0.5 * (r / ell) ** 2)


@pytest.mark.parametrize("kernel_id", [0, 1, 2, 3, 4])
def test_gaussian_process_covariance_matches_the_kernel(kernel_id):
    n, ell, amp, period, noise = 10, 3.0, 1.5, 7.0, 0.4
    rows = np.array(run_batch(21, [kernel_id, ell, amp, period, 2.0, noise], [], n, range(4000)))
    lags = np.abs(np.subtract.outer(np.arange(n), np.arange(n))).astype(float)
    want = kernel(kernel_id, lags, ell, amp, period) + noise * np.eye(n)
    np.testing.assert_allclose(rows.mean(axis=0), 2.0, atol=0.15)
    np.testing.assert_allclose(np.cov(rows.T, bias=True), want, atol=0.25)


@pytest.mark.parametrize("kernel_id", [7, -1, 2**31 - 1, 5])
def test_unknown_kernel_codes_are_squared_exponential(kernel_id):
    np.testing.assert_array_equal(mv.gaussian_process(20, kernel_id, 2.0, 1.0, 5.0, 0.0, 0.1, 9),
                                  mv.gaussian_process(20, 0, 2.0, 1.0, 5.0, 0.0, 0.1, 9))


def test_embedding_size_doubles_the_next_power_of_two():
    gp = lambda n: mv.gaussian_process(n, 1, 2.0, 1.0, 5.0, 0.0, 0.0, 4)
    # 5..8 share M = 16, so the same draws give the same prefix; 9 needs M = 32.
    np.testing.assert_array_equal(gp(8)[:5], gp(5))
    assert not np.array_equal(gp(9)[:5], gp(5))
    assert not np.array_equal(gp(2)[:1], gp(1))


def test_periodic_kernel_repeats_and_takes_the_floored_factor():
    x = mv.gaussian_process(60, 4, 1.0, 2.0, 5.0, 1.0, 0.0, 3)
    assert np.all(np.isfinite(x))
    assert np.abs(x[5:] - x[:-5]).max() < 1e-3
    assert x.std() > 0.5


def test_degenerate_length_scale_gives_nan():
    assert np.isnan(mv.gaussian_process(8, 0, 0.0, 1.0, 5.0, 0.0, 0.0, 1)).all()


# --------------------------------------------------------------- fBm


def fgn_cov(k, hurst, sigma):
    k = np.abs(k).astype(float)
    h2 = 2 * hurst
    return 0.5 * sigma**2 * (np.abs(k + 1) ** h2 - 2 * k**h2 + np.abs(k - 1) ** h2)


@pytest.mark.parametrize("method", [0, 1, 2, 3])
def test_hurst_half_gives_independent_values(method):
    x = mv.fbm(2048, 0.5, 2.0, 0.0, False, method, 11)
    assert abs(x.mean()) < 4 * 2.0 / math.sqrt(x.size)
    assert x.var() == pytest.approx(4.0, rel=0.1)
    assert abs(np.corrcoef(x[1:], x[:-1])[0, 1]) < 0.08
    if method != 2:  # exact methods give sigma * z
        np.testing.assert_array_equal(x, 2.0 * normals(2048, 11))


def test_hosking_and_cholesky_agree():
    for hurst in (0.2, 0.75, 0.95):
        np.testing.assert_allclose(mv.fbm(200, hurst, 1.5, 0.0, False, 1, 5),
                                   mv.fbm(200, hurst, 1.5, 0.0, False, 0, 5), rtol=1e-8, atol=1e-10)


@pytest.mark.parametrize("method", [1, 2])
def test_fgn_covariance_over_seeds(method):
    n, hurst = 12, 0.8
    rows = np.array(run_batch(20, [hurst, 1.0, 0.0, 0.0, method], [], n, range(4000)))
    lags = np.subtract.outer(np.arange(n), np.arange(n))
    np.testing.assert_allclose(np.cov(rows.T, bias=True), fgn_cov(lags, hurst, 1.0), atol=0.12)


@pytest.mark.parametrize("method", [0, 1, 2])
def test_cumulative_is_initial_value_plus_running_sum(method):
    noise = mv.fbm(50, 0.65, 1.0, 0.0, False, method, 8)
    path = mv.fbm(50, 0.65, 1.0, 3.5, True, method, 8)
    np.testing.assert_array_equal(path, 3.5 + np.cumsum(noise))
    one = mv.fbm(1, 0.65, 1.0, 3.5, True, method, 8)
    assert one[0] == 3.5 + mv.fbm(1, 0.65, 1.0, 0.0, False, method, 8)[0]


def test_hosking_length_one_is_root_gamma0_times_z():
    assert mv.fbm(1, 0.9, 3.0, 0.0, False, 1, 21)[0] == 3.0 * normals(1, 21)[0]


# ------------------------------------------------- VAR and state space


def seq_dot(row, vec):
    s = 0.0
    for a, b in zip(row, vec):
        s += a * b
    return s


def var_reference(length, k, p, coef, c, z):
    """Pure-float VAR with identity innovation covariance (its factor is I)."""
    ys, out, zi = [], [], 0
    eye = [[1.0 if i == j else 0.0 for j in range(k)] for i in range(k)]
    for t in range(length + 100):
        y = list(c)
        for j in range(1, p + 1):
            if t - j >= 0:
                a = coef[(j - 1) * k * k: j * k * k]
                for i in range(k):
                    y[i] = y[i] + seq_dot(a[i * k:(i + 1) * k], ys[t - j])
        e = z[zi:zi + k]
        zi += k
        for i in range(k):
            y[i] = y[i] + seq_dot(eye[i], e)
        ys.append(y)
    return [ys[100 + i][0] for i in range(length)]


def test_var_matches_reference_recursion():
    k, p, length, seed = 2, 3, 40, 12
    coef = [0.4, -0.1, 0.2, 0.3, 0.1, 0.05, -0.2, 0.1, 0.05, 0.0, 0.02, -0.03]
    c = [0.5, -1.0]
    z = list(normals(k * (length + 100), seed))
    got = mv.var_process(length, k, p, np.array(coef), np.array(c), I2, seed, 0, 0.0)
    assert list(got) == var_reference(length, k, p, coef, c, z)


def test_var_with_zero_coefficients_is_intercept_plus_noise():
    got = mv.var_process(30, 1, 1, np.array([0.0]), np.array([2.5]), np.array([1.0]), 4, 0, 0.0)
    np.testing.assert_array_equal(got, 2.5 + normals(130, 4)[100:])


def test_var_length_one_still_burns_in():
    args = (1, 2, 1, np.array([0.5, 0.2, 0.1, 0.3]), np.zeros(2), I2, 6, 0, 0.0)
    one = mv.var_process(*args)
    two = mv.var_process(2, *args[1:])
    assert one[0] == two[0]


def state_space_reference(length, s, m, f, h, x0, z):
    """Pure-float state space with Q = R = P0 = I (their factors are I)."""
    it = iter(z)
    u = [next(it) for _ in range(s)]
    x = [x0[i] + u[i] for i in range(s)]
    out = []
    for _ in range(length):
        w = [next(it) for _ in range(m)]
        y0 = seq_dot(h[0:s], x) + seq_dot([1.0] + [0.0] * (m - 1), w)
        out.append(y0)
        e = [next(it) for _ in range(s)]
        x = [seq_dot(f[i * s:(i + 1) * s], x) + seq_dot([1.0 if j == i else 0.0 for j in range(s)], e)
             for i in range(s)]
    return out


def test_state_space_matches_reference_recursion():
    s, m, length, seed = 3, 2, 25, 30
    f = [0.9, 0.1, 0.0, -0.2, 0.7, 0.1, 0.0, 0.3, 0.5]
    h = [1.0, 0.5, -0.5, 0.2, 0.0, 1.0]
    x0 = [1.0, -2.0, 0.5]
    eye3, eye2 = np.eye(3).ravel(), np.eye(2).ravel()
    got = mv.state_space(length, s, m, np.array(f), np.array(h), eye3, eye2, np.array(x0), eye3,
                         seed, 0, 0.0)
    z = list(normals(s + length * (m + s), seed))
    assert list(got) == state_space_reference(length, s, m, f, h, x0, z)


def test_state_space_with_zero_noise_covariances_uses_the_floor():
    got = mv.state_space(200, 2, 1, *ss_args(q=np.zeros(4), r=[0.0], x0=[3.0, 1.0], p0=np.zeros(4)),
                         2, 0, 0.0)
    # F = I, Q = R = P0 = 0: the floor leaves noise of standard deviation 1e-5.
    assert np.abs(got - 3.0).max() < 1e-3
    assert np.unique(got).size == got.size


def test_nan_variance_counts_as_the_floor():
    # Cholesky fails on the NaN pivot; the NaN eigenvalue is floored to 1e-10,
    # which is exactly the factor of a variance of 1e-10.
    nan = mv.state_space(30, 2, 1, *ss_args(r=[math.nan]), 5, 0, 0.0)
    tiny = mv.state_space(30, 2, 1, *ss_args(r=[1e-10]), 5, 0, 0.0)
    np.testing.assert_array_equal(nan, tiny)


def test_non_positive_definite_covariances_are_repaired():
    bad = np.array([1.0, 2.0, 2.0, 1.0])
    assert np.isfinite(mv.var_process(50, 2, 1, np.zeros(4), np.zeros(2), bad, 1, 0, 0.0)).all()
    assert np.isfinite(mv.state_space(50, 2, 1, *ss_args(q=bad, p0=bad), 1, 0, 0.0)).all()
    assert np.isfinite(mv.copula(50, 2, 0, 0.0, bad, 0, 0.0, 1.0, 1)).all()


# ---------------------------------------------------------------- copula


def marginal(code, u, a, b):
    u = np.clip(u, 1e-15, 0.999999999999999)
    if code == 0:
        return a + b * d.norm_ppf(u)
    if code == 1:
        return d.lognorm_ppf(u, a, b)
    if code == 2:
        return d.expon_ppf(u, a)
    if code == 3:
        return d.uniform_ppf(u, a, b)
    if code == 4:
        return d.gamma_ppf(u, a, b)
    return d.norm_ppf(u)


@pytest.mark.parametrize("code, a, b", [(0, 1.0, 2.0), (1, 0.5, 3.0), (2, 2.0, 0.0), (3, -1.0, 4.0),
                                        (4, 2.5, 1.5), (5, 9.0, 9.0), (-1, 9.0, 9.0)])
def test_gaussian_copula_marginals(code, a, b):
    got = mv.copula(300, 1, 0, 0.0, np.array([1.0]), code, a, b, 14)
    u = d.norm_cdf(normals(300, 14))
    np.testing.assert_array_equal(got, marginal(code, u, a, b))


def test_copula_consumes_every_variables_draws():
    corr = np.array([1.0, 0.6, 0.6, 1.0])
    got = mv.copula(100, 2, 0, 0.0, corr, 3, 0.0, 1.0, 5)
    np.testing.assert_array_equal(got, d.norm_cdf(np.ascontiguousarray(normals(200, 5)[::2])))


def test_normal_marginal_approximately_inverts_the_latent_value():
    got = mv.copula(200, 1, 0, 0.0, np.array([1.0]), 0, 0.0, 1.0, 2)
    z = normals(200, 2)
    # Phi is good to 7.5e-8, so z comes back to within that over the density.
    density = np.exp(-0.5 * z * z) / math.sqrt(2 * math.pi)
    assert np.all(np.abs(got - z) <= 7.5e-8 / density + 2e-9 * np.abs(z))
    assert not np.array_equal(got, z)


def test_extreme_latent_values_are_clamped():
    got = mv.copula(400, 1, 0, 0.0, np.array([1e6]), 0, 0.0, 1.0, 3)
    bounds = d.norm_ppf(np.array([1e-15, 0.999999999999999]))
    assert np.isfinite(got).all() and np.abs(got).max() < 8.0
    assert (got == bounds[0]).any() and (got == bounds[1]).any()


def test_t_copula_codes_and_uniform_marginal():
    corr = np.array([1.0, 0.3, 0.3, 1.0])
    t1 = mv.copula(20000, 2, 1, 4.0, corr, 3, 0.0, 1.0, 8)
    np.testing.assert_array_equal(mv.copula(20000, 2, 5, 4.0, corr, 3, 0.0, 1.0, 8), t1)
    assert not np.array_equal(mv.copula(20000, 2, 0, 4.0, corr, 3, 0.0, 1.0, 8), t1)
    hist, _ = np.histogram(t1, bins=10, range=(0.0, 1.0))
    np.testing.assert_allclose(hist / t1.size, 0.1, atol=0.01)
