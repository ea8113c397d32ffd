#include "distributions/special.hpp"

#include <cmath>
#include <limits>

#if defined(__x86_64__)
#include <immintrin.h>
#define VELMORA_GAMMA_AVX2 1
#endif

#include "common/numeric.hpp"

namespace velmora {

namespace {

#include "distributions/gamma_temme_table.inc"

static_assert(kTemmeTerms == GammaQuantile::kUniformTerms);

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

double ln_beta_of(double a, double b) { return ln_gamma(a) + ln_gamma(b) - ln_gamma(a + b); }

// ln_beta = ln Gamma(a) + ln Gamma(b) - ln Gamma(a + b), the same value for
// (a, b) and (b, a), so callers may compute it once.
double incomplete_beta_cf(double x, double a, double b, double ln_beta, bool may_swap) {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  // The fraction converges fast only below the mean; use the symmetry
  // above it. Rounding can put both x and 1 - x above their split points, so
  // swap at most once instead of recursing without end.
  if (may_swap && x > (a + 1.0) / (a + b + 2.0)) {
    return 1.0 - incomplete_beta_cf(1.0 - x, b, a, ln_beta, false);
  }
  const double front = std::exp(a * std::log(x) + b * std::log(1.0 - x) - ln_beta);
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

constexpr double kEps = std::numeric_limits<double>::epsilon();

// P(a, y) by the capped series / continued fraction of the Newton iteration,
// with what the acceptance test needs: whether the series or fraction met
// its own stopping test, and a bound on the relative error of the quantile
// this P leads to (the absolute error of P over the prefix y^a e^-y / G(a)).
struct CappedP {
  double p;
  double quantile_error;
  bool converged;
};

#if VELMORA_GAMMA_AVX2
// The series and fraction loops of lower_gamma_p<4 V> in AVX2 vectors:
// the same IEEE operations in the same order per lane; a lane that met its
// stopping test keeps its values (blend) while the others go on.
__attribute__((target("avx2"))) __m256d lane_mask(const bool* run) {
  return _mm256_castsi256_pd(_mm256_set_epi64x(run[3] ? -1 : 0, run[2] ? -1 : 0, run[1] ? -1 : 0, run[0] ? -1 : 0));
}

__attribute__((target("avx2"))) __m256d abs4(__m256d v) {
  return _mm256_and_pd(v, _mm256_castsi256_pd(_mm256_set1_epi64x(0x7fffffffffffffff)));
}

// Retires the live lanes that met their stopping test at step n; returns the
// live-lane bits left.
__attribute__((target("avx2"))) int retire(__m256d done, int n, __m256d& live, bool* converged, int* stop) {
  const int bits = _mm256_movemask_pd(done);
  if (bits != 0) {
    for (int j = 0; j < 4; ++j) {
      if (bits >> j & 1) {
        converged[j] = true;
        stop[j] = n;
      }
    }
    live = _mm256_andnot_pd(done, live);
  }
  return _mm256_movemask_pd(live);
}

__attribute__((target("avx2"))) __m256d lentz_guard4(__m256d v) {
  const __m256d tiny = _mm256_set1_pd(kTiny);
  return _mm256_blendv_pd(v, tiny, _mm256_cmp_pd(abs4(v), tiny, _CMP_LT_OQ));
}

// V vectors of four lanes each: one division chain per vector is bound by
// the division's latency, so several run side by side. A stopped lane keeps
// computing off to the side; only its values at its stop are kept, so no
// blend lengthens the chains.
template <int V>
__attribute__((target("avx2"))) void series_avx2(double a, const double* y, const bool* run, double* term,
                                                 double* sum, bool* converged, int* stop) {
  const __m256d tol = _mm256_set1_pd(1e-14);
  __m256d vy[V], t[V], s[V], keep_t[V], keep_s[V], live[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    vy[v] = _mm256_loadu_pd(y + 4 * v);
    t[v] = keep_t[v] = _mm256_loadu_pd(term + 4 * v);
    s[v] = keep_s[v] = _mm256_loadu_pd(sum + 4 * v);
    live[v] = lane_mask(run + 4 * v);
  }
  for (int n = 1; n < 200; ++n) {
    const __m256d den = _mm256_set1_pd(a + static_cast<double>(n));
    int any = 0;
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      t[v] = _mm256_div_pd(_mm256_mul_pd(t[v], vy[v]), den);
      s[v] = _mm256_add_pd(s[v], t[v]);
      const __m256d done =
          _mm256_and_pd(live[v], _mm256_cmp_pd(abs4(t[v]), _mm256_mul_pd(tol, abs4(s[v])), _CMP_LT_OQ));
      keep_t[v] = _mm256_blendv_pd(keep_t[v], t[v], done);
      keep_s[v] = _mm256_blendv_pd(keep_s[v], s[v], done);
      any |= retire(done, n, live[v], converged + 4 * v, stop + 4 * v);
    }
    if (any == 0) break;
  }
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    _mm256_storeu_pd(term + 4 * v, _mm256_blendv_pd(keep_t[v], t[v], live[v]));
    _mm256_storeu_pd(sum + 4 * v, _mm256_blendv_pd(keep_s[v], s[v], live[v]));
  }
}

// Only h is read after the fraction loop.
template <int V>
__attribute__((target("avx2"))) void fraction_avx2(double a, const bool* run, const double* b_in,
                                                   const double* c_in, const double* d_in, double* h_io,
                                                   bool* converged, int* stop) {
  const __m256d one = _mm256_set1_pd(1.0), two = _mm256_set1_pd(2.0), tiny = _mm256_set1_pd(kTiny);
  __m256d b[V], c[V], d[V], h[V], keep_h[V], live[V];
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) {
    b[v] = _mm256_loadu_pd(b_in + 4 * v);
    c[v] = _mm256_loadu_pd(c_in + 4 * v);
    d[v] = _mm256_loadu_pd(d_in + 4 * v);
    h[v] = keep_h[v] = _mm256_loadu_pd(h_io + 4 * v);
    live[v] = lane_mask(run + 4 * v);
  }
  for (int i = 1; i <= 200; ++i) {
    const double id = static_cast<double>(i);
    const __m256d an = _mm256_set1_pd(-id * (id - a));
    int any = 0;
#pragma GCC unroll 4
    for (int v = 0; v < V; ++v) {
      b[v] = _mm256_add_pd(b[v], two);
      d[v] = lentz_guard4(_mm256_add_pd(_mm256_mul_pd(an, d[v]), b[v]));
      c[v] = lentz_guard4(_mm256_add_pd(b[v], _mm256_div_pd(an, c[v])));
      d[v] = _mm256_div_pd(one, d[v]);
      h[v] = _mm256_mul_pd(_mm256_mul_pd(h[v], d[v]), c[v]);
      const __m256d done = _mm256_and_pd(
          live[v], _mm256_cmp_pd(abs4(_mm256_sub_pd(_mm256_mul_pd(d[v], c[v]), one)), tiny, _CMP_LT_OQ));
      keep_h[v] = _mm256_blendv_pd(keep_h[v], h[v], done);
      any |= retire(done, i, live[v], converged + 4 * v, stop + 4 * v);
    }
    if (any == 0) break;
  }
#pragma GCC unroll 4
  for (int v = 0; v < V; ++v) _mm256_storeu_pd(h_io + 4 * v, _mm256_blendv_pd(keep_h[v], h[v], live[v]));
}
#endif

