"""The counter-based draws behind :mod:`velmora.recipes`.

Every random number of a recipe is a pure function of (seed, series id, tag,
k): SplitMix64 in exact uint64 arithmetic gives the bits, and the transforms
to uniforms, normals, gammas and the rest use only IEEE operations that are
exactly rounded (+, -, *, /, sqrt, floor, frexp/ldexp, comparisons). No libm
call and no NumPy distribution is involved, so a value is the same on any
machine, NumPy version, worker count and chunking. See docs/recipes.md.
"""

from __future__ import annotations

import functools
import math

import numpy as np

from velmora.corpus import splitmix64

_C1 = np.uint64(0xBF58476D1CE4E5B9)
_C2 = np.uint64(0x94D049BB133111EB)
_S30, _S27, _S31 = np.uint64(30), np.uint64(27), np.uint64(31)


def _mix_from(x: np.ndarray, add: np.uint64) -> np.ndarray:
    """splitmix64(x + add) with the work done in place on one temporary (same bits)."""
    # Array arithmetic wraps silently; only the scalar sum could warn, so it is taken in Python ints.
    return _mix(x + np.uint64((int(add) + _GOLDEN) & _MASK))


def _mix(z: np.ndarray) -> np.ndarray:
    """The SplitMix64 output function applied to z in place (z already holds state + golden step)."""
    t = z >> _S30
    z ^= t
    z *= _C1
    np.right_shift(z, _S27, out=t)
    z ^= t
    z *= _C2
    np.right_shift(z, _S31, out=t)
    z ^= t
    return z

_GOLDEN = 0x9E3779B97F4A7C15
_MASK = (1 << 64) - 1
_U64 = np.uint64


def tag_of(text: str) -> int:
    """FNV-1a (64 bit) of a UTF-8 string: the salt of one named stream."""
    h = 0xCBF29CE484222325
    for byte in text.encode():
        h = ((h ^ byte) * 0x100000001B3) & _MASK
    return h


def _mix1(x: int) -> int:
    return int(splitmix64(np.array([x & _MASK], dtype=_U64))[0])


@functools.lru_cache(maxsize=4096)
def _root(seed: int, tag: str) -> int:
    # The same few streams are keyed again for every chunk.
    return _mix1(seed ^ tag_of(tag))


def keys(seed: int, tag: str, ids: np.ndarray) -> np.ndarray:
    """Per-series key of one stream: output ``id + 1`` of SplitMix64 started at mix(seed ^ tag)."""
    x = ids.astype(_U64)
    x *= _U64(_GOLDEN)
    return _mix_from(x, _U64(_root(seed, tag)))


def keys_many(seed: int, tags: list[str] | tuple[str, ...], ids: np.ndarray) -> np.ndarray:
    """``keys(seed, tag, ids)`` of several streams at once, one row per tag (the same bits, in one pass)."""
    x = ids.astype(_U64)
    x *= _U64(_GOLDEN)
    adds = np.array([(_root(seed, tag) + _GOLDEN) & _MASK for tag in tags], dtype=_U64)
    return _mix(x[None, :] + adds[:, None])


def bits(key: np.ndarray, k: int = 0) -> np.ndarray:
    """Sub-draw ``k`` of every key (output k + 1 of SplitMix64 started at the key)."""
    return _mix_from(key, _U64((k * _GOLDEN) & _MASK))


def uniform(key: np.ndarray, k: int = 0) -> np.ndarray:
    """Uniforms in the open interval (0, 1): the top 53 bits plus one half, times 2**-53."""
    return uniform_of(bits(key, k))


def uniform_of(b: np.ndarray) -> np.ndarray:
    """The uniforms of drawn bits (as :func:`uniform`); ``b`` is consumed (shifted in place)."""
    np.right_shift(b, _U64(11), out=b)
    u = b.astype(np.float64)
    u += 0.5
    u *= 2.0 ** -53
    return u


# ----------------------------------------------------------- elementary maps

_LN2_HI = 6.93147180369123816490e-01  # trailing zeros: k * _LN2_HI is exact
_LN2_LO = 1.90821492927058770002e-10
_SQRT_HALF = 0.7071067811865476


