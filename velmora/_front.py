"""What the keyword front door (:mod:`velmora.sim`) adds to the catalog.

The catalog describes the native functions and batch kinds as they are. This
table holds only what differs in the front door, keyed by function (or batch
kind) and native parameter name: the user-facing name, the named choices that
stand for integer codes, values derived from other arguments (a lag count
follows from the length of its coefficient sequence), and required sizes.
Anything not stated here is taken from the catalog unchanged: the parameter
name, its meaning, and its example value, which becomes the default.

``scripts/make_sim.py`` reads the catalog and this table and writes
``velmora/sim.py``.
"""

from __future__ import annotations

from dataclasses import dataclass, field

from velmora import patterns


@dataclass(frozen=True)
class Arg:
    """How one native parameter (or batch slot) appears in the front door."""

    name: str | None = None  # front-door name; None keeps the native one
    choices: dict[str, int] | None = None  # named choices and the code each stands for
    pool: bool = False  # with choices: a sequence of names (a pool of codes)
    doc: str | None = None  # front-door meaning; None keeps the catalog's
    default: str | None = None  # Python source of the default; None uses the catalog example
    derive: str | None = None  # Python source of the native value; the parameter is then not exposed
    size: str | None = None  # Python source of the required number of values
    matrix: bool = False  # nested sequences / 2-D arrays are accepted and read row-major
    none_code: int | None = None  # None is accepted and stands for this code
    optional: bool = False  # None (the default) stands for an empty array
    ragged: bool = False  # one sequence per component; the native array is their concatenation
    law_defaults: dict[int, float] | None = None  # None stands for the value of the chosen law's code


@dataclass(frozen=True)
class Extra:
    """Front-door facts of one function or batch kind."""

    args: dict[str, Arg] = field(default_factory=dict)
    notes: str | None = None  # front-door wording of a batch kind's notes
    result: str | None = None  # helper of velmora._simkit that receives the native result (and the arguments)
    gaps: bool = False  # the series holds NaN on purpose (missing readings), so NaN is no sign of overflow


NOISE = patterns.INNOVATION_LAWS
LEVEL_TYPES = {"none": 0, "additive": 1, "multiplicative": 2}

NOISE_DOC = "law of the noise (\"t\" is Student's t), standardised to mean 0 and variance 1, then scaled"
# What noise_param=None stands for, by noise code. Every other law ignores the
# parameter, and 0.0 keeps the bits that "normal" always had.
NOISE_PARAM_DEFAULTS = {1: 5.0, 4: 4.0}
NOISE_PARAM_IGNORED = 0.0
NOISE_PARAM_DOC = ("shape of the noise: degrees of freedom > 2 for \"t\", skewness alpha for \"skew-normal\"; "
                   "ignored by the other laws; None uses the law's default (5 degrees of freedom for \"t\", "
                   "alpha = 4 for \"skew-normal\")")

# Parameters that mean the same everywhere they occur.
COMMON: dict[str, Arg] = {
    "innov_dist": Arg("noise", NOISE, doc=NOISE_DOC),
    "innov_param": Arg("noise_param", doc=NOISE_PARAM_DOC, default="None", law_defaults=NOISE_PARAM_DEFAULTS),
}