// lower_gamma_p for K values of y at once (those with active[j]); the lanes
// are independent, so the CPU overlaps their division chains, and each
// lane computes exactly what a lone evaluation would.
template <int K>
void lower_gamma_p(double a, const double* y, double ln_gamma_a, const bool* active, CappedP* out,
                   GammaKernel kernel) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  double a_ln_y[K] = {}, exponent_error[K] = {}, term[K] = {}, sum[K] = {};
  double b[K] = {}, c[K] = {}, d[K] = {}, h[K] = {};
  int stop[K] = {};
  bool series[K], fraction[K], live[K], converged[K];
  bool any_series = false, any_fraction = false;
  for (int j = 0; j < K; ++j) {
    series[j] = fraction[j] = live[j] = converged[j] = false;
    if (!active[j]) continue;
    if (y[j] <= 0.0) {
      out[j] = {0.0, kInf, false};
      continue;
    }
    a_ln_y[j] = a * std::log(y[j]);
    // Rounding in the exponent and in ln Gamma, as an absolute error.
    exponent_error[j] = 2.0 * kEps * (std::fabs(a_ln_y[j]) + y[j] + std::fabs(ln_gamma_a)) + 1e-15;
    live[j] = true;
    if (y[j] < a + 1.0) {
      series[j] = any_series = true;
      term[j] = 1.0 / a;
      sum[j] = term[j];
      stop[j] = 200;
    } else {
      fraction[j] = any_fraction = true;
      b[j] = y[j] + 1.0 - a;
      c[j] = 1.0 / kTiny;
      d[j] = 1.0 / b[j];
      h[j] = d[j];
      stop[j] = 201;
    }
  }
