"""Stochastic-process generators: diffusions, point processes, GARCH, cyclic,
bounded and Levy processes, chaotic systems, and their batch kinds.

Where a generator's noise is a plain stream of innovations, the reference
values are rebuilt in Python from that stream (taken from the seasonal
generator with zero amplitude, trend and level, whose output is exactly its
innovations) so the draw order and the arithmetic grouping are pinned bit
for bit.
"""

import math

import numpy as np
import pytest

from velmora import InternalAbort
from velmora._lib import batch, statistical, stochastic

SEED = 20240611

# innov_dist / innov_param pairs covering every innovation kind.
INNOVATIONS = [(0, 0.0), (1, 5.0), (2, 0.0), (3, 0.0), (4, 2.0)]


def innovations(n, seed, innov_dist=0, innov_param=0.0, scale=1.0):
    """The first n draw_innovation values of a run seeded with `seed`."""
    if n == 0:
        return np.empty(0)
    return statistical.seasonal(n, 1, 0.0, 0.0, scale, 0.0, seed, innov_dist, innov_param)


def normals(n, seed):
    """The first n standard normals of a run (normal innovations of scale 1)."""
    return innovations(n, seed)


def assert_bits(actual, expected):
    np.testing.assert_array_equal(np.asarray(actual), np.asarray(expected))


# Defaults for every function; tests override single arguments by keyword.
DEFAULTS = {
    "ornstein_uhlenbeck": dict(length=50, theta=0.7, mu=1.5, sigma=0.3, initial_value=-2.0,
                               dt=0.1, seed=SEED, innov_dist=0, innov_param=0.0),
    "geometric_brownian_motion": dict(length=50, mu=0.05, sigma=0.2, initial_value=100.0,
                                      dt=1 / 252, seed=SEED, innov_dist=0, innov_param=0.0),
    "jump_diffusion": dict(length=50, mu=0.05, sigma=0.2, lambda_jump=30.0, jump_mean=-0.02,
                           jump_std=0.05, initial_value=100.0, dt=1 / 252, seed=SEED,
                           innov_dist=0, innov_param=0.0),
    "poisson_process": dict(length=50, lambda_rate=3.5, cumulative=False, seed=SEED),
    "cyclic": dict(length=50, base_level=10.0, trend=0.05, cycle_period_mean=12.0,
                   cycle_period_std=2.0, cycle_amplitude_mean=3.0, cycle_amplitude_std=0.5,
                   num_cycles=3, noise_std=0.4, seed=SEED, innov_dist=0, innov_param=0.0),
    "garch": dict(length=50, p=1, q=1, omega=0.05, alpha_arr=np.array([0.1]),
                  beta_arr=np.array([0.85]), mu=0.01, initial_variance=1.0, seed=SEED,
                  innov_dist=0, innov_param=0.0),
    "hawkes_process": dict(length=50, baseline_intensity=0.8, excitation_amplitude=0.5,
                           decay_rate=1.2, kernel_type=0, power_law_exponent=1.5,
                           output_type=0, max_events=10_000, seed=SEED),
    "chaotic_system": dict(length=50, system_id=0, sigma=10.0, rho=28.0, beta=8.0 / 3.0,
                           dt=0.05, logistic_r=3.9, mg_beta=0.2, mg_gamma=0.1, mg_n=10.0,
                           mg_tau=17, observation_noise=0.0, initial_perturbation=0.1,
                           seed=SEED),
    "bounded_process": dict(length=50, model_id=0, phi=0.6, omega=0.2, kappa=25.0,
                            sigma_param=0.3, initial_value=0.4, lower=-3.0, upper=5.0,
                            seed=SEED),
    "levy_process": dict(length=50, alpha=1.6, beta_skew=0.3, scale=0.5, location=0.1,
                         cumulative=True, initial_value=2.0, seed=SEED),
}


def call(name, **overrides):
    return getattr(stochastic, name)(**{**DEFAULTS[name], **overrides})


# ----------------------------------------------------------------- interface

def test_functions_signatures_and_order():
    names = [n for n in vars(stochastic) if not n.startswith("_")]
    assert names == [
        "ornstein_uhlenbeck", "geometric_brownian_motion", "jump_diffusion", "poisson_process",
        "cyclic", "garch", "hawkes_process", "chaotic_system", "bounded_process", "levy_process",
    ]
    for name in names:
        fn = getattr(stochastic, name)
        assert fn.__text_signature__ == "(" + ", ".join(DEFAULTS[name]) + ")"
        assert fn.__doc__ is None


@pytest.mark.parametrize("name", list(DEFAULTS))
def test_output_shape_dtype_and_reproducible(name):
    a = call(name)
    b = call(name)
    assert a.dtype == np.float64 and a.shape == (50,) and a.flags.writeable
    assert_bits(a, b)
    assert not np.array_equal(a, call(name, seed=SEED + 1))


