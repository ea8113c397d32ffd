"""Element-wise distribution functions of velmora._lib.distributions."""

import math

import numpy as np
import pytest

from velmora._lib import distributions as d

# Acklam's published coefficients, to tell the central formula from the tail.
_A = [-3.969683028665376e01, 2.209460984245205e02, -2.759285104469687e02,
      1.383577518672690e02, -3.066479806614716e01, 2.506628277459239e00]
_B = [-5.447609879822406e01, 1.615858368580409e02, -1.556989798598866e02,
      6.680131188771972e01, -1.328068155288572e01]
_C = [-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e00,
      -2.549732539343734e00, 4.374664141464968e00, 2.938163982698783e00]
_D = [7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e00,
      3.754408661907416e00]


def _central(p):
    q = p - 0.5
    r = q * q
    num = (((((_A[0] * r + _A[1]) * r + _A[2]) * r + _A[3]) * r + _A[4]) * r + _A[5])
    den = ((((_B[0] * r + _B[1]) * r + _B[2]) * r + _B[3]) * r + _B[4]) * r + 1.0
    return q * num / den


def _lower_tail(p):
    q = math.sqrt(-2.0 * math.log(p))
    num = ((((_C[0] * q + _C[1]) * q + _C[2]) * q + _C[3]) * q + _C[4]) * q + _C[5]
    den = (((_D[0] * q + _D[1]) * q + _D[2]) * q + _D[3]) * q + 1.0
    return num / den


CALLS = {
    "norm_cdf": lambda x: d.norm_cdf(x),
    "norm_ppf": lambda x: d.norm_ppf(x),
    "t_cdf": lambda x: d.t_cdf(x, 4.0),
    "gamma_ppf": lambda x: d.gamma_ppf(x, 2.0, 1.5),
    "expon_ppf": lambda x: d.expon_ppf(x, 2.0),
    "lognorm_ppf": lambda x: d.lognorm_ppf(x, 0.5, 2.0),
    "uniform_ppf": lambda x: d.uniform_ppf(x, 1.0, 2.0),
}


@pytest.mark.parametrize("name", CALLS)
def test_empty_in_empty_out(name):
    out = CALLS[name](np.empty(0))
    assert out.dtype == np.float64 and out.shape == (0,)


@pytest.mark.parametrize("name", CALLS)
def test_array_argument_rules(name):
    x = np.linspace(0.1, 0.9, 8)
    with pytest.raises(TypeError, match="not contiguous or is misaligned") as exc:
        CALLS[name](x[::2])
    assert exc.value.__notes__[-1] in ("while processing 'x'", "while processing 'p'",
                                       "while processing 'u'")
    with pytest.raises(TypeError, match="is not an instance of 'ndarray'"):
        CALLS[name](list(x))
    ro = x.copy()
    ro.flags.writeable = False
    out = CALLS[name](ro)
    assert out.shape == x.shape and out.flags.writeable
    np.testing.assert_array_equal(out, CALLS[name](x))


@pytest.mark.parametrize("name", CALLS)
def test_nan_in_nan_out(name):
    out = CALLS[name](np.array([np.nan, 0.25, np.nan]))
    assert np.isnan(out[[0, 2]]).all() and np.isfinite(out[1])


def test_signatures_in_registration_order():
    names = [k for k in vars(d) if not k.startswith("__")]
    assert names == list(CALLS)
    assert d.gamma_ppf.__text_signature__ == "(u, a, scale)"
    assert d.uniform_ppf.__text_signature__ == "(u, loc, scale)"
    assert d.t_cdf.__doc__ is None


def test_norm_cdf_edges():
    out = d.norm_cdf(np.array([0.0, 40.0, -40.0, np.nan]))
    assert out[0] == pytest.approx(0.5000000005, abs=1e-15) and out[0] != 0.5
    assert out[1] == 1.0 and out[2] == 0.0
    assert math.isnan(out[3])