#if VELMORA_GAMMA_AVX2
  if constexpr (K % 4 == 0) {
    if (kernel == GammaKernel::Avx2 && best_gamma_kernel() == GammaKernel::Avx2) {
      if (any_series) series_avx2<K / 4>(a, y, series, term, sum, converged, stop);
      if (any_fraction) fraction_avx2<K / 4>(a, fraction, b, c, d, h, converged, stop);
      any_series = any_fraction = false;
    }
  }
#else
  (void)kernel;
#endif
  if (any_series) {
    bool any = true;
    for (int n = 1; n < 200 && any; ++n) {
      any = false;
      for (int j = 0; j < K; ++j) {
        if (!(series[j] && live[j])) continue;
        term[j] = term[j] * y[j] / (a + static_cast<double>(n));
        sum[j] += term[j];
        if (std::fabs(term[j]) < 1e-14 * std::fabs(sum[j])) {
          converged[j] = true;
          live[j] = false;
          stop[j] = n;
        } else {
          any = true;
        }
      }
    }
  }
  if (any_fraction) {
    bool any = true;
    for (int i = 1; i <= 200 && any; ++i) {
      any = false;
      const double id = static_cast<double>(i);
      const double an = -id * (id - a);
      for (int j = 0; j < K; ++j) {
        if (!(fraction[j] && live[j])) continue;
        b[j] += 2.0;
        d[j] = lentz_guard(an * d[j] + b[j]);
        c[j] = lentz_guard(b[j] + an / c[j]);
        d[j] = 1.0 / d[j];
        h[j] = h[j] * d[j] * c[j];
        if (std::fabs(d[j] * c[j] - 1.0) < kTiny) {
          converged[j] = true;
          live[j] = false;
          stop[j] = i;
        } else {
          any = true;
        }
      }
    }
  }
  for (int j = 0; j < K; ++j) {
    if (series[j]) {
      const double p = sum[j] * std::exp(a_ln_y[j] - y[j] - ln_gamma_a);
      // The dropped tail is below a geometric series of ratio y / (a + n + 1).
      const double tail =
          term[j] * y[j] / ((a + static_cast<double>(stop[j]) + 1.0 - y[j]) * sum[j]);
      out[j] = {p, sum[j] * (exponent_error[j] + tail + stop[j] * kEps), converged[j]};
    } else if (fraction[j]) {
      const double prefix = std::exp(a_ln_y[j] - y[j] - ln_gamma_a);
      const double p = 1.0 - prefix * h[j];
      // 1 - Q rounds by up to half an ulp of 1, which dominates in the upper tail.
      out[j] = {p, 0.5 * kEps / prefix + h[j] * (exponent_error[j] + 1e-14 + stop[j] * kEps),
                converged[j]};
    }
  }
}

// ln(1 + r) - r, accurate also for small |r|; ln_1pr = ln(1 + r) computed
// elsewhere (used when |r| >= 0.5, where nothing cancels badly).
double log1pmx(double r, double ln_1pr) {
  if (!(std::fabs(r) < 0.5)) return ln_1pr - r;
  // ln(1 + r) = 2 atanh(s) with s = r / (2 + r), and r - 2s = r s.
  const double s = r / (2.0 + r);
  const double s2 = s * s;
  double power = s2 * s;
  double sum = 0.0;
  for (int k = 3; k < 200; k += 2) {
    const double term = power / k;
    sum += term;
    if (std::fabs(term) <= 1e-17 * std::fabs(sum)) break;
    power *= s2;
  }
  return 2.0 * sum - r * s;
}

// ln Gamma*(a) = ln Gamma(a) - (a - 1/2) ln a + a - ln sqrt(2 pi), the
// Stirling series (error below 1e-16 from a = 10 on).
double ln_gamma_star(double a) {
  constexpr double kB[7] = {1.0 / 12.0,   -1.0 / 360.0,           1.0 / 1260.0, -1.0 / 1680.0,
                            1.0 / 1188.0, -691.0 / 360360.0, 1.0 / 156.0};
  const double inv = 1.0 / a;
  const double inv2 = inv * inv;
  double sum = 0.0;
  for (int k = 6; k >= 0; --k) sum = sum * inv2 + kB[k];
  return sum * inv;
}

constexpr double kStirlingShape = 10.0;  // from here on the prefix uses Gamma*
constexpr int kMaxTerms = 200000;        // enough for shapes up to about 5e8