@pytest.mark.parametrize("length", [0, -3])
@pytest.mark.parametrize("name", list(DEFAULTS))
def test_length_must_be_positive(name, length):
    with pytest.raises(ValueError, match=r"^length must be > 0$"):
        call(name, length=length)


@pytest.mark.parametrize("name, overrides, message", [
    ("hawkes_process", dict(max_events=-1), "max_events must be >= 0"),
    ("cyclic", dict(num_cycles=-1), "num_cycles must be >= 0"),
    ("garch", dict(p=-1), "p must be >= 0"),
    ("garch", dict(q=-2), "q must be >= 0"),
    ("garch", dict(q=2), "alpha_arr must have at least q entries"),
    ("garch", dict(p=3, beta_arr=np.array([0.3, 0.2])), "beta_arr must have at least p entries"),
    ("chaotic_system", dict(system_id=2, mg_tau=-1), "mg_tau must be >= 0"),
    ("bounded_process", dict(lower=1.0, upper=1.0), "lower must be < upper"),
    ("bounded_process", dict(lower=2.0, upper=1.0, model_id=3), "lower must be < upper"),
])
def test_rejected_arguments(name, overrides, message):
    with pytest.raises(ValueError) as info:
        call(name, **overrides)
    assert str(info.value) == message
    # The length check comes first.
    with pytest.raises(ValueError, match=r"^length must be > 0$"):
        call(name, length=0, **overrides)


def test_negative_mg_tau_only_matters_for_mackey_glass():
    assert_bits(call("chaotic_system", mg_tau=-5), call("chaotic_system", mg_tau=17))
    assert np.isfinite(call("chaotic_system", system_id=1, mg_tau=-5)).all()


@pytest.mark.parametrize("name, overrides, message", [
    ("ornstein_uhlenbeck", dict(innov_dist=1, innov_param=2.0),
     "Student's t df must be > 2 for finite variance"),
    ("jump_diffusion", dict(lambda_jump=math.nan), "invalid poisson param: lambda must be finite"),
    ("jump_diffusion", dict(jump_std=math.inf), "invalid normal params: std must be finite"),
    ("poisson_process", dict(lambda_rate=math.inf), "invalid poisson param: lambda must be finite"),
    ("cyclic", dict(cycle_period_std=math.nan), "invalid normal params: std must be finite"),
    ("cyclic", dict(cycle_amplitude_std=-math.inf), "invalid normal params: std must be finite"),
    ("hawkes_process", dict(baseline_intensity=-1.0),
     "invalid exponential param: lambda must be > 0 and finite"),
    ("hawkes_process", dict(baseline_intensity=math.nan),
     "invalid exponential param: lambda must be > 0 and finite"),
    # An infinite bound would never advance time; it is refused like the others.
    ("hawkes_process", dict(baseline_intensity=math.inf),
     "invalid exponential param: lambda must be > 0 and finite"),
    ("bounded_process", dict(kappa=0.0),
     "invalid gamma params: shape and scale must be > 0 and finite"),
    ("bounded_process", dict(kappa=math.nan),
     "invalid gamma params: shape and scale must be > 0 and finite"),
    ("chaotic_system", dict(observation_noise=math.inf),
     "invalid normal params: std must be finite"),
])
def test_internal_aborts(name, overrides, message):
    with pytest.raises(InternalAbort) as info:
        call(name, **overrides)
    assert str(info.value).startswith(message)


@pytest.mark.parametrize("kernel_type", [0, 1])
def test_hawkes_infinite_bound_aborts_instead_of_hanging(kernel_type):
    # After the first event the bound 1.01 * lambda overflows; a zero-length
    # step would repeat forever.
    with pytest.raises(InternalAbort, match="lambda infinite"):
        call("hawkes_process", excitation_amplitude=1e308, kernel_type=kernel_type)


# ---------------------------------------------------------------- diffusions

def ou_reference(n, theta, mu, sigma, x0, dt, eps):
    s = sigma * math.sqrt(dt)
    out = [x0]
    for e in eps[: n - 1]:
        out.append(e * s + (((mu - out[-1]) * theta) * dt + out[-1]))
    return out


def gbm_reference(n, mu, sigma, s0, dt, eps):
    drift = (mu + (-0.5 * sigma) * sigma) * dt
    vol = math.sqrt(dt) * sigma
    out = [s0]
    for e in eps[: n - 1]:
        out.append(out[-1] * math.exp(e * vol + drift))
    return out


@pytest.mark.parametrize("innov_dist, innov_param", INNOVATIONS)
def test_ou_and_gbm_match_reference(innov_dist, innov_param):
    n = 200
    eps = innovations(n - 1, SEED, innov_dist, innov_param)
    ou = call("ornstein_uhlenbeck", length=n, innov_dist=innov_dist, innov_param=innov_param)
    p = DEFAULTS["ornstein_uhlenbeck"]
    assert_bits(ou, ou_reference(n, p["theta"], p["mu"], p["sigma"], p["initial_value"], p["dt"],
                                 eps))
    gbm = call("geometric_brownian_motion", length=n, innov_dist=innov_dist,
               innov_param=innov_param)
    p = DEFAULTS["geometric_brownian_motion"]
    assert_bits(gbm, gbm_reference(n, p["mu"], p["sigma"], p["initial_value"], p["dt"], eps))