EXTRA: dict[str, Extra] = {
    "statistical.sarima": Extra({
        "full_ar_poly": Arg("ar", doc="AR coefficients phi_1 … phi_p (lag k at index k-1), the non-seasonal and "
                                      "seasonal factors multiplied out; may be empty"),
        "full_ma_poly": Arg("ma", doc="MA coefficients theta_1 … theta_q, lag 1 first; may be empty"),
        "drift_val": Arg("drift"),
    }),
    "statistical.ets": Extra({
        "error_type": Arg("error", {"additive": 0, "multiplicative": 1}, doc="error form"),
        "trend_type": Arg("trend", LEVEL_TYPES, doc="trend form"),
        "seasonal_type": Arg("seasonal", LEVEL_TYPES, doc="seasonal form"),
        "beta_param": Arg("beta"),
    }),
    "statistical.inar": Extra({
        "p": Arg(derive="len(alpha)"),
        "alpha_arr": Arg("alpha", doc="thinning probabilities of lags 1 … p, each in [0, 1]; the order p is "
                                      "len(alpha), >= 1"),
        "innov_type": Arg("innovation", {"poisson": 0, "negative-binomial": 1}, doc="law of the count innovation"),
    }),
    "stochastic.garch": Extra({
        "p": Arg(derive="len(garch)"),
        "q": Arg(derive="len(arch)"),
        "alpha_arr": Arg("arch", doc="ARCH coefficients (weights of the squared past shocks), lag 1 first; their "
                                     "number is the ARCH order (arch's `p`, our native `q`)"),
        "beta_arr": Arg("garch", doc="GARCH coefficients (weights of the past variances), lag 1 first; their "
                                     "number is the GARCH order (arch's `q`, our native `p`)"),
    }),
    "stochastic.hawkes_process": Extra(result="_hawkes_cap", args={
        "kernel_type": Arg("kernel", {"exponential": 0, "power-law": 1}, doc="excitation kernel"),
        "output_type": Arg("output", {"counts": 0, "intensity": 1, "indicator": 2},
                           doc="counts per bin, intensity at bin midpoints, or a 0/1 event indicator"),
        "max_events": Arg(doc="cap on simulated events; the simulation stops at the cap (later bins hold no "
                              "events) and the front door then warns with velmora.sim.EventCapWarning"),
    }),
    "stochastic.chaotic_system": Extra({
        "system_id": Arg("system", {"lorenz": 0, "logistic": 1, "mackey-glass": 2},
                         doc="Lorenz system (x coordinate), logistic map or Mackey-Glass delay equation"),
    }),
    "stochastic.bounded_process": Extra({
        "model_id": Arg("model", {"beta": 0, "logit-normal": 1}, doc="beta autoregression or logit-normal AR(1)"),
    }),
    "volatility.stochastic_volatility": Extra({
        "model_type": Arg("model", {"heston": 0, "sabr-variance": 1, "sabr": 2},
                          doc="Heston (initial_vol is a variance), SABR with initial_vol given as a variance "
                              "(V0 = sqrt(initial_vol)), or SABR with initial_vol the volatility"),
        "beta_param": Arg("beta"),
        "output_type": Arg("output", {"price": 0, "log-returns": 1, "volatility": 2}, doc="returned view"),
    }),
    "volatility.regime_switching": Extra({
        "n_regimes": Arg(derive="len(means)"),
        "regime_means": Arg("means", doc="mean of each regime; K = len(means) regimes, >= 1"),
        "regime_variances": Arg("variances", size="len(means)", doc="innovation variance of each regime"),
        "regime_ar_coeffs": Arg("ar", size="len(means)", doc="AR(1) coefficient of each regime"),
        "transition_matrix": Arg("transition", size="len(means) ** 2", matrix=True,
                                 doc="K x K transition probabilities, row i the law of the next regime after i"),
        "stationary_probs": Arg(size="len(means)", doc="start distribution over the K regimes (K values), read when "
                                                         "initial_regime is None"),
        "initial_regime": Arg(none_code=-1, default="None",
                              doc="starting regime in [0, K), or None to draw it from stationary_probs"),
    }),
    "multivariate.copula": Extra({
        "n_variables": Arg(derive="_side('correlation', correlation)"),
        "copula_type": Arg("copula", {"gaussian": 0, "t": 1}, doc="Gaussian or Student's t copula"),
        "correlation_matrix": Arg("correlation", matrix=True, doc="k x k correlation matrix of the k latent variables"),
        "marginal_distribution": Arg("marginal", {"normal": 0, "lognormal": 1, "exponential": 2, "uniform": 3,
                                                  "gamma": 4, "standard-normal": 5},
                                     doc="marginal law of the output: normal(mean a, sd b), lognormal(shape a, "
                                         "scale b), exponential(scale a), uniform(loc a, width b), gamma(shape a, "
                                         "scale b) or the standard normal"),
    }),
    "multivariate.var_process": Extra({
        "n_variables": Arg(derive="len(intercept)"),
        "order": Arg(derive="_blocks('coefs', coefs, len(intercept) ** 2)"),
        "coef_matrices": Arg("coefs", matrix=True,
                             doc="the p lag matrices (k x k each, lag 1 first), shape (p, k, k) or flat row-major; "
                                 "the order p follows from their number"),
        "intercept": Arg(doc="k intercepts; k = len(intercept) variables"),
        "innovation_cov": Arg(size="len(intercept) ** 2", matrix=True, doc="k x k innovation covariance"),
    }),
    "multivariate.state_space": Extra({
        "state_dim": Arg(derive="len(initial_state)"),
        "obs_dim": Arg(derive="_blocks('observation', observation, len(initial_state))"),
        "f_mat": Arg("transition", size="len(initial_state) ** 2", matrix=True, doc="s x s state transition F"),
        "h_mat": Arg("observation", matrix=True, doc="m x s observation matrix H; m follows from its size"),
        "q_mat": Arg("state_cov", size="len(initial_state) ** 2", matrix=True, doc="s x s state-noise covariance Q"),
        "r_mat": Arg("observation_cov", size="obs_dim ** 2", matrix=True, doc="m x m observation-noise covariance R"),
        "initial_state": Arg(doc="mean of the initial state; s = len(initial_state) state variables"),
        "initial_state_cov": Arg(size="len(initial_state) ** 2", matrix=True, doc="s x s covariance of the initial state"),
    }),
    "multivariate.fbm": Extra({
        "method": Arg(choices=patterns.FBM_METHODS,
                      doc="exact synthesis: Cholesky O(n**3), Hosking O(n**2) or Davies-Harte O(n log n)"),
    }),
    "multivariate.gaussian_process": Extra({
        "kernel_id": Arg("kernel", patterns.GP_KERNELS, doc="covariance kernel (periodic costs O(n**3))"),
    }),
    "domain.intermittent_demand": Extra({
        "demand_distribution": Arg("distribution", {"poisson": 0, "negative-binomial": 1, "lognormal": 2, "gamma": 3},
                                   doc="law of a demand size"),
        "intermittent_pattern": Arg("pattern", {"independent": 0, "clustered": 1, "seasonal": 2, "none": 3},
                                    doc="occurrence rule (\"none\": no demand at all)"),
    }),
    "domain.energy_load": Extra({
        "load_type": Arg("profile", {"residential": 0, "commercial": 1, "industrial": 2, "flat": 3},
                         doc="daily profile: two peaks, one peak at 14h, a dip at 3h, or none"),
    }),
    "domain.vital_signs": Extra({
        "vital_sign_type": Arg("vital_sign", {"generic": 0, "heart-rate": 1, "blood-pressure": 2, "respiration": 3,
                                              "spo2": 4, "other": 5}, doc="which vital sign (decides HRV and coupled events)"),
    }),
    "domain.iot_sensor": Extra(gaps=True, args={
        "failure_mode": Arg("failure", {"none": 0, "dropout": 1, "intermittent": 2, "stuck": 3}, doc="failure mode"),
    }),
    "domain.clickstream": Extra({
        "output_type": Arg("output", {"sessions": 0, "page-views": 1, "conversions": 2, "bounce-rate": 3},
                           doc="returned measure"),
    }),
    # Batch-only kinds.
    "mar": Extra(notes="Without `weights`, each seed draws a fresh mixture model from the ranges; with `weights`, "
                       "`ar`, `intercepts` and `sigmas` the model is fixed. Up to 8 attempts; a random model then "
                       "falls back to white noise, a fixed one fails.", args={
        "fixed_mode": Arg(derive="_mar_fixed(weights, ar, intercepts, sigmas)"),
        "weights": Arg(optional=True, doc="fixed model: K mixing weights; None draws a random model per seed"),
        "ar_orders": Arg(derive="[len(c) for c in ar or ()]"),
        "ar_coefficients": Arg("ar", optional=True, ragged=True, doc="fixed model: one sequence of AR coefficients per component, "
                                                        "lag 1 first (its length is the component's order, >= 1)"),
        "intercepts": Arg(optional=True, doc="fixed model: K intercepts"),
        "sigmas": Arg(optional=True, doc="fixed model: K non-negative scales"),
    }),
    "tcm": Extra({
        "edge_kinds": Arg(choices=patterns.TCM_EDGE_KINDS,
                          pool=True, doc="pool of edge kinds to draw from (names may repeat)"),
        "noise_types": Arg("noise_laws", NOISE, pool=True, doc="pool of node noise laws to draw from"),
    }),
    "tsi": Extra({
        "trend_types": Arg("trends", patterns.TSI_TRENDS, pool=True, doc="pool of trend shapes to draw from"),
        "irregular_types": Arg("irregulars", patterns.TSI_IRREGULARS, pool=True,
                               doc="pool of irregular components to draw from"),
    }),
}

# Batch-only kinds exposed as functions, by kind name.
BATCH_ONLY = ("mar", "tcm", "tsi")


def arg(key: str, native: str) -> Arg:
    """The front-door facts of one parameter (``key`` is "submodule.name" or a kind name)."""
    extra = EXTRA.get(key)
    if extra is not None and native in extra.args:
        return extra.args[native]
    return COMMON.get(native, Arg())