def test_norm_ppf_edges():
    out = d.norm_ppf(np.array([0.5, 0.0, 1.0, -0.1, 1.1, np.nan]))
    assert out[0] == 0.0
    assert np.isnan(out[1:]).all()
    # The break point itself belongs to the central region.
    lo = d.norm_ppf(np.array([0.02425, 0.0242499]))
    assert lo[0] == _central(0.02425) and lo[0] != _lower_tail(0.02425)
    assert lo[1] == _lower_tail(0.0242499)
    # Upper tail mirrors the lower one.
    assert d.norm_ppf(np.array([1 - 0.001]))[0] == pytest.approx(-_lower_tail(0.001), rel=1e-12)


def test_t_cdf_center_and_symmetry():
    x = np.array([0.0, 0.3, 1.7, 4.0, 25.0])
    for df in (1.0, 2.5, 9.0, 200.0):
        pos, neg = d.t_cdf(x, df), d.t_cdf(-x, df)
        assert pos[0] == 0.5
        np.testing.assert_allclose(neg, 1.0 - pos, rtol=0, atol=1e-15)


# t_cdf takes ln B(df/2, 1/2) once per call; the values keep their bits.
_T_X = np.array([-3.7, -0.2, 0.0, 0.9, 12.0])
_T_BITS = {
    0.7: ["0x1.f7e7c00450ac9p-4", "0x1.c49b0979b53e6p-2", "0x1.0000000000000p-1",
          "0x1.6ba2ddc41fc56p-1", "0x1.e414ba61ccdbap-1"],
    3.0: ["0x1.18ce221e330a0p-6", "0x1.b562ebac1ca18p-2", "0x1.0000000000000p-1",
          "0x1.90c7d1300d147p-1", "0x1.ffae6819da447p-1"],
    41.0: ["0x1.4c83d89247a75p-12", "0x1.af58229d57f64p-2", "0x1.0000000000000p-1",
           "0x1.a06a69fbf04f7p-1", "0x1.fffffffffffe8p-1"],
}


@pytest.mark.parametrize("df", _T_BITS)
def test_t_cdf_bits(df):
    assert [float(v).hex() for v in d.t_cdf(_T_X, df)] == _T_BITS[df]


def test_closed_form_edges():
    assert d.expon_ppf(np.array([1.0]), 3.0)[0] == math.inf
    np.testing.assert_array_equal(d.uniform_ppf(np.array([-0.5, 1.5]), 0.0, 2.0), [-1.0, 3.0])
    assert d.gamma_ppf(np.array([0.5]), 1.0, 2.0)[0] == pytest.approx(2 * math.log(2), rel=1e-10)


def test_out_of_domain_gives_nan_not_errors():
    assert np.isnan(d.t_cdf(np.array([np.nan]), 3.0)).all()
    assert np.isnan(d.lognorm_ppf(np.array([0.0, 1.0]), 1.0, 1.0)).all()


# ---------------------------------------------------------------- SciPy


@pytest.fixture(scope="module")
def stats():
    return pytest.importorskip("scipy.stats")


_U = np.concatenate([[1e-12, 1e-6, 0.001, 0.02, 0.02425], np.linspace(0.03, 0.97, 95),
                     [0.97575, 0.98, 0.999, 1 - 1e-6, 1 - 1e-12]])


@pytest.mark.parametrize(
    "ours, theirs, rtol",
    [
        # Acklam: relative error below 1.15e-9.
        (lambda u: d.norm_ppf(u), lambda s, u: s.norm.ppf(u), 1.2e-9),
        (lambda u: d.lognorm_ppf(u, 0.7, 3.0), lambda s, u: s.lognorm.ppf(u, 0.7, scale=3.0), 1e-8),
        # ln(1 - u) rather than log1p: absolute error of a few ulps near 0.
        (lambda u: d.expon_ppf(u, 2.5), lambda s, u: s.expon.ppf(u, scale=2.5), 1e-14),
        (lambda u: d.uniform_ppf(u, -1.0, 4.0), lambda s, u: s.uniform.ppf(u, -1.0, 4.0), 1e-15),
    ],
    ids=["norm_ppf", "lognorm_ppf", "expon_ppf", "uniform_ppf"],
)
def test_quantiles_against_scipy(stats, ours, theirs, rtol):
    np.testing.assert_allclose(ours(_U), theirs(stats, _U), rtol=rtol, atol=1e-15)