def log(x: np.ndarray) -> np.ndarray:
    """Natural logarithm of positive finite values (relative error ~1e-16)."""
    x = np.asarray(x, dtype=np.float64)
    m, e = np.frexp(x)
    low = m < _SQRT_HALF
    m = np.where(low, m * 2.0, m)
    e = (e - low).astype(np.float64)
    s = (m - 1.0) / (m + 1.0)
    s2 = s * s
    # Horner steps in place: the same products and sums, without a temporary per step.
    p = s2 * (2.0 / 23.0)
    p += 2.0 / 21.0
    for k in range(19, 0, -2):
        p *= s2
        p += 2.0 / k
    return e * _LN2_HI + (e * _LN2_LO + s * p)


def exp(x: np.ndarray) -> np.ndarray:
    """Exponential (relative error ~1e-16); overflows to inf, underflows to 0."""
    x = np.clip(np.asarray(x, dtype=np.float64), -745.5, 709.9)
    k = np.floor(x / _LN2_HI + 0.5)
    r = (x - k * _LN2_HI) - k * _LN2_LO
    p = np.ones_like(r)
    for j in range(14, 0, -1):
        p *= r
        p /= j
        p += 1.0
    return np.ldexp(p, k.astype(np.int64))


# Acklam's rational approximation of the normal quantile (|rel. err| < 1.2e-9).
_A = (-3.969683028665376e+01, 2.209460984245205e+02, -2.759285104469687e+02, 1.383577518672690e+02,
      -3.066479806614716e+01, 2.506628277459239e+00)
_B = (-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02, 6.680131188771972e+01,
      -1.328068155288572e+01)
_C = (-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00, -2.549732539343734e+00,
      4.374664141464968e+00, 2.938163982698783e+00)
_D = (7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00, 3.754408661907416e+00)
_P_LOW = 0.02425


def _poly(coefs: tuple[float, ...], x: np.ndarray) -> np.ndarray:
    out = np.full_like(x, coefs[0])
    for c in coefs[1:]:
        out *= x
        out += c
    return out


def norm_ppf(p: np.ndarray) -> np.ndarray:
    """Standard normal quantile of p in (0, 1)."""
    p = np.asarray(p, dtype=np.float64)
    tail = np.minimum(p, 1.0 - p)
    q_t = np.sqrt(-2.0 * log(np.maximum(tail, 1e-300)))
    x_tail = _poly(_C, q_t) / (_poly(_D, q_t) * q_t + 1.0)
    x_tail = np.where(p < 0.5, x_tail, -x_tail)
    q = p - 0.5
    r = q * q
    x_mid = _poly(_A, r) * q / (_poly(_B, r) * r + 1.0)
    return np.where(tail < _P_LOW, x_tail, x_mid)


def norm_cdf(x: np.ndarray) -> np.ndarray:
    """Standard normal distribution function (absolute error < 1e-7: fine for truncation bounds)."""
    x = np.asarray(x, dtype=np.float64)
    z = np.abs(x) / np.sqrt(2.0)
    t = 1.0 / (1.0 + 0.5 * z)
    c = (-1.26551223, 1.00002368, 0.37409196, 0.09678418, -0.18628806, 0.27886807, -1.13520398,
         1.48851587, -0.82215223, 0.17087277)
    poly = np.full_like(t, c[-1])
    for coef in reversed(c[:-1]):
        poly = poly * t + coef
    erfc = t * exp(-z * z + poly)
    return np.where(x >= 0, 1.0 - 0.5 * erfc, 0.5 * erfc)


# ------------------------------------------------------- normal tails, exactly