@pytest.mark.parametrize("initial_value", [3.25, -0.0, 1e300, math.inf])
@pytest.mark.parametrize("name", ["ornstein_uhlenbeck", "geometric_brownian_motion",
                                  "jump_diffusion"])
def test_first_element_is_initial_value(name, initial_value):
    out = call(name, initial_value=initial_value, dt=-1.0)
    assert out[0] == initial_value and math.copysign(1, out[0]) == math.copysign(1, initial_value)
    assert call(name, length=1, initial_value=initial_value).tolist() == [initial_value]


@pytest.mark.parametrize("lambda_jump", [0.0, -5.0, -math.inf])
@pytest.mark.parametrize("innov_dist, innov_param", INNOVATIONS)
def test_jump_diffusion_without_jumps_is_gbm(innov_dist, innov_param, lambda_jump):
    jd = call("jump_diffusion", length=300, lambda_jump=lambda_jump, innov_dist=innov_dist,
              innov_param=innov_param, jump_std=math.nan)
    p = DEFAULTS["jump_diffusion"]
    gbm = stochastic.geometric_brownian_motion(300, p["mu"], p["sigma"], p["initial_value"],
                                               p["dt"], SEED, innov_dist, innov_param)
    assert_bits(jd, gbm)


def test_jump_diffusion_jump_sizes_and_rate():
    # No diffusion and deterministic jumps: each log-ratio is k * jump_mean.
    rate = 0.3
    out = call("jump_diffusion", length=40_001, mu=0.0, sigma=0.0, lambda_jump=rate, dt=1.0,
               jump_mean=0.01, jump_std=0.0, initial_value=1.0)
    k = np.diff(np.log(out)) / 0.01
    counts = np.round(k)
    np.testing.assert_allclose(k, counts, atol=1e-6)
    assert counts.min() == 0 and counts.max() >= 3
    assert abs(counts.mean() - rate) < 0.02
    assert abs(counts.var() - rate) < 0.03


def test_geometric_paths_stay_at_zero():
    for name in ["geometric_brownian_motion", "jump_diffusion"]:
        assert (call(name, initial_value=0.0) == 0.0).all()


def test_ou_without_noise_decays_to_mu():
    out = call("ornstein_uhlenbeck", length=30, sigma=0.0, theta=0.5, mu=2.0,
               initial_value=10.0, dt=0.2)
    gaps = out - 2.0
    np.testing.assert_allclose(gaps[1:] / gaps[:-1], 0.9, rtol=1e-12)


# ----------------------------------------------------------- point processes

@pytest.mark.parametrize("rate", [0.7, 3.5, 40.0])
def test_poisson_counts_and_cumulative(rate):
    counts = call("poisson_process", length=20_000, lambda_rate=rate)
    total = call("poisson_process", length=20_000, lambda_rate=rate, cumulative=True)
    assert (counts == np.round(counts)).all() and counts.min() >= 0
    assert abs(counts.mean() - rate) < 4 * math.sqrt(rate / 20_000)
    assert_bits(total, np.cumsum(counts))
    assert (np.diff(total) >= 0).all()


@pytest.mark.parametrize("rate", [0.0, -2.0, -math.inf])
def test_poisson_nonpositive_rate_is_zero(rate):
    assert (call("poisson_process", lambda_rate=rate, cumulative=True) == 0).all()


@pytest.mark.parametrize("kernel_type", [0, 1])
def test_hawkes_max_events_zero(kernel_type):
    counts = call("hawkes_process", max_events=0, kernel_type=kernel_type)
    flags = call("hawkes_process", max_events=0, kernel_type=kernel_type, output_type=2)
    intensity = call("hawkes_process", max_events=0, kernel_type=kernel_type, output_type=1,
                     decay_rate=-50.0)
    assert (counts == 0).all() and (flags == 0).all()
    assert (intensity == DEFAULTS["hawkes_process"]["baseline_intensity"]).all()


@pytest.mark.parametrize("kernel_type", [0, 1])
def test_hawkes_event_cap(kernel_type):
    counts = call("hawkes_process", length=200, max_events=37, kernel_type=kernel_type,
                  baseline_intensity=5.0)
    assert counts.sum() == 37
    assert counts[150:].sum() == 0  # the cap is reached early and simulation stops


def test_hawkes_without_excitation_is_poisson_of_rate_mu():
    counts = call("hawkes_process", length=20_000, baseline_intensity=2.0,
                  excitation_amplitude=0.0, max_events=10**6)
    assert abs(counts.mean() - 2.0) < 0.05
    assert abs(counts.var() - 2.0) < 0.15