// Sum_{n >= 0} y^n / (a (a + 1) ... (a + n)): P = prefix * sum.
double gamma_series_full(double a, double y) {
  double term = 1.0 / a;
  double sum = term;
  for (int n = 1; n < kMaxTerms; ++n) {
    term *= y / (a + static_cast<double>(n));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// Lentz continued fraction h with Q = prefix * h (y >= a + 1).
double gamma_fraction_full(double a, double y) {
  constexpr double kFloor = 1e-300;
  auto guard = [](double v) { return std::fabs(v) < kFloor ? kFloor : v; };
  double b = y + 1.0 - a;
  double c = 1.0 / kFloor;
  double d = 1.0 / b;
  double h = d;
  for (int i = 1; i < kMaxTerms; ++i) {
    const double an = -static_cast<double>(i) * (static_cast<double>(i) - a);
    b += 2.0;
    d = 1.0 / guard(an * d + b);
    c = guard(b + an / c);
    const double step = d * c;
    h *= step;
    if (std::fabs(step - 1.0) <= 4.0 * kEps) break;
  }
  return h;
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

double incomplete_beta(double x, double a, double b) {
  return incomplete_beta_cf(x, a, b, ln_beta_of(a, b), true);
}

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

GammaQuantile::GammaQuantile(double shape, double scale)
    : shape_(shape),
      scale_(scale),
      g_(1.0 / (9.0 * shape)),
      sqrt_g_(std::sqrt(g_)),
      lg_(ln_gamma(shape)),
      log_scale_(std::log(scale)),
      valid_(shape > 0.0 && scale > 0.0 && std::isfinite(shape) && std::isfinite(scale)) {
  if (!(valid_ && shape >= kLargeShape)) return;
  large_ = true;
  ln_a_ = std::log(shape);
  ln_prefix_c_ = 0.5 * std::log(shape / kTwoPi) - ln_gamma_star(shape);
  inv_sqrt_2pi_a_ = 1.0 / std::sqrt(kTwoPi * shape);
  const double inv = 1.0 / shape;
  for (int n = 0; n < kUniformTerms; ++n) {
    double sum = 0.0;
    for (int k = kTemmeOrders - 1; k >= 0; --k) sum = sum * inv + kTemme[k][n];
    uniform_[n] = sum;
  }
  // ln (1 + 1/a) + ... + ln (1 + 199/a) is at most the integral of ln(1 + x/a) over [1, 200].
  auto integral = [shape](double x) { return (shape + x) * std::log1p(x / shape) - x; };
  series_growth_ = integral(200.0) - integral(1.0);
}

// Streams values 0 … n-1 through K lanes: a lane whose Newton iteration
// stopped takes the next value at once, so no lane idles while the others
// finish. Each lane computes exactly what a lone evaluation would. skip(i)
// leaves value i out; done(i, x, accepted) receives each result.
template <int K, class Skip, class Done>
void GammaQuantile::newton_stream(const double* p, std::size_t n, GammaKernel kernel, const Skip& skip,
                                  const Done& done) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr int kMaxSteps = 50;
  // Points known to lie below / above the quantile. Plain Newton from a far
  // start (a non-positive Wilson-Hilferty guess for a tiny p) can jump past
  // the quantile into a region where the density underflows and would stop
  // there; with both sides known it falls back to a bisection step instead.
  double q[K], x[K], below[K], above[K], y[K];
  std::size_t index[K];
  int steps[K];
  // The last P evaluation converged, within its error bound, near the root.
  bool last_ok[K], active[K];
  std::size_t next_value = 0;
  auto start = [&](int j) {
    active[j] = false;
    while (next_value < n) {
      const std::size_t i = next_value++;
      if (skip(i)) continue;
      index[j] = i;
      q[j] = p[i];
      const double z = norm_ppf_acklam(q[j]);
      const double base = 1.0 - g_ + sqrt_g_ * z;
      x[j] = shape_ * ((base * base) * base) * scale_;
      if (x[j] <= 0.0) x[j] = 1e-12;
      below[j] = 0.0;
      above[j] = kInf;
      last_ok[j] = false;
      steps[j] = 0;
      active[j] = true;
      return;
    }
  };
  auto stop = [&](int j, bool accepted) {
    done(index[j], x[j], accepted);
    start(j);
  };
  for (int j = 0; j < K; ++j) start(j);
  CappedP cdf[K];
  for (;;) {
    bool any = false;
    for (int j = 0; j < K; ++j) {
      any = any || active[j];
      y[j] = active[j] ? x[j] / scale_ : 1.0;
    }
    if (!any) break;
    lower_gamma_p<K>(shape_, y, lg_, active, cdf, kernel);
    for (int j = 0; j < K; ++j) {
      if (!active[j]) continue;
      ++steps[j];
      if (cdf[j].p < q[j]) below[j] = fmax_nan(below[j], x[j]);
      if (cdf[j].p > q[j]) above[j] = fmin_nan(above[j], x[j]);
      const bool bracketed = below[j] > 0.0 && above[j] < kInf;
      // y[j] is x[j] / scale, as the density's formula reads.
      const double f = std::exp((shape_ - 1.0) * std::log(x[j]) - y[j] - shape_ * log_scale_ - lg_);
      if (f < 1e-300) {
        last_ok[j] = false;
        if (!bracketed) {
          stop(j, false);
          continue;
        }
        x[j] = std::sqrt(below[j] * above[j]);
      } else {
        const double delta = (cdf[j].p - q[j]) / f;
        last_ok[j] = cdf[j].converged && cdf[j].quantile_error <= kAcceptBound &&
                     std::fabs(delta) < 1e-10 * x[j];
        const double next = x[j] - delta;
        x[j] = next > 0.0 ? next : 1e-12;
        if (bracketed && !(x[j] > below[j] && x[j] < above[j])) {
          x[j] = std::sqrt(below[j] * above[j]);
        } else if (std::fabs(delta) < 1e-12 * x[j]) {
          stop(j, next > 0.0 && last_ok[j]);
          continue;
        }
      }
      // Near the root a tiny Newton step can land on a bracket end, and the
      // iteration then bisects to the step limit; a bracket as narrow as the
      // stopping tolerance pins the quantile just as well, provided the last
      // Newton step was small too (P jumps where the series hands over to the
      // fraction, and a bracket can close on that jump instead of the root).
      if (steps[j] == kMaxSteps) stop(j, last_ok[j] && above[j] - below[j] < 1e-12 * x[j]);
    }
  }
}

double GammaQuantile::newton(double p, bool& accepted) const {
  double x = 0.0;
  newton_stream<1>(&p, 1, GammaKernel::Portable, [](std::size_t) { return false; },
                   [&](std::size_t, double v, bool ok) {
                     x = v;
                     accepted = ok;
                   });
  return x;
}

namespace {

// erfc(v) e^(v^2) for v >= 0; past v = 26 erfc leaves the normal range and
// the asymptotic series takes over (ten terms reach 1e-19 there).
double scaled_erfc(double v) {
  if (v < 26.0) return std::erfc(v) * std::exp(v * v);
  const double x = 0.5 / (v * v);
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n <= 10; ++n) {
    term *= -(2.0 * n - 1.0) * x;
    sum += term;
  }
  return sum / (v * 1.7724538509055160);
}

// Where |eta| is larger the Taylor series in eta is cut too soon; the full
// series and fraction converge fast there (y / a below 0.22 or above 2.7).
constexpr double kUniformEta = 1.25;

}  // namespace

// Temme's uniform expansion: with lambda = y / a, w^2 = a (lambda - 1 - ln lambda)
// and eta = sign(lambda - 1) sqrt(2 w^2 / a),
//   Q = erfc(w) / 2 + e^(-w^2) S(eta) / sqrt(2 pi a),  S = sum_k c_k(eta) a^-k.
// The tail on w's side is e^(-w^2) (erfc(|w|) e^(w^2) / 2 +- S / sqrt(2 pi a)),
// which keeps its relative accuracy down to the smallest doubles.
bool GammaQuantile::uniform_tails(double y, double t, LogTails& r) const {
  const double a = shape_;
  const double m = std::fmin(log1pmx((y - a) / a, t - ln_a_), 0.0);  // -(lambda - 1 - ln lambda)
  const double eta_abs = std::sqrt(-2.0 * m);
  if (!(eta_abs <= kUniformEta)) return false;
  const double eta = y < a ? -eta_abs : eta_abs;
  const double eta2 = eta * eta;
  double even = 0.0;
  double odd = 0.0;
  for (int n = kUniformTerms - 2; n >= 0; n -= 2) {
    even = even * eta2 + uniform_[n];
    odd = odd * eta2 + uniform_[n + 1];
  }
  const double s = (even + eta * odd) * inv_sqrt_2pi_a_;
  const double w2 = -a * m;
  const double scaled = 0.5 * scaled_erfc(std::sqrt(w2));
  r.ln_prefix = ln_prefix_c_ - w2;
  if (y < a) {
    r.ln_p = std::log(scaled - s) - w2;
    r.ln_q = std::log1p(-std::exp(r.ln_p));
  } else {
    r.ln_q = std::log(scaled + s) - w2;
    r.ln_p = std::log1p(-std::exp(r.ln_q));
  }
  return true;
}

double GammaQuantile::log_scale_solve(double p) const { return solve(p, nullptr); }

// P and Q by the full series and fraction; ln_prefix_c as in solve().
GammaQuantile::LogTails GammaQuantile::full_tails(double y, double t, double ln_a, double ln_prefix_c) const {
  const double a = shape_;
  LogTails r{};
  if (a >= kStirlingShape) {
    r.ln_prefix = a * log1pmx((y - a) / a, t - ln_a) + ln_prefix_c;
  } else {
    r.ln_prefix = a * t - y - lg_;
  }
  if (y < a + 1.0) {
    r.ln_p = r.ln_prefix + std::log(gamma_series_full(a, y));
    r.ln_q = std::log1p(-std::exp(r.ln_p));
  } else {
    r.ln_q = r.ln_prefix + std::log(gamma_fraction_full(a, y));
    r.ln_p = std::log1p(-std::exp(r.ln_q));
  }
  return r;
}

double GammaQuantile::solve(double p, Solved* solved) const {
  if (large_) return solve_large(p, solved);
  const double a = shape_;
  const double ln_a = std::log(a);
  // ln of sqrt(a / 2 pi) / Gamma*(a), the prefix's constant for large shapes.
  const double ln_prefix_c = a >= kStirlingShape ? 0.5 * std::log(a / kTwoPi) - ln_gamma_star(a) : 0.0;
  auto tails = [&](double t) { return full_tails(std::exp(t), t, ln_a, ln_prefix_c); };

  // Solve ln P = ln p below the median, ln Q = ln q above it (q = 1 - p is
  // exact there); both sides are concave in t = ln y, so Newton converges
  // monotonically after its first step. Bisection guards the rest.
  const bool upper = p > 0.5;
  const double q = 1.0 - p;
  const double target = upper ? std::log(q) : std::log(p);
  // Below the quantile P <= y^a / Gamma(a + 1), so this start is never past it.
  const double t_small = (std::log(p) + ln_gamma(a + 1.0)) / a;
  double t;
  if (!upper) {
    const double base = 1.0 - g_ + sqrt_g_ * norm_ppf_acklam(p);
    t = base > 0.0 ? std::fmax(t_small, ln_a + 3.0 * std::log(base)) : t_small;
  } else if (a >= 1.0) {
    const double base = 1.0 - g_ - sqrt_g_ * norm_ppf_acklam(q);
    t = ln_a + 3.0 * std::log(base);
  } else {
    // Q ~ y^(a-1) e^-y / Gamma(a) for large y.
    double y = -std::log(q) - lg_;
    if (y > 1.0) {
      for (int k = 0; k < 3; ++k) y = -std::log(q) - lg_ + (a - 1.0) * std::log(y);
      t = std::log(y);
    } else {
      t = t_small;
    }
  }

  constexpr double kInf = std::numeric_limits<double>::infinity();
  double lo = -kInf;
  double hi = kInf;
  for (int iter = 0; iter < 400; ++iter) {
    const LogTails r = tails(t);
    const double value = upper ? target - r.ln_q : r.ln_p - target;  // increasing in t
    if (std::isnan(value)) return kNaN;
    if (value == 0.0) break;
    if (value < 0.0) lo = std::fmax(lo, t);
    if (value > 0.0) hi = std::fmin(hi, t);
    const double slope = std::exp(r.ln_prefix - (upper ? r.ln_q : r.ln_p));
    double next = t - value / slope;
    const bool newton = next > lo && next < hi;
    if (!newton) {
      if (lo > -kInf && hi < kInf) {
        next = 0.5 * (lo + hi);
      } else {
        next = lo > -kInf ? lo + 1.0 : hi - 1.0;
      }
    }
    const double change = std::fabs(next - t);
    // Newton leaves an error of about |F'' / 2F'| * step^2, and with
    // g = F' = prefix / P (or prefix / Q) the curvature is F'' = g (a - y -+ g).
    const double y = std::exp(t);
    const double curvature = 0.5 * std::fabs(a - y + (upper ? slope : -slope));
    t = next;
    // A Newton step this small leaves only rounding behind.
    if (newton && (change < 1e-10 * std::fmax(1.0, std::fabs(t)) || curvature * change * change < 1e-16)) {
      break;
    }
    if (hi - lo <= 4.0 * kEps * std::fmax(1.0, std::fabs(t))) break;
  }
  return std::exp(t) * scale_;
}

// Large shapes: Newton on ln P (ln Q above the median) in y itself, as a
// step in ln y can be coarser than the quantile's last bits. The
// Wilson-Hilferty start is within about 1e-3 of the root here, and
// ln P and ln Q are concave in ln y; the bracket guards the rest.
double GammaQuantile::solve_large(double p, Solved* solved) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double a = shape_;
  const bool upper = p > 0.5;
  const double target = upper ? std::log(1.0 - p) : std::log(p);
  const double base = upper ? 1.0 - g_ - sqrt_g_ * norm_ppf_acklam(1.0 - p) : 1.0 - g_ + sqrt_g_ * norm_ppf_acklam(p);
  double y = a * ((base * base) * base);
  double lo = 0.0;
  double hi = kInf;
  LogTails r{};
  for (int iter = 0; iter < 200; ++iter) {
    const double t = std::log(y);
    if (!uniform_tails(y, t, r)) r = full_tails(y, t, ln_a_, ln_prefix_c_);
    const double ln_tail = upper ? r.ln_q : r.ln_p;
    const double value = upper ? target - ln_tail : ln_tail - target;  // increasing in y
    if (std::isnan(value)) return kNaN;
    if (value == 0.0) break;
    if (value < 0.0) lo = std::fmax(lo, y);
    if (value > 0.0) hi = std::fmin(hi, y);
    const double slope = std::exp(r.ln_prefix - ln_tail);  // |d ln P / d ln y|
    const double step = value / slope;
    double next = y - y * step;
    if (next == y) break;  // a step below rounding: y is the root to its last bits
    const bool newton = next > lo && next < hi;
    if (!newton) next = hi < kInf ? 0.5 * (lo + hi) : 2.0 * y;
    // Newton's own error is about |F'' / 2F'| step^2 in ln y, with
    // F'' / F' = a - y -+ slope; the step must be small as well, since
    // in a far tail that curvature nearly vanishes.
    const double curvature = 0.5 * std::fabs(a - y + (upper ? slope : -slope));
    if (newton && std::fabs(step) < 1e-6 && curvature * step * step < 1e-17) {
      y = next;
      break;
    }
    if (hi - lo <= 4.0 * kEps * y) break;
    y = next;
  }
  if (solved != nullptr) *solved = {y, r};
  return y * scale_;
}