def test_norm_cdf_against_scipy(stats):
    x = np.linspace(-8, 8, 1601)
    np.testing.assert_allclose(d.norm_cdf(x), stats.norm.cdf(x), atol=7.5e-8, rtol=0)


@pytest.mark.parametrize("df", [1.0, 2.5, 5.0, 30.0, 300.0])
def test_t_cdf_against_scipy(stats, df):
    x = np.concatenate([np.linspace(-20, 20, 401), [-1e3, 1e3]])
    np.testing.assert_allclose(d.t_cdf(x, df), stats.t.cdf(x, df), atol=1e-12, rtol=0)


@pytest.mark.parametrize("shape, scale", [(0.3, 1.0), (1.0, 2.0), (2.5, 0.5), (10.0, 3.0), (150.0, 1.0)])
def test_gamma_ppf_against_scipy(stats, shape, scale):
    np.testing.assert_allclose(d.gamma_ppf(_U, shape, scale), stats.gamma.ppf(_U, shape, scale=scale),
                               rtol=1e-10, atol=0)


# Far tails and extreme shapes: the capped series and fraction, the 1e-12
# floor of the iterates and P = 1 - Q all fail somewhere on this grid.
_GAMMA_SHAPES = [1e-3, 0.01, 0.1, 0.3, 1.0, 2.5, 10.0, 150.0, 1000.0, 2000.0, 5000.0, 1e4, 1e5, 1e6]
_GAMMA_U = np.array([1e-300, 1e-100, 1e-30, 1e-12, 1e-6, 0.05, 0.3, 0.5, 0.9, 1 - 1e-6, 1 - 1e-12,
                     1 - 2.0**-53])
# Where SciPy itself is off (its P residual there is 7e-6): the root of
# P(1e6, x / 2) = 1e-6 to 50 digits.
_GAMMA_EXACT = {(1e6, 1e-6): float.fromhex("0x1.e5f6b8b40a288p+20")}


@pytest.mark.parametrize("shape", _GAMMA_SHAPES)
def test_gamma_ppf_tails_and_shapes_against_scipy(stats, shape):
    ours = d.gamma_ppf(_GAMMA_U, shape, 2.0)
    ref = stats.gamma.ppf(_GAMMA_U, shape, scale=2.0)
    for i, u in enumerate(_GAMMA_U):
        ref[i] = _GAMMA_EXACT.get((shape, u), ref[i])
    # Only where the reference is a normal double.
    normal = np.isfinite(ref) & (ref >= np.finfo(np.float64).tiny)
    assert normal.sum() >= 4
    np.testing.assert_allclose(ours[normal], ref[normal], rtol=1e-10, atol=0)


@pytest.mark.parametrize(
    "u, shape, expected",
    [
        (0.3, 0.01, 2.9e-53),  # the start used to stay on the 1e-12 floor
        (0.05, 0.1, 5.9e-14),
        (0.5, 1e4, 9999.67),  # the 200-term cap biased P
    ],
)
def test_gamma_ppf_reported_cases(u, shape, expected):
    assert d.gamma_ppf(np.array([u]), shape, 1.0)[0] == pytest.approx(expected, rel=1e-3)


def test_gamma_ppf_upper_tail_uses_q(stats):
    u = np.array([1 - 1e-16, 1 - 1e-14, 1 - 1e-9])
    np.testing.assert_allclose(d.gamma_ppf(u, 2.0, 1.0), stats.gamma.isf(1 - u, 2.0), rtol=1e-12)