def test_hawkes_self_excitation_raises_rate_and_dispersion():
    counts = call("hawkes_process", length=20_000, baseline_intensity=0.5,
                  excitation_amplitude=0.6, decay_rate=1.0, max_events=10**6)
    # Stationary rate mu / (1 - alpha / beta) = 1.25; clustering over-disperses.
    assert abs(counts.mean() - 1.25) < 0.1
    assert counts.var() > 1.5 * counts.mean()


@pytest.mark.parametrize("kernel_type", [0, 1, 7, -3])
def test_hawkes_output_views_agree(kernel_type):
    kw = dict(length=400, kernel_type=kernel_type, baseline_intensity=0.6)
    counts = call("hawkes_process", **kw)
    assert counts.sum() > 50
    for other in [2, 5, -1]:
        assert_bits(call("hawkes_process", output_type=other, **kw), (counts > 0).astype(float))
    intensity = call("hawkes_process", output_type=1, **kw)
    assert (intensity >= 0.6).all()
    # Midpoints just after a quiet bin pair only decay.
    quiet = np.flatnonzero((counts[:-1] == 0) & (counts[1:] == 0)) + 1
    assert (intensity[quiet] <= intensity[quiet - 1]).all()
    assert (intensity > 0.6).mean() > 0.5


def test_hawkes_power_law_kernel_codes_are_equivalent():
    for output_type in [0, 1, 2]:
        assert_bits(call("hawkes_process", kernel_type=7, output_type=output_type),
                    call("hawkes_process", kernel_type=1, output_type=output_type))


def test_hawkes_exponential_intensity_decays_between_events():
    beta = 0.7
    counts = call("hawkes_process", length=2_000, decay_rate=beta)
    intensity = call("hawkes_process", length=2_000, decay_rate=beta, output_type=1) - 0.8
    quiet = np.flatnonzero((counts[:-1] == 0) & (counts[1:] == 0)) + 1
    quiet = quiet[intensity[quiet - 1] > 1e-6]
    assert len(quiet) > 30
    np.testing.assert_allclose(intensity[quiet] / intensity[quiet - 1], math.exp(-beta),
                               rtol=1e-9)


# --------------------------------------------------------------------- GARCH

def garch_reference(n, p, q, omega, alpha, beta, mu, v0, z):
    total = n + 100
    var = [v0] * total
    eps = [0.0] * total
    y = [0.0] * total
    draws = iter(z)
    for t in range(max(p, q), total):
        v = omega
        for j in range(q):
            v = v + (eps[t - 1 - j] * eps[t - 1 - j]) * alpha[j]
        for j in range(p):
            v = v + beta[j] * var[t - 1 - j]
        var[t] = v
        eps[t] = math.sqrt(v) * next(draws)
        y[t] = eps[t] + mu
    return y[100:]


@pytest.mark.parametrize("p, q, alpha, beta", [
    (1, 1, [0.1], [0.85]),
    (2, 3, [0.05, 0.1, 0.02, 9.0], [0.5, 0.3]),  # extra coefficients are ignored
    (0, 2, [0.3, 0.2], []),
    (1, 0, [], [0.9]),
])
@pytest.mark.parametrize("innov_dist, innov_param", [(0, 0.0), (1, 6.0), (3, 0.0)])
def test_garch_matches_reference(p, q, alpha, beta, innov_dist, innov_param):
    n = 60
    z = innovations(n + 100 - max(p, q), SEED, innov_dist, innov_param)
    out = call("garch", length=n, p=p, q=q, alpha_arr=np.array(alpha, dtype=float),
               beta_arr=np.array(beta, dtype=float), initial_variance=0.7,
               innov_dist=innov_dist, innov_param=innov_param)
    assert_bits(out, garch_reference(n, p, q, 0.05, alpha, beta, 0.01, 0.7, z))


def test_garch_without_lags_is_scaled_noise():
    z = innovations(130, SEED)
    out = call("garch", length=30, p=0, q=0, omega=0.25, alpha_arr=np.empty(0),
               beta_arr=np.empty(0), mu=3.0)
    assert_bits(out, math.sqrt(0.25) * z[100:] + 3.0)


def test_garch_zero_variance_is_constant_mu():
    out = call("garch", length=40, p=2, q=2, omega=0.0, initial_variance=0.0, mu=-1.5,
               alpha_arr=np.array([0.4, 0.3]), beta_arr=np.array([0.5, 0.6]))
    assert (out == -1.5).all()


def test_garch_long_lags_leave_zero_prefix():
    out = call("garch", length=50, p=120, q=3, alpha_arr=np.full(3, 0.05),
               beta_arr=np.full(120, 0.005))
    assert (out[:20] == 0.0).all() and (out[20:] != 0.0).all()
    assert_bits(out, garch_reference(50, 120, 3, 0.05, [0.05] * 3, [0.005] * 120, 0.01, 1.0,
                                     innovations(30, SEED)))
    assert (call("garch", length=5, p=500, beta_arr=np.zeros(500)) == 0.0).all()


