#include "distributions/special.hpp"

#include <cmath>
#include <limits>

#include "common/numeric.hpp"

namespace velmora {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTiny = 1e-14;

constexpr double kLanczos[9] = {
    0.99999999999980993,  676.5203681218851,     -1259.1392167224028,
    771.32342877765313,   -176.61502916214059,   12.507343278686905,
    -0.13857109526572012, 9.9843695780195716e-6, 1.5056327351493116e-7,
};

constexpr double kAcklamA[6] = {-3.969683028665376e+01, 2.209460984245205e+02,
                                -2.759285104469687e+02, 1.383577518672690e+02,
                                -3.066479806614716e+01, 2.506628277459239e+00};
constexpr double kAcklamB[5] = {-5.447609879822406e+01, 1.615858368580409e+02,
                                -1.556989798598866e+02, 6.680131188771972e+01,
                                -1.328068155288572e+01};
constexpr double kAcklamC[6] = {-7.784894002430293e-03, -3.223964580411365e-01,
                                -2.400758277161838e+00, -2.549732539343734e+00,
                                4.374664141464968e+00,  2.938163982698783e+00};
constexpr double kAcklamD[4] = {7.784695709041462e-03, 3.224671290700398e-01,
                                2.445134137142996e+00, 3.754408661907416e+00};
constexpr double kAcklamLow = 0.02425;
constexpr double kAcklamHigh = 1.0 - kAcklamLow;

// C(q) / D(q) of Acklam's tail formula.
double acklam_tail(double q) {
  const double num =
      ((((kAcklamC[0] * q + kAcklamC[1]) * q + kAcklamC[2]) * q + kAcklamC[3]) * q + kAcklamC[4]) * q +
      kAcklamC[5];
  const double den =
      (((kAcklamD[0] * q + kAcklamD[1]) * q + kAcklamD[2]) * q + kAcklamD[3]) * q + 1.0;
  return num / den;
}

// A denominator near zero is replaced rather than divided by (Lentz).
double lentz_guard(double v) { return std::fabs(v) < kTiny ? kTiny : v; }

double incomplete_beta_cf(double x, double a, double b, bool may_swap) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  // The fraction converges fast only below the mean; use the symmetry
  // above it. Rounding can put both x and 1 - x above their split points, so
  // swap at most once instead of recursing without end.
  if (may_swap && x > (a + 1.0) / (a + b + 2.0)) {
    return 1.0 - incomplete_beta_cf(1.0 - x, b, a, false);
  }
  const double front =
      std::exp(a * std::log(x) + b * std::log(1.0 - x) - (ln_gamma(a) + ln_gamma(b) - ln_gamma(a + b)));
  double c = 1.0;
  double d = 1.0 / lentz_guard(1.0 - (a + b) * x / (a + 1.0));
  double h = d;
  for (int i = 1; i <= 100; ++i) {
    const double m = static_cast<double>(i);
    const double m2 = 2.0 * m;
    const double even = m * (b - m) * x / ((a + m2 - 1.0) * (a + m2));
    d = 1.0 / lentz_guard(1.0 + even * d);
    c = lentz_guard(1.0 + even / c);
    h = h * (d * c);
    const double odd = -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1.0));
    d = 1.0 / lentz_guard(1.0 + odd * d);
    c = lentz_guard(1.0 + odd / c);
    const double factor = d * c;
    h = h * factor;
    if (std::fabs(factor - 1.0) < kTiny) break;
  }
  return front * h / a;
}

// Regularized lower incomplete gamma P(a, y).
double lower_gamma_p(double a, double y, double ln_gamma_a) {
  if (y <= 0.0) return 0.0;
  if (y < a + 1.0) {
    double term = 1.0 / a;
    double sum = term;
    for (int n = 1; n < 200; ++n) {
      term = term * y / (a + static_cast<double>(n));
      sum += term;
      if (std::fabs(term) < 1e-14 * std::fabs(sum)) break;
    }
    return sum * std::exp(a * std::log(y) - y - ln_gamma_a);
  }
  double b = y + 1.0 - a;
  double c = 1.0 / kTiny;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i <= 200; ++i) {
    const double id = static_cast<double>(i);
    const double an = -id * (id - a);
    b += 2.0;
    d = lentz_guard(an * d + b);
    c = lentz_guard(b + an / c);
    d = 1.0 / d;
    h = h * d * c;
    if (std::fabs(d * c - 1.0) < kTiny) break;
  }
  return 1.0 - std::exp(a * std::log(y) - y - ln_gamma_a) * h;
}

}  // namespace