# The Newton iteration's own results, kept bit for bit where it converges:
# u = 1e-5, 0.01, 0.2, 0.5, 0.8, 0.99, 0.9999 at scale 1.5.
_NEWTON_U = np.array([1e-5, 0.01, 0.2, 0.5, 0.8, 0.99, 0.9999])
_NEWTON_BITS = {
    0.5: ["0x1.0310fa9b12e88p-33", "0x1.ee27da30ffb14p-14", "0x1.8a59e3d4bf8d9p-5",
          "0x1.5d6423e92c60ap-2", "0x1.3b55fcbca446fp+0", "0x1.3e799c03d2eccp+2",
          "0x1.6b47eabac50f7p+3"],
    1.0: ["0x1.f751a9c2d9005p-17", "0x1.edfe7dda7bf0fp-7", "0x1.56bf9d5b3f399p-2",
          "0x1.0a2b23f3bab73p+0", "0x1.3503179f229ebp+1", "0x1.ba18a998fff9cp+2",
          "0x1.ba18a998ffed1p+3"],
    2.5: ["0x1.8f2b158021e9fp-6", "0x1.a9b36faf59d7ap-2", "0x1.c1c43f07025e8p+0",
          "0x1.a1bd7c53f9b6fp+1", "0x1.5de2a002e6998p+2", "0x1.6a120edc7db37p+3",
          "0x1.34f01fafedf42p+4"],
    10.0: ["0x1.3f8d865a6e8b7p+1", "0x1.8c7fc6536a8c3p+2", "0x1.5de1ee388100fp+3",
           "0x1.d0192a499a9e8p+3", "0x1.2c7337a29be68p+4", "0x1.c2cb7927dcf1fp+4",
           "0x1.3a50daddd55b6p+5"],
    150.0: ["0x1.36224a257d239p+7", "0x1.70f56e98b5766p+7", "0x1.a2d24b4e180d2p+7",
            "0x1.c10019f42d5e1p+7", "0x1.e0987d5cff1a2p+7", "0x1.0dee08a5f7b4ep+8",
            "0x1.2bd123bde17c6p+8"],
}


@pytest.mark.parametrize("shape", _NEWTON_BITS)
def test_gamma_ppf_keeps_the_newton_bits_in_the_ordinary_range(shape):
    got = [float(v).hex() for v in d.gamma_ppf(_NEWTON_U, shape, 1.5)]
    assert got == _NEWTON_BITS[shape]


# Large shapes, where the Newton iteration's capped series and fraction do
# not converge: Temme's uniform expansion. SciPy's inverse (the upper tail
# through gammainccinv, as 1 - u is exact there) is the reference except where
# its own P residual is off; there the roots of P(a, x) = u to 50 digits
# (mpmath) decide, at scale 1.
_LARGE_SHAPES = [1e3, 1e4, 1e5, 1e6, 1e7]
_LARGE_U = np.array([1e-300, 1e-100, 1e-30, 1e-10, 1e-6, 0.01, 0.2, 0.5, 0.8, 0.99, 1 - 1e-6, 1 - 1e-12,
                     1 - 2.0**-53])
_LARGE_EXACT = {
    (1e6, 1e-10): "0x1.e52e79e11e27ep+19",
    (1e6, 1e-6): "0x1.e5f6b8b40a288p+19",
    (1e7, 1e-100): "0x1.2f209bbd4357bp+23",
    (1e7, 1e-30): "0x1.30121e10da73dp+23",
    (1e7, 1e-10): "0x1.308ff1a7a8858p+23",
    (1e7, 1e-6): "0x1.30b79f19b32bcp+23",
}


@pytest.mark.parametrize("scale", [1.0, 2.5])
@pytest.mark.parametrize("shape", _LARGE_SHAPES)
def test_gamma_ppf_large_shapes_against_scipy(shape, scale):
    special = pytest.importorskip("scipy.special")
    ref = np.where(_LARGE_U > 0.5, special.gammainccinv(shape, 1 - _LARGE_U), special.gammaincinv(shape, _LARGE_U))
    for i, u in enumerate(_LARGE_U):
        if (shape, u) in _LARGE_EXACT:
            ref[i] = float.fromhex(_LARGE_EXACT[shape, u])
    np.testing.assert_allclose(d.gamma_ppf(_LARGE_U, shape, scale), ref * scale, rtol=1e-10, atol=0)