def test_garch_length_one_is_last_burn_in_step():
    z = innovations(100, SEED)
    ref = garch_reference(1, 1, 1, 0.05, [0.1], [0.85], 0.01, 1.0, z)
    assert_bits(call("garch", length=1), ref)


# ---------------------------------------------------- cyclic, bounded, Levy

def test_cyclic_without_cycles_is_trend_plus_noise():
    out = call("cyclic", length=100, num_cycles=0, noise_std=0.0)
    k = np.arange(100.0)
    assert_bits(out, k * 0.05 + 10.0)
    for innov_dist, innov_param in INNOVATIONS:
        noisy = call("cyclic", length=100, num_cycles=0, innov_dist=innov_dist,
                     innov_param=innov_param)
        assert_bits(noisy, innovations(100, SEED, innov_dist, innov_param, scale=0.4)
                    + (k * 0.05 + 10.0))


@pytest.mark.parametrize("period_mean", [16.0, -9.5])
def test_cyclic_fixed_cycle_follows_wobbling_period(period_mean):
    # Zero spreads: period |mean| and amplitude mean; only the start phase is
    # random, so out_k = A sin(phi0 + c_k) with c_k known: fit sin/cos phi0.
    n, amp = 300, 3.0
    kw = dict(length=n, num_cycles=1, noise_std=0.0, trend=0.0, base_level=0.0,
              cycle_period_std=0.0, cycle_amplitude_std=0.0, cycle_period_mean=period_mean,
              cycle_amplitude_mean=amp)
    period = abs(period_mean)
    k = np.arange(n)
    inst = (np.sin((k * 2 * math.pi) / (2 * period)) * 0.2 + 1.0) * period
    c = np.cumsum(2 * math.pi / inst)
    design = amp * np.column_stack([np.cos(c), np.sin(c)])
    phases = []
    for seed in (SEED, 7):
        out = call("cyclic", seed=seed, **kw)
        (s0, c0), *_ = np.linalg.lstsq(design, out, rcond=None)
        np.testing.assert_allclose(design @ [s0, c0], out, atol=1e-9)
        assert abs(s0 * s0 + c0 * c0 - 1.0) < 1e-9
        phases.append(math.atan2(s0, c0))
    assert phases[0] != pytest.approx(phases[1])


@pytest.mark.parametrize("model_id", [0, 1, -4])
@pytest.mark.parametrize("params", [
    dict(phi=0.95, omega=0.04, kappa=2.0, sigma_param=3.0, initial_value=0.999),
    dict(phi=-2.0, omega=0.5, kappa=0.5, sigma_param=40.0, initial_value=0.0),
    dict(phi=1.0, omega=0.9, kappa=400.0, sigma_param=0.01, initial_value=7.0),
])
def test_bounded_stays_within_bounds(model_id, params):
    out = call("bounded_process", length=2_000, model_id=model_id, lower=-3.0, upper=5.0,
               **params)
    assert np.isfinite(out).all()
    assert out.min() >= -3.0 and out.max() <= 5.0
    unit = (out + 3.0) / 8.0
    if model_id == 0:
        assert unit.min() >= 1e-10 * 0.99 and unit.max() <= 0.9999999999 + 1e-12
    assert out.std() > 0


def test_bounded_logit_matches_reference():
    n, phi, sigma, lower, upper = 300, 0.9, 0.8, 2.0, 3.5
    z = normals(n, SEED)
    h = min(max(0.3, 1e-10), 0.9999999999)
    ell = math.log(h / (1 - h))
    ref = []
    for zi in z:
        ell = zi * sigma + ell * phi
        m = max(ell, -500.0)
        x = 1.0 if m > 500 else 1.0 / (math.exp(-m) + 1.0)
        ref.append((upper - lower) * x + lower)
    out = call("bounded_process", length=n, model_id=1, phi=phi, sigma_param=sigma,
               initial_value=0.3, lower=lower, upper=upper)
    assert_bits(out, ref)


def test_bounded_logit_saturates_at_upper():
    out = call("bounded_process", model_id=1, phi=2.0, sigma_param=0.0, initial_value=0.9)
    assert out[-1] == 5.0  # the logit grows past 500 and x becomes exactly 1


@pytest.mark.parametrize("initial_value", [0.25, 0.0, 1.0])
def test_bounded_logit_constant_without_noise(initial_value):
    out = call("bounded_process", model_id=1, phi=1.0, sigma_param=0.0,
               initial_value=initial_value)
    h = min(max(initial_value, 1e-10), 0.9999999999)
    x = 1.0 / (math.exp(-math.log(h / (1.0 - h))) + 1.0)
    assert (out == 8.0 * x + -3.0).all()


@pytest.mark.parametrize("scale, location", [(1.0, 0.0), (0.3, -2.0)])
def test_levy_gaussian_case(scale, location):
    n = 50_000
    inc = call("levy_process", length=n, alpha=2.0, scale=scale, location=location,
               cumulative=False, beta_skew=0.9)
    assert_bits(inc, normals(n, SEED) * 1.4142135623730951 * scale + location)
    assert abs(inc.var() / (2 * scale * scale) - 1) < 0.03
    path = call("levy_process", length=n, alpha=2.0 + 5e-11, scale=scale, location=location,
                cumulative=True, initial_value=4.0)
    expected = np.empty(n)
    s = 4.0
    for i, x in enumerate(inc.tolist()):
        s = s + x
        expected[i] = s
    assert_bits(path, expected)