double ln_gamma(double x) {
  if (x < 0.5) return std::log(kPi / std::sin(kPi * x)) - ln_gamma(1.0 - x);
  const double y = x - 1.0;
  double series = 0.0;
  for (int i = 1; i <= 8; ++i) series += kLanczos[i] / (y + static_cast<double>(i));
  const double s = kLanczos[0] + series;
  const double t = y + 7.5;
  return std::log(s) + (y + 0.5) * std::log(t) + 0.9189385332046727 - t;
}

double incomplete_beta(double x, double a, double b) { return incomplete_beta_cf(x, a, b, true); }

double norm_ppf_acklam(double p) {
  if (!(p > 0.0 && p < 1.0)) return kNaN;
  if (p < kAcklamLow) return acklam_tail(std::sqrt(-2.0 * std::log(p)));
  if (p > kAcklamHigh) return -acklam_tail(std::sqrt(-2.0 * std::log(1.0 - p)));
  const double q = p - 0.5;
  const double r = q * q;
  const double num =
      (((((kAcklamA[0] * r + kAcklamA[1]) * r + kAcklamA[2]) * r + kAcklamA[3]) * r + kAcklamA[4]) * r +
       kAcklamA[5]);
  const double den =
      ((((kAcklamB[0] * r + kAcklamB[1]) * r + kAcklamB[2]) * r + kAcklamB[3]) * r + kAcklamB[4]) * r + 1.0;
  return q * num / den;
}

double gamma_ppf_newton(double p, double shape, double scale) {
  const double z = norm_ppf_acklam(p);
  const double g = 1.0 / (9.0 * shape);
  const double base = 1.0 - g + std::sqrt(g) * z;
  double x = shape * ((base * base) * base) * scale;
  if (x <= 0.0) x = 1e-12;
  const double lg = ln_gamma(shape);
  const double log_scale = std::log(scale);
  // Points known to lie below / above the quantile. Plain Newton from a far
  // start (a non-positive Wilson-Hilferty guess for a tiny p) can jump past
  // the quantile into a region where the density underflows and would stop
  // there; with both sides known it falls back to a bisection step instead.
  double below = 0.0;
  double above = std::numeric_limits<double>::infinity();
  for (int step = 0; step < 50; ++step) {
    const double cdf = lower_gamma_p(shape, x / scale, lg);
    if (cdf < p) below = fmax_nan(below, x);
    if (cdf > p) above = fmin_nan(above, x);
    const bool bracketed = below > 0.0 && above < std::numeric_limits<double>::infinity();
    const double f = std::exp((shape - 1.0) * std::log(x) - x / scale - shape * log_scale - lg);
    if (f < 1e-300) {
      if (!bracketed) return x;
      x = std::sqrt(below * above);
      continue;
    }
    const double delta = (cdf - p) / f;
    const double next = x - delta;
    x = next > 0.0 ? next : 1e-12;
    if (bracketed && !(x > below && x < above)) {
      x = std::sqrt(below * above);
      continue;
    }
    if (std::fabs(delta) < 1e-12 * x) break;
  }
  return x;
}

double norm_cdf_approx(double x) {
  constexpr double kP = 0.3275911;
  constexpr double kA1 = 0.254829592;
  constexpr double kA2 = -0.284496736;
  constexpr double kA3 = 1.421413741;
  constexpr double kA4 = -1.453152027;
  constexpr double kA5 = 1.061405429;
  const double y = x / 1.4142135623730951;
  const double ay = std::fabs(y);
  const double k = 1.0 / (1.0 + kP * ay);
  double erf = 1.0 - k * (kA1 + k * (kA2 + k * (kA3 + k * (kA4 + k * kA5)))) * std::exp(-(ay * ay));
  if (!(y >= 0.0)) erf = -erf;
  return 0.5 * (1.0 + erf);
}

double t_cdf_approx(double t, double nu) {
  const double p = incomplete_beta(nu / (nu + t * t), nu / 2.0, 0.5);
  return t < 0.0 ? p / 2.0 : 1.0 - p / 2.0;
}

}  // namespace velmora