# Correctly rounded roots (checked with mpmath to 50 digits), from both
# sides of the median and both far tails.
@pytest.mark.parametrize(
    "shape, u, expected",
    [
        (1e3, 0.5, "0x1.f3d555fb18405p+9"),
        (1e4, 1e-6, "0x1.29deae51ebd46p+13"),
        (1e5, 0.01, "0x1.83c1d0ae8d776p+16"),
        (1e6, 1e-10, "0x1.e52e79e11e27ep+19"),
        (1e7, 1e-300, "0x1.2d9d4f065703cp+23"),
        (1e7, 0.5, "0x1.312cff5555556p+23"),
        (1e7, 1 - 1e-12, "0x1.31daea545c345p+23"),
    ],
)
def test_gamma_ppf_large_shapes_pinned(shape, u, expected):
    assert float(d.gamma_ppf(np.array([u]), shape, 1.0)[0]).hex() == expected


def test_gamma_ppf_large_shape_extremes():
    # The smallest u and shapes past the table: finite, ordered, near the mean.
    u = np.array([5e-324, 1e-310, 0.5, 1 - 2.0**-53])
    for shape in [1e3, 3e8, 1e12]:
        x = d.gamma_ppf(u, shape, 1.0)
        assert np.isfinite(x).all() and (np.diff(x) > 0).all()
        assert abs(x[2] / shape - 1) < 1e-3


def test_gamma_ppf_domain_rules():
    u = np.array([np.nan, 0.0, -0.0, 1.0, -1e-300, 1.0 + 2.0**-52, -np.inf, np.inf, 0.5])
    out = d.gamma_ppf(u, 2.0, 3.0)
    assert np.isnan(out[[0, 4, 5, 6, 7]]).all()
    assert out[1] == 0.0 and out[2] == 0.0 and out[3] == math.inf
    assert np.isfinite(out[8])
    # A shape or scale that is not a positive finite number gives NaN throughout.
    for shape, scale in [(0.0, 1.0), (-2.0, 1.0), (np.nan, 1.0), (np.inf, 1.0), (2.0, 0.0),
                         (2.0, -1.0), (2.0, np.nan), (2.0, np.inf)]:
        assert np.isnan(d.gamma_ppf(np.array([0.0, 0.5, 1.0]), shape, scale)).all()


def test_gamma_ppf_tiny_quantile_does_not_run_away(stats):
    # The Wilson-Hilferty start is negative here; the first Newton step jumps
    # far past the quantile, where the density underflows.
    u = np.array([1e-12, 1e-15])
    np.testing.assert_allclose(d.gamma_ppf(u, 2.5, 1.0), stats.gamma.ppf(u, 2.5), rtol=1e-9)


# ------------------------------------------------------------ parallel


@pytest.mark.parametrize("name", CALLS)
@pytest.mark.parametrize("n", [1023, 1024, 1025, 4095, 4096, 4097, 32767, 32768, 32769, 5 * 16384 + 3])
def test_long_inputs_match_short_calls_bit_for_bit(name, n):
    # From two chunks on (1024 values for gamma_ppf, 4096 for t_cdf, 32768
    # for the others) the work is split over the worker pool; every value
    # must come out as it does in a short (single-threaded) call.
    rng = np.random.default_rng(n)
    x = rng.uniform(0.0, 1.0, n)
    x[::97] = rng.normal(0.0, 5.0, x[::97].size)
    x[::1013] = np.nan
    x[5::4099] = 10.0 ** -rng.uniform(1, 300, x[5::4099].size)  # slow tails of gamma_ppf
    whole = CALLS[name](x)
    pieces = np.concatenate([CALLS[name](x[i:i + 501]) for i in range(0, n, 501)])
    assert whole.tobytes() == pieces.tobytes()