def test_levy_cauchy_case():
    x = call("levy_process", length=40_000, alpha=1.0, beta_skew=0.0, scale=2.0, location=0.0,
             cumulative=False)
    assert abs(np.median(np.abs(x)) / 2.0 - 1.0) < 0.04  # |Cauchy| has median 1
    assert abs(np.median(x)) < 0.06


def stable_cf(t, alpha, beta):
    """Characteristic function of the standard alpha-stable law (S1 form)."""
    if alpha == 1.0:
        return np.exp(-abs(t) * (1 + 1j * beta * (2 / math.pi) * np.sign(t) * math.log(abs(t))))
    return np.exp(-abs(t) ** alpha * (1 - 1j * beta * np.sign(t) * math.tan(math.pi * alpha / 2)))


@pytest.mark.parametrize("alpha, beta_skew", [(0.7, 0.0), (0.8, 0.6), (1.5, 0.5), (1.0, 1.0),
                                              (1.0, -0.4), (1.9, -0.8)])
def test_levy_stable_law(alpha, beta_skew):
    x = call("levy_process", length=60_000, alpha=alpha, beta_skew=beta_skew, scale=1.0,
             location=0.0, cumulative=False)
    assert np.isfinite(x).all()
    for t in (0.5, 1.0, 2.0):
        empirical = np.mean(np.exp(1j * t * x))
        assert abs(empirical - stable_cf(t, alpha, beta_skew)) < 0.012


def test_levy_scale_and_location():
    base = call("levy_process", length=500, scale=1.0, location=0.0, cumulative=False)
    moved = call("levy_process", length=500, scale=2.5, location=-1.0, cumulative=False)
    assert_bits(moved, base * 2.5 + -1.0)


def test_levy_initial_value_only_for_cumulative():
    a = call("levy_process", cumulative=False, initial_value=0.0)
    b = call("levy_process", cumulative=False, initial_value=1e9)
    assert_bits(a, b)


# -------------------------------------------------------------------- chaotic

def lorenz_reference(n, sigma, rho, beta, h, steps, start):
    x, y, z = start

    def f(x, y, z):
        return (y - x) * sigma, (rho - z) * x - y, x * y - beta * z

    half = 0.5 * h
    sixth = h / 6.0
    out = []
    for rec in range(n + 1000):
        for _ in range(steps):
            a = f(x, y, z)
            b = f(x + a[0] * half, y + a[1] * half, z + a[2] * half)
            c = f(x + b[0] * half, y + b[1] * half, z + b[2] * half)
            d = f(x + c[0] * h, y + c[1] * h, z + c[2] * h)
            x = x + ((2.0 * c[0] + (a[0] + 2.0 * b[0])) + d[0]) * sixth
            y = y + ((2.0 * c[1] + (a[1] + 2.0 * b[1])) + d[1]) * sixth
            z = z + ((2.0 * c[2] + (a[2] + 2.0 * b[2])) + d[2]) * sixth
        if rec >= 1000:
            out.append(x)
    return out


# Slow, non-chaotic parameters keep large steps stable without reaching the
# fixed point, so every step still shows in the bits; dt = 0.01 runs the
# chaotic regime.
@pytest.mark.parametrize("dt, steps, params", [
    (0.5, 2, (0.1, 0.5, 0.01)),
    (0.7, 1, (0.1, 0.5, 0.01)),
    (0.3, 3, (0.1, 0.5, 0.01)),
    (0.01, 100, (10.0, 28.0, 8.0 / 3.0)),
])
def test_lorenz_matches_reference(dt, steps, params):
    n = 4 if steps == 100 else 20
    z = normals(3, SEED)
    start = tuple(float(zi) * 0.1 + 1.0 for zi in z)
    sigma, rho, beta = params
    out = call("chaotic_system", length=n, dt=dt, sigma=sigma, rho=rho, beta=beta)
    assert_bits(out, lorenz_reference(n, sigma, rho, beta, dt, steps, start))
    assert len(set(out.tolist())) == n


def test_lorenz_degenerate_steps():
    # dt = 0: 1/0 is +inf, so the capped count of steps never moves the state.
    assert (call("chaotic_system", length=5, dt=0.0, initial_perturbation=0.0) == 1.0).all()
    assert np.isnan(call("chaotic_system", length=5, dt=math.nan)).all()


def test_lorenz_codes_and_attractor():
    out = call("chaotic_system", length=3_000, dt=0.01)
    assert_bits(out, call("chaotic_system", length=3_000, dt=0.01, system_id=7))
    assert -25 < out.min() < -10 and 10 < out.max() < 25