_SQRT_PI_INV = 0.5641895835477563  # 1 / sqrt(pi)
_SQRT_2_INV = 0.7071067811865476
_SQRT_2_OVER_PI = 0.7978845608028654
_LOG_2PI = 1.8378770664093453
_SERIES_TERMS = 30
_CF_FROM = 1.5
# The smallest and the largest uniform the engine draws: ((0 or 2**53 - 1) + 0.5) * 2**-53, the last rounded to 1.
U_MIN = 2.0 ** -54
U_MAX = 1.0
# A standardised bound beyond this holds less than 1e-349 of the mass: below what a double resolves.
_NO_TAIL = 40.0
# Beyond this a bound cuts no draw of the plain quantile (it reaches 8.3 at the extreme uniforms).
_LIGHT = 8.5
_BIG = float(np.finfo(np.float64).max)
# Beyond this the tail above a bound is narrower than an ulp of the bound (and x**2 would overflow).
_FAR = 1e150


def _cf(x: np.ndarray, terms: int) -> np.ndarray:
    f = np.zeros_like(x)
    for j in range(terms, 0, -1):
        f = (0.5 * j) / (x + f)
    return _SQRT_PI_INV / (x + f)


# (upper end of t, terms of the continued fraction): fewer terms converge as t grows.
_CF_BANDS = ((3.0, 100), (6.0, 30), (math.inf, 14))


def erfcx(t: np.ndarray) -> np.ndarray:
    """exp(t**2) * erfc(t) for t >= 0 (relative error < 2e-14): a positive series below 1.5, the
    continued fraction above (as many terms as its band needs)."""
    t = np.asarray(t, dtype=np.float64)
    out = np.empty_like(t)
    small = t < _CF_FROM
    if small.any():
        x = t[small]
        x2 = 2.0 * x * x
        term = x.copy()
        total = x.copy()
        for n in range(1, _SERIES_TERMS):
            term *= x2 / (2 * n + 1)
            total += term
        # erfc = 1 - erf, erf = 2 / sqrt(pi) * exp(-x**2) * sum (2 x**2)**n x / (2n + 1)!!
        out[small] = exp(x * x) - 2.0 * _SQRT_PI_INV * total
    lo = _CF_FROM
    for hi, terms in _CF_BANDS:
        band = (t >= lo) & (t < hi)
        if band.any():
            out[band] = _cf(t[band], terms)
        lo = hi
    return out


def log_q(x: np.ndarray) -> np.ndarray:
    """log P(Z > x) of a standard normal Z, for x >= 0 (relative error ~1e-15 at every x below 1e150)."""
    x = np.asarray(x, dtype=np.float64)
    return log(0.5 * erfcx(x * _SQRT_2_INV)) - 0.5 * x * x


def q_of(x: np.ndarray) -> np.ndarray:
    """P(Z > x) for x >= 0, relative error ~1e-15 (0 beyond about 38.5, where it underflows)."""
    x = np.asarray(x, dtype=np.float64)
    return 0.5 * erfcx(x * _SQRT_2_INV) * exp(-0.5 * x * x)


def q_inv_log(target: np.ndarray) -> np.ndarray:
    """The x >= 0 with log P(Z > x) = target, for target <= log(1/2): Acklam's quantile (relative error
    1.2e-9) polished by two Newton steps on log_q, or where the probability underflows the tail
    asymptote polished by five."""
    target = np.asarray(target, dtype=np.float64)
    deep = target < -690.0
    p = exp(np.where(deep, -1.0, target))
    x = np.maximum(-norm_ppf(np.minimum(p, 0.5)), 0.0)
    if deep.any():
        t2 = -2.0 * target[deep]
        x[deep] = np.sqrt(t2 - log(t2) - _LOG_2PI)
        x[deep] = _newton(x[deep], target[deep], 3)
    return _newton(x, target, 2)


def _newton(x: np.ndarray, target: np.ndarray, steps: int) -> np.ndarray:
    for _ in range(steps):
        e = erfcx(x * _SQRT_2_INV)  # log Q(x) = log(e / 2) - x**2 / 2, and its slope is -sqrt(2 / pi) / e
        x = np.maximum(x + (log(0.5 * e) - 0.5 * x * x - target) * e / _SQRT_2_OVER_PI, 0.0)
    return x