// The rounding bound the iteration puts on its exponent a ln y - y - ln Gamma(a).
double GammaQuantile::exponent_error(double y) const {
  return 2.0 * kEps * (std::fabs(shape_ * std::log(y)) + y + std::fabs(lg_)) + 1e-15;
}

// The capped series stops when term_n < 1e-14 sum_n, n < 200; term_199 /
// sum_199 is 1 / sum_k prod_{i = k+1}^{199} (a + i) / y, and that sum is at
// most prod_{i=1}^{199} (a + i) / y times min(200, 1 / (1 - y / (a + 1))).
// Returns ln of that bound (y < a + 1); below -ln 1e-14 the series can not stop.
double GammaQuantile::series_bound(double y) const {
  const double a = shape_;
  return 199.0 * std::log(a / y) + series_growth_ + std::log(std::fmin(200.0, (a + 1.0) / (a + 1.0 - y)));
}

constexpr double kSeriesStop = 32.23619130191664;  // -ln 1e-14

// Whether the Newton iteration can not be accepted at this quantile. An
// accepted iterate lies within about 1e-10 of the root (its step and error
// bound are that small), so it suffices that within 1e-8 of the root P's
// evaluation never converges or its error bound stays above kAcceptBound.
bool GammaQuantile::newton_hopeless(const Solved& s) const {
  constexpr double kNear = 1e-8;
  const double a = shape_;
  if (!(s.y > 0.0 && std::isfinite(s.y))) return false;
  const double lo = s.y * (1.0 - kNear);
  const double hi = s.y * (1.0 + kNear);
  const double rounding = exponent_error(s.y);
  if (hi < a + 1.0) {
    // The series' error bound alone is too large, or it can not stop.
    if (std::exp(s.tails.ln_p - s.tails.ln_prefix) * rounding > 2.0 * kAcceptBound) return true;
    return series_bound(lo) < kSeriesStop - 0.05;
  }
  if (lo >= a + 1.0) {
    // Counted over shapes 1e4 to 1e9: the fraction takes more than 250 terms
    // below y = a + (1.1 sqrt(a) - 174), and this bound stays below that.
    if (hi - a < 1.05 * std::sqrt(a) - 200.0) return true;
    return 0.5 * kEps / std::exp(s.tails.ln_prefix) + std::exp(s.tails.ln_q - s.tails.ln_prefix) * rounding >
           2.0 * kAcceptBound;
  }
  return false;
}