def test_logistic_map_matches_reference():
    r, n = 3.7, 100
    u = min(max(normals(1, SEED)[0] * 0.3 + 0.5, 0.01), 0.99)
    ref = []
    for k in range(n + 500):
        u = (1.0 - u) * (r * u)
        if k >= 500:
            ref.append(u)
    out = call("chaotic_system", length=n, system_id=1, logistic_r=r, initial_perturbation=0.3)
    assert_bits(out, ref)


def test_logistic_map_bounds():
    full = call("chaotic_system", length=5_000, system_id=1, logistic_r=4.0,
                initial_perturbation=10.0)
    assert full.min() >= 0.0 and full.max() <= 1.0 and full.std() > 0.2
    stable = call("chaotic_system", length=10, system_id=1, logistic_r=2.0)
    np.testing.assert_allclose(stable, 0.5, atol=1e-12)


def mackey_glass_reference(n, beta, gamma, power, tau, v):
    lag = tau + 1
    ring = [v] * lag
    out = []
    for i in range(n + 500):
        d = ring[i % lag]
        v = v + ((beta * d) / (d ** power + 1.0) - gamma * v)
        ring[i % lag] = v
        if i >= 500:
            out.append(v)
    return out


@pytest.mark.parametrize("tau", [0, 1, 17, 600])
def test_mackey_glass_matches_reference(tau):
    n = 150
    v0 = normals(1, SEED)[0] * 0.1 + 1.2
    out = call("chaotic_system", length=n, system_id=2, mg_tau=tau)
    assert_bits(out, mackey_glass_reference(n, 0.2, 0.1, 10.0, tau, v0))


def test_mackey_glass_delay_longer_than_run():
    # Every delayed read is the start value; no ring of 2**31 entries is needed.
    v0 = 1.2
    out = call("chaotic_system", length=20, system_id=2, mg_tau=2**31 - 1,
               initial_perturbation=0.0)
    assert_bits(out, mackey_glass_reference(20, 0.2, 0.1, 10.0, 1_000, v0))


@pytest.mark.parametrize("system_id, start_draws", [(0, 3), (1, 1), (2, 1)])
def test_observation_noise(system_id, start_draws):
    n = 40
    clean = call("chaotic_system", length=n, system_id=system_id, observation_noise=-1.0)
    assert_bits(clean, call("chaotic_system", length=n, system_id=system_id))
    noisy = call("chaotic_system", length=n, system_id=system_id, observation_noise=0.25)
    z = normals(start_draws + n, SEED)[start_draws:]
    assert_bits(noisy, (z * 0.25 + 0.0) + clean)


# ---------------------------------------------------------------------- batch

# gen_type, function, scalar names (in layout order), array names
KINDS = [
    (5, "ornstein_uhlenbeck",
     ["theta", "mu", "sigma", "initial_value", "dt", "innov_dist", "innov_param"], []),
    (6, "geometric_brownian_motion",
     ["mu", "sigma", "initial_value", "dt", "innov_dist", "innov_param"], []),
    (7, "jump_diffusion", ["mu", "sigma", "lambda_jump", "jump_mean", "jump_std",
                           "initial_value", "dt", "innov_dist", "innov_param"], []),
    (8, "poisson_process", ["lambda_rate", "cumulative"], []),
    (9, "cyclic", ["base_level", "trend", "cycle_period_mean", "cycle_period_std",
                   "cycle_amplitude_mean", "cycle_amplitude_std", "num_cycles", "noise_std",
                   "innov_dist", "innov_param"], []),
    (10, "garch", ["p", "q", "omega", "mu", "initial_variance", "innov_dist", "innov_param"],
     ["alpha_arr", "beta_arr"]),
    (11, "hawkes_process", ["baseline_intensity", "excitation_amplitude", "decay_rate",
                            "kernel_type", "power_law_exponent", "output_type", "max_events"],
     []),
    (12, "chaotic_system", ["system_id", "sigma", "rho", "beta", "dt", "logistic_r", "mg_beta",
                            "mg_gamma", "mg_n", "mg_tau", "observation_noise",
                            "initial_perturbation"], []),
    (13, "bounded_process", ["model_id", "phi", "omega", "kappa", "sigma_param",
                             "initial_value", "lower", "upper"], []),
    (14, "levy_process", ["alpha", "beta_skew", "scale", "location", "cumulative",
                          "initial_value"], []),
]

# Per-kind variants that exercise the int/flag conversions and the branches.
VARIANTS = {
    "ornstein_uhlenbeck": [dict(innov_dist=2), dict(innov_dist=1, innov_param=4.0)],
    "geometric_brownian_motion": [dict(innov_dist=4, innov_param=-3.0)],
    "jump_diffusion": [dict(innov_dist=3)],
    "poisson_process": [dict(cumulative=True), dict(lambda_rate=25.0)],
    "cyclic": [dict(innov_dist=2), dict(num_cycles=0)],
    "garch": [dict(p=2, q=1, beta_arr=np.array([0.4, 0.3])), dict(p=0, q=0,
                                                                  alpha_arr=np.empty(0),
                                                                  beta_arr=np.empty(0))],
    "hawkes_process": [dict(output_type=1), dict(kernel_type=1, output_type=2),
                       dict(kernel_type=1, output_type=1, max_events=5)],
    "chaotic_system": [dict(system_id=1, observation_noise=0.1), dict(system_id=2, mg_tau=0),
                       dict(observation_noise=0.5)],
    "bounded_process": [dict(model_id=1)],
    "levy_process": [dict(cumulative=False), dict(alpha=1.0), dict(alpha=2.0)],
}