def _hazard(a: float) -> tuple[float, float, float]:
    """h = phi(a) / Q(a) and its first two derivatives, for a >= 0."""
    h = _SQRT_2_OVER_PI / erfcx(np.array([a * _SQRT_2_INV]))[0]
    c = h * (h - a)
    return h, c, c * (h - a) + h * (c - 1.0)


# Below this share of the tail mass a draw is solved from the bound outwards: in log Q it would lose
# digits to rounding (1 - 1e-17 is 1), and the third-order expansion is exact to ~1e-12 there.
_NEAR = 1e-4


def _from_bound(a: float, v: np.ndarray, inward: float) -> np.ndarray:
    """Distance d from a bound at a >= 0 to the point that cuts off the share v of the tail's mass next to
    the bound: inward = -1 solves Q(a + d) = Q(a) (1 - v) (the tail beyond a), inward = +1 solves
    Q(a - d) = Q(a) (1 + v) (the side towards the centre). A cubic in d, from the derivatives of log Q."""
    h, c, e = _hazard(a)
    sigma = -inward
    ell = v * (1.0 + v * (0.5 * sigma + v / 3.0))  # |log1p(inward v)| to O(v**4)
    d = 2.0 * ell / (h + np.sqrt(h * h + sigma * 2.0 * c * ell))
    # |log Q(a -+ d) - log Q(a)| = h d + sigma c d**2 / 2 + e d**3 / 6: one Newton step on the cubic
    f = d * (h + d * (0.5 * sigma * c + d * e / 6.0)) - ell
    return d - f / (h + d * (sigma * c + 0.5 * d * e))


def _expm1(d: float) -> float:
    if abs(d) < 1e-3:
        return d * (1.0 + d * (0.5 + d * (1.0 / 6 + d * (1.0 / 24 + d * (1.0 / 120 + d / 720)))))
    return float(exp(np.array([d]))[0]) - 1.0


def _upper_tail(u: np.ndarray, rest: np.ndarray, a: float, b: float) -> np.ndarray:
    """Standard normal restricted to [a, b], 0 <= a < b, at the uniforms u (increasing in u); ``rest`` is
    1 - u, given so that a mirrored call keeps the precision of small u."""
    la = log_q(np.array([a]))[0]
    d = log_q(np.array([b]))[0] - la if b < _FAR else -math.inf
    r = float(exp(np.array([d]))[0]) if b < _FAR else 0.0
    # P(Z > x) = Q(a) * ((1 - u) + u * Q(b) / Q(a)): every term positive, no cancellation
    s = np.maximum(rest, U_MIN) + u * r
    x = q_inv_log(la + log(s))
    v = u * (-_expm1(d) if b < _FAR else 1.0)
    near = v < _NEAR
    if near.any():
        x[near] = a + _from_bound(a, v[near], -1.0)
    return x


def standard_truncated(u: np.ndarray, a: float, b: float) -> np.ndarray:
    """The inverse distribution function of the standard normal restricted to [a, b] (a < b), at the
    uniforms u: exact to about 1e-14 everywhere, far tails included (Q in log scale through erfcx)."""
    u = np.asarray(u, dtype=np.float64)
    if a >= 0.0:
        return _upper_tail(u, 1.0 - u, a, b)
    if b <= 0.0:
        return -_upper_tail(1.0 - u, u, -b, -a)
    pa = q_of(np.array([-a]))[0] if a > -_NO_TAIL else 0.0  # P(Z < a)
    qb = q_of(np.array([b]))[0] if b < _NO_TAIL else 0.0  # P(Z > b)
    mass = (1.0 - pa) - qb
    p = pa + u * mass
    out = np.empty_like(u)
    low = p <= 0.5
    if low.any():
        out[low] = -q_inv_log(log(np.maximum(p[low], 5e-324)))
        if pa > 0.0:
            v = u[low] * mass / pa
            near = v < _NEAR
            if near.any():
                out[np.flatnonzero(low)[near]] = a + _from_bound(-a, v[near], 1.0)
    if (~low).any():
        rest = np.maximum(1.0 - u[~low], U_MIN)
        out[~low] = q_inv_log(log(qb + rest * mass))
        if qb > 0.0:
            v = rest * mass / qb
            near = v < _NEAR
            if near.any():
                out[np.flatnonzero(~low)[near]] = b - _from_bound(b, v[near], 1.0)
    return out