// The closed cases, or false when p needs the iteration.
bool GammaQuantile::closed_case(double p, double& x) const {
  if (!valid_ || !(p >= 0.0 && p <= 1.0)) {
    x = kNaN;
  } else if (p == 0.0) {
    x = 0.0;
  } else if (p == 1.0) {
    x = std::numeric_limits<double>::infinity();
  } else {
    return false;
  }
  return true;
}

// Whether the Newton iteration is likely to be accepted, judged at the
// Wilson-Hilferty estimate by the tests of newton_hopeless without their
// margins. Only the order of the work depends on it, never a result: a
// likely value runs the iteration first and solves only if it fails.
bool GammaQuantile::newton_likely(double p) const {
  const double a = shape_;
  // From here on few values keep the iteration, and a wrong guess costs a
  // failed iteration (measured: solving first is faster there).
  if (a >= 3e4) return false;
  const double base = p > 0.5 ? 1.0 - g_ - sqrt_g_ * norm_ppf_acklam(1.0 - p) : 1.0 - g_ + sqrt_g_ * norm_ppf_acklam(p);
  const double y = a * ((base * base) * base);
  // P / prefix below the mean and Q / prefix above it are about the normal
  // tail's Mills ratio 2 / (|z| + sqrt(z^2 + 8 / pi)) over sqrt(a).
  const double root_a = std::sqrt(a);
  const double z = std::fabs(y - a) / root_a;
  if (2.0 * exponent_error(y) > kAcceptBound * root_a * (z + std::sqrt(z * z + 2.5464790894703255))) return false;
  if (y < a + 1.0) return series_bound(y) >= kSeriesStop;
  // Where the fraction's term count reaches 200 (counted as in newton_hopeless).
  return y - a >= 1.24 * root_a - 136.0;
}