CASES = [(code, name, scalars, arrays, variant)
         for code, name, scalars, arrays in KINDS
         for variant in [{}] + VARIANTS[name]]


def as_scalar(value):
    return float(value)


@pytest.mark.parametrize("code, name, scalars, arrays, variant", CASES,
                         ids=[f"{c[1]}-{i}" for i, c in enumerate(CASES)])
def test_batch_equals_direct(code, name, scalars, arrays, variant):
    params = {**DEFAULTS[name], **variant}
    lengths = np.array([1, 37, 64, 0], dtype=np.int32)
    seeds = np.array([3, 2**64 - 1, SEED, 9], dtype=np.uint64)
    results = batch.generate_batch(
        code, np.array([as_scalar(params[k]) for k in scalars]),
        [np.asarray(params[k], dtype=float) for k in arrays], lengths, seeds,
        np.zeros(12, dtype=np.uint64), {}, 2)
    assert [len(r["values"]) for r in results] == [1, 37, 64, 0]
    for length, seed, r in zip(lengths[:3], seeds[:3], results[:3]):
        direct = getattr(stochastic, name)(**{**params, "length": int(length),
                                              "seed": int(seed)})
        assert_bits(r["values"], direct)


def test_batch_scalar_conversions():
    # 2.9 -> 2 cycles, a NaN flag is true, a NaN model id is model 0.
    base = dict(DEFAULTS["cyclic"], num_cycles=2)
    scalars = [base[k] for k in KINDS[4][2]]
    scalars[6] = 2.9
    r = batch.generate_batch(9, np.array(scalars, dtype=float), [], np.array([30], np.int32),
                             np.array([SEED], np.uint64), np.zeros(3, np.uint64), {})
    assert_bits(r[0]["values"], call("cyclic", length=30, num_cycles=2))
    r = batch.generate_batch(8, np.array([2.0, math.nan]), [], np.array([30], np.int32),
                             np.array([SEED], np.uint64), np.zeros(3, np.uint64), {})
    assert_bits(r[0]["values"], call("poisson_process", length=30, lambda_rate=2.0,
                                     cumulative=True))


@pytest.mark.parametrize("code, scalars, arrays, message", [
    (9, [0, 0, 12, 1, 1, 0, -1, 0.1, 0, 0], [], "cyclic: num_cycles must be >= 0"),
    (10, [-1, 1, 0.1, 0, 1, 0, 0], [[0.1], [0.8]], "garch: p and q must be >= 0"),
    (10, [1, -1e12, 0.1, 0, 1, 0, 0], [[0.1], [0.8]], "garch: p and q must be >= 0"),
    (10, [1, 2, 0.1, 0, 1, 0, 0], [[0.1], [0.8]], "garch: alpha_arr must have at least q entries"),
    (10, [1e12, 0, 0.1, 0, 1, 0, 0], [[], [0.8]], "garch: beta_arr must have at least p entries"),
    (11, [1, 0.5, 1, 0, 1.5, 0, -1], [], "hawkes_process: max_events must be >= 0"),
    (12, [2, 10, 28, 2.6, 0.01, 3.9, 0.2, 0.1, 10, -1, 0, 0.1], [],
     "chaotic_system: mg_tau must be >= 0"),
    (10, [1, 1, 0.1, 0, 1, 0], [[0.1], [0.8]], "garch: expected >= 7 scalar params, got 6"),
    (10, [1, 1, 0.1, 0, 1, 0, 0], [[0.1]], "garch: expected >= 2 array params, got 1"),
    (14, [2, 0, 1, 0, 1], [], "levy_process: expected >= 6 scalar params, got 5"),
])
def test_batch_rejects_out_of_domain_layouts(code, scalars, arrays, message):
    with pytest.raises(ValueError) as info:
        batch.generate_batch(code, np.array(scalars, dtype=float),
                             [np.array(a, dtype=float) for a in arrays],
                             np.array([10, 10], np.int32), np.array([1, 2], np.uint64),
                             np.zeros(6, np.uint64), {})
    assert str(info.value) == message


def test_batch_internal_abort_propagates():
    with pytest.raises(InternalAbort, match="invalid exponential param"):
        batch.generate_batch(11, np.array([-1.0, 0.5, 1.0, 0, 1.5, 0, 100]), [],
                             np.array([10], np.int32), np.array([1], np.uint64),
                             np.zeros(3, np.uint64), {})