def _standardised(bound: float, mean: float, std: float) -> float:
    if not np.isfinite(bound):
        return bound
    with np.errstate(over="ignore"):
        z = (bound - mean) / std
        if not np.isfinite(z):
            z = bound / std - mean / std
    return float(z)


def truncated_normal_of(u: np.ndarray, mean: float, std: float, low: float, high: float) -> np.ndarray:
    """Normal(mean, std) restricted to [low, high] (low <= high; an end at or beyond the largest double is
    no end) at the uniforms u, clipped to [low, high].

    Where both standardised ends lie beyond 8.5 the restriction cuts no draw the engine can make (the
    uniforms stop 2**-54 short of 0 and the normal puts less than 1e-17 beyond 8.5): the plain quantile
    is used then, with the bounds as always (Acklam's quantile, relative error < 1.2e-9; these draws keep
    their bits). Elsewhere the exact inverse distribution function of :func:`standard_truncated`."""
    u = np.asarray(u, dtype=np.float64)
    a, b = _standardised(low, mean, std), _standardised(high, mean, std)
    if low == high or a >= _FAR:
        return np.full(u.shape, low)
    if b <= -_FAR:
        return np.full(u.shape, high)
    with np.errstate(over="ignore", invalid="ignore", divide="ignore"):
        if a <= -_LIGHT and b >= _LIGHT:
            pa = norm_cdf(np.array([a]))[0] if low > -_BIG else 0.0
            pb = norm_cdf(np.array([b]))[0] if high < _BIG else 1.0
            z = norm_ppf(np.clip(pa + u * (pb - pa), 1e-300, 1.0 - 2.0 ** -53))
        else:
            z = standard_truncated(u, max(a, -_FAR), min(b, _FAR))
        x = mean + std * z
        bad = ~np.isfinite(x)
        if bad.any():  # mean and std near the largest double: scale first
            x[bad] = std * (mean / std + z[bad])
    return np.clip(x, low, high)


def truncated_normal(key: np.ndarray, k: int, mean: float, std: float, low: float, high: float) -> np.ndarray:
    """Normal(mean, std) restricted to [low, high] by the inverse distribution function (see
    :func:`truncated_normal_of`; an infinite end stands for the largest double)."""
    return truncated_normal_of(uniform(key, k), mean, std, max(low, -_BIG), min(high, _BIG))


_GAMMA_TRIES = 12


def _gamma_parts(key: np.ndarray, k: int, shape: np.ndarray | float) -> tuple[np.ndarray, np.ndarray, np.ndarray,
                                                                             np.ndarray]:
    """Marsaglia and Tsang's Gamma(a) (or Gamma(a + 1) where a < 1), each try from its own sub-draws;
    after _GAMMA_TRIES rejections (probability < 1e-15) the mean is taken. Returns that value, the mask of
    a < 1, the shapes and the uniform of the boost Gamma(a) = Gamma(a + 1) * U**(1/a)."""
    n = key.size
    a = np.broadcast_to(np.asarray(shape, dtype=np.float64), (n,))
    boost = a < 1.0
    d = np.where(boost, a + 1.0, a) - 1.0 / 3.0
    c = 1.0 / np.sqrt(9.0 * d)
    out = d.copy()
    done = np.zeros(n, dtype=bool)
    for t in range(_GAMMA_TRIES):
        x = norm_ppf(uniform(key, k + 3 * t))
        u = uniform(key, k + 3 * t + 1)
        v = 1.0 + c * x
        v = v * v * v
        ok = v > 0.0
        vs = np.where(ok, v, 1.0)
        accept = ok & (log(u) < 0.5 * x * x + d - d * vs + d * log(vs)) & ~done
        out = np.where(accept, d * vs, out)
        done |= accept
        if done.all():
            break
    return out, boost, a, uniform(key, k + 3 * _GAMMA_TRIES)