double GammaQuantile::operator()(double p) const {
  double x;
  if (closed_case(p, x)) return x;
  double fallback = 0.0;
  if (large_ && !newton_likely(p)) {
    Solved s{};
    fallback = solve(p, &s);
    if (newton_hopeless(s)) return fallback;
  }
  bool accepted = false;
  x = newton(p, accepted);
  if (accepted) return x;
  if (!large_) return log_scale_solve(p);
  return newton_likely(p) ? log_scale_solve(p) : fallback;
}

void GammaQuantile::fill(const double* p, double* out, std::size_t n, GammaKernel kernel) const {
  // Large shapes that solve before the iteration keep the result in out[i]
  // for when the iteration is skipped or not accepted.
  auto skip = [&](std::size_t i) {
    if (closed_case(p[i], out[i])) return true;
    if (!large_ || newton_likely(p[i])) return false;
    Solved s{};
    out[i] = solve(p[i], &s);
    return newton_hopeless(s);
  };
  auto done = [&](std::size_t i, double x, bool accepted) {
    if (accepted) {
      out[i] = x;
    } else if (!large_ || newton_likely(p[i])) {
      out[i] = log_scale_solve(p[i]);
    }
  };
  // Two AVX2 vectors keep two division chains in flight.
  if (kernel == GammaKernel::Avx2 && best_gamma_kernel() == GammaKernel::Avx2) {
    newton_stream<8>(p, n, kernel, skip, done);
  } else {
    newton_stream<4>(p, n, GammaKernel::Portable, skip, done);
  }
}

GammaKernel best_gamma_kernel() {
#if VELMORA_GAMMA_AVX2
  static const GammaKernel best = __builtin_cpu_supports("avx2") ? GammaKernel::Avx2 : GammaKernel::Portable;
  return best;
#else
  return GammaKernel::Portable;
#endif
}

double gamma_ppf_newton(double p, double shape, double scale) { return GammaQuantile(shape, scale)(p); }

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

TCdf::TCdf(double nu) : nu_(nu), half_nu_(nu / 2.0), ln_beta_(ln_beta_of(nu / 2.0, 0.5)) {}

double TCdf::operator()(double t) const {
  const double p = incomplete_beta_cf(nu_ / (nu_ + t * t), half_nu_, 0.5, ln_beta_, true);
  return t < 0.0 ? p / 2.0 : 1.0 - p / 2.0;
}

double t_cdf_approx(double t, double nu) { return TCdf(nu)(t); }

}  // namespace velmora