def gamma(key: np.ndarray, k: int, shape: np.ndarray | float) -> np.ndarray:
    """Gamma(shape, 1); for a small shape the value underflows (see :func:`log_gamma`)."""
    out, boost, a, u = _gamma_parts(key, k, shape)
    scale = np.where(boost, exp(log(u) / np.where(boost, a, 1.0)), 1.0)
    return out * scale


def log_gamma(key: np.ndarray, k: int, shape: np.ndarray | float) -> np.ndarray:
    """The logarithm of the draw :func:`gamma` makes from the same sub-draws, without underflow: a shape of
    1e-300 gives logarithms near -1e301, where the value itself is 0."""
    out, boost, a, u = _gamma_parts(key, k, shape)
    return log(out) + np.where(boost, log(u) / np.where(boost, a, 1.0), 0.0)


# A gamma draw below this (or a row sum that overflows) is redone in log space; above, the plain
# quotient is exact and keeps the bits it always had.
_TINY = 1e-300


def dirichlet(key: np.ndarray, k: int, alpha: np.ndarray, used: np.ndarray | None = None) -> np.ndarray:
    """Rows of a Dirichlet(alpha) draw, shape (n, columns): ``alpha`` holds one concentration per column, or
    one per row and column (n, columns). With ``used`` (n, columns; at least one per row) a row is a
    Dirichlet over its used columns and 0 elsewhere. Rows whose gamma draws underflow (a small alpha) or
    overflow are normalised in log space, so they stay exact (nearly one-hot for a tiny alpha)."""
    alpha = np.asarray(alpha, dtype=np.float64)
    cols = alpha.shape[-1]
    g = np.stack([gamma(key, k + j * 64, alpha[..., j]) for j in range(cols)], axis=1)
    if used is not None:
        g = np.where(used, g, 0.0)
    with np.errstate(over="ignore", invalid="ignore"):
        total = g.sum(axis=1)
        smallest = g.min(axis=1) if used is None else np.where(used, g, np.inf).min(axis=1)
        redo = (smallest < _TINY) | ~np.isfinite(total)
        rows = g / total[:, None]
    if redo.any():
        sub = key[redo]
        lg = np.stack([log_gamma(sub, k + j * 64, alpha[..., j][redo] if alpha.ndim > 1 else alpha[j])
                       for j in range(cols)], axis=1)
        if used is None:
            w = exp(lg - lg.max(axis=1, keepdims=True))
        else:
            lg = np.where(used[redo], lg, -np.inf)
            w = np.where(used[redo], exp(lg - lg.max(axis=1, keepdims=True)), 0.0)
        rows[redo] = w / w.sum(axis=1, keepdims=True)
    return rows


def beta_sym(key: np.ndarray, k: int, k2: int, shape: float) -> np.ndarray:
    """2 B - 1 for B ~ Beta(shape, shape) from the gammas at sub-draws k and k2: the quotient of the
    gammas where it is exact, their log difference where one underflows (never NaN)."""
    g1, g2 = gamma(key, k, shape), gamma(key, k2, shape)
    with np.errstate(invalid="ignore", over="ignore"):
        out = 2.0 * (g1 / (g1 + g2)) - 1.0
    redo = (np.minimum(g1, g2) < _TINY) | ~np.isfinite(out)
    if redo.any():
        sub = key[redo]
        d = log_gamma(sub, k2, shape) - log_gamma(sub, k, shape)  # 2B - 1 = (1 - e**d) / (1 + e**d)
        e = exp(-np.abs(d))
        out[redo] = np.sign(-d) * (1.0 - e) / (1.0 + e)
    return out


def pacf_to_ar(r: np.ndarray) -> np.ndarray:
    """AR coefficients (x_t = sum phi_j x_{t-j} + e_t) of partial autocorrelations r, shape (n, p):
    stationary whenever every |r| < 1 (Durbin-Levinson)."""
    n, p = r.shape
    phi = np.zeros((n, p))
    for k in range(p):
        prev = phi[:, :k].copy()
        phi[:, :k] = prev - r[:, k:k + 1] * prev[:, ::-1]
        phi[:, k] = r[:, k]
    return phi
