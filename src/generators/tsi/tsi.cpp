/*
 * Composes a series from a trend, seasonal waves and an irregular term. Each attempt in tsi_series
 * fills signal with draw_trend and builds the seasonal sum with draw_seasonal. combine merges the
 * two into signal, additively or multiplicatively. The irregular scale is signal's population sd
 * times a log-uniform ratio, and draw_irregular writes the irregular into the freed seasonal
 * buffer. The sum is then times a log-uniform factor. A rejected candidate is redrawn, and after
 * kTsiAttempts the output is standard normal.
 */
#include "generators/tsi/tsi.hpp"
#include "common/moments.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/memory_budget.hpp"
#include "common/numeric.hpp"
#include "rng/int_range_inclusive.hpp"
#include "rng/rng.hpp"

namespace velmora {

using namespace detail;

namespace {

constexpr double kSqrt2 = 1.4142135623730951;

double real_pair(Rng& rng, double lower, double upper) {
  return lower < upper ? rng.uniform(lower, upper) : lower;
}

int32_t int_pair(Rng& rng, int32_t a, int32_t b) {
  return a < b ? int_range_inclusive(rng, a, b) : a;
}

// Log-uniform between the bounds, e.g. (0.1, 10) has median 1.
double log_uniform_pair(Rng& rng, double lower, double upper) {
  return lower < upper ? std::exp(rng.uniform(std::log(lower), std::log(upper))) : lower;
}

// One pool entry: index drawn by int_range unless the pool has one entry.
template <class T>
T pick_entry(Rng& rng, const std::vector<T>& pool) {
  if (pool.size() == 1) return pool[0];
  const int32_t size = static_cast<int32_t>(std::min<std::size_t>(pool.size(), INT32_MAX));
  return pool[static_cast<std::size_t>(rng.int_range(0, size))];
}

double sigmoid(double x) { return 1.0 / (1.0 + std::exp(-x)); }

double population_sd(const double* x, std::size_t n) {
  return std::sqrt(population_variance_of(x, n));
}

// A single finite point below 1e8 is accepted, since it has no spread to test.
bool accept_candidate(const double* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i]) || std::fabs(x[i]) >= 1e8) return false;
  }
  return n <= 1 || population_sd(x, n) > 1e-8;
}

// Fills trend[0..n) (level included) for the drawn trend code.
void draw_trend(Rng& rng, const TsiParams& s, int32_t code, std::size_t n, double* trend,
                std::vector<double>& knot_pos, std::vector<double>& knot_val) {
    const double level = real_pair(rng, s.level_min, s.level_max);
  const double a = real_pair(rng, s.trend_magnitude_min, s.trend_magnitude_max);
  // tau runs from 0 at the first point to 1 at the last; n == 1 gives tau(0) = 0.
  const double span = static_cast<double>(std::max<std::size_t>(n - 1, 1));
  auto tau = [&](std::size_t t) { return static_cast<double>(t) / span; };

  switch (code) {
    case kTsiTrendLinear:
      for (std::size_t t = 0; t < n; ++t) trend[t] = a * tau(t);
      break;
    // Normalised to run from 0 at tau 0 to a at tau 1. E.g. r = 1 gives a*(e^0.5 - 1)/(e - 1),
    // about 0.378a, at tau 0.5.
    case kTsiTrendExponential: {
      double r = real_pair(rng, s.growth_rate_min, s.growth_rate_max);
      if (rng.uniform01() < 0.5) r = -r;
      const double denom = std::exp(r) - 1.0;
      for (std::size_t t = 0; t < n; ++t) trend[t] = (a * (std::exp(r * tau(t)) - 1.0)) / denom;
      break;
    }
    case kTsiTrendLogistic: {
      const double k = rng.uniform(5.0, 15.0);
      const double m = rng.uniform(0.25, 0.75);
      // Subtracting sigmoid(-k*m) puts the curve at 0 at tau 0; denom brings it to about a at the
      // last point, and 1e-12 keeps the denominator from being zero.
      const double base = sigmoid(-k * m);
      const double denom = (sigmoid(k * (tau(n - 1) - m)) - base) + 1e-12;
      for (std::size_t t = 0; t < n; ++t) {
        trend[t] = (a * (sigmoid(k * (tau(t) - m)) - base)) / denom;
      }
      break;
    }
    // At least one inner knot; inner positions are uniform in [0.1, 0.9) and sorted, with
    // endpoints 0 and 1. Values are uniform in [-|a|, |a|]. The knot vectors are reused scratch.
    case kTsiTrendPiecewise: {
      const int32_t drawn = int_pair(rng, s.knots_min, s.knots_max);
      const std::size_t knots = static_cast<std::size_t>(std::max(drawn, int32_t{1}));
      const std::size_t count = knots + 2;
      require_memory(mul_sat(count, 2 * sizeof(double)));
      knot_pos.resize(count);
      knot_val.resize(count);
      for (std::size_t j = 1; j <= knots; ++j) knot_pos[j] = rng.uniform(0.1, 0.9);
      std::sort(knot_pos.begin() + 1, knot_pos.begin() + static_cast<std::ptrdiff_t>(knots + 1));
      knot_pos[0] = 0.0;
      knot_pos[count - 1] = 1.0;
      const double bound = std::fabs(a);
      for (std::size_t j = 0; j < count; ++j) {
        knot_val[j] = a == 0.0 ? 0.0 : rng.uniform(-bound, bound);
      }
      for (std::size_t t = 0; t < n; ++t) {
        trend[t] = knot_trend(knot_pos.data(), knot_val.data(), count, tau(t));
      }
      break;
    }
    case kTsiTrendSaturating: {
      const double scale = rng.uniform(0.15, 0.5);
      // Rises from 0 toward a, reaching about 0.632a at tau = scale.
      for (std::size_t t = 0; t < n; ++t) trend[t] = a * (1.0 - std::exp(-tau(t) / scale));
      break;
    }
    default:
      std::fill_n(trend, n, 0.0);
      break;
  }
  for (std::size_t t = 0; t < n; ++t) trend[t] = trend[t] + level;
}

// Adds every seasonal component to seasonal[0..n) (zeroed here first).
void draw_seasonal(Rng& rng, const TsiParams& s, const std::vector<double>& periods,
                   std::size_t n, double* seasonal) {
    std::fill_n(seasonal, n, 0.0);
  // A count of zero or less adds nothing, leaving seasonal all zero, so combine then stays
  // additive.
  const int32_t count = int_pair(rng, s.seasonal_count_min, s.seasonal_count_max);
  const double length = static_cast<double>(n);
  for (int64_t c = 0; c < int64_t{count}; ++c) {
    const double period = pick_entry(rng, periods);
    const double amplitude = log_uniform_pair(rng, s.seasonal_amplitude_min, s.seasonal_amplitude_max);
    const double phase = rng.uniform(0.0, kTwoPi);
    // shape and modulation are drawn for every component; the three modulation draws happen only
    // when it is modulated.
    const double shape = rng.uniform01();
    const double modulation = rng.uniform01();
    const bool modulated = modulation < s.amplitude_modulation_prob;
    double mod_period = 0.0;
    double depth = 0.0;
    double mod_phase = 0.0;
    if (modulated) {
      mod_period = rng.uniform(0.3, 1.5) * length;
      depth = rng.uniform(0.3, 0.8);
      mod_phase = rng.uniform(0.0, kTwoPi);
    }
    const bool harmonic = shape < s.harmonic_prob;
    for (std::size_t t = 0; t < n; ++t) {
      const double td = static_cast<double>(t);
      const double theta = (kTwoPi * td) / period + phase;
      // Harmonic shape: the fundamental plus 0.4 of the second and 0.2 of the third harmonic.
      double value = harmonic ? amplitude * ((std::sin(theta) + 0.4 * std::sin(2.0 * theta)) +
                                             0.2 * std::sin(3.0 * theta))
                              : amplitude * std::sin(theta);
      // The envelope factor stays in [1 - depth, 1 + depth], with period 0.3 to 1.5 series
      // lengths.
      if (modulated) value = value * (1.0 + depth * std::sin((kTwoPi * td) / mod_period + mod_phase));
      seasonal[t] = seasonal[t] + value;
    }
  }
}

// y = trend (+ or *) seasonal, written over trend.
void combine(Rng& rng, double multiplicative_prob, std::size_t n, double* trend,
             const double* seasonal) {
  bool any_nonzero = false;
  for (std::size_t t = 0; t < n && !any_nonzero; ++t) any_nonzero = seasonal[t] != 0.0;
  // The multiplicative draw is consumed only when some seasonal value is nonzero.
  if (any_nonzero && rng.uniform01() < multiplicative_prob) {
    double seasonal_peak = std::fabs(seasonal[0]);
    double trend_peak = std::fabs(trend[0]);
    double trend_min = trend[0];
    for (std::size_t t = 1; t < n; ++t) {
      seasonal_peak = fmax_nan(seasonal_peak, std::fabs(seasonal[t]));
      trend_peak = fmax_nan(trend_peak, std::fabs(trend[t]));
      trend_min = fmin_nan(trend_min, trend[t]);
    }
    // Dividing by at least 1.25 times the seasonal peak keeps the factor seasonal/d + 1 within
    // [0.2, 1.8], so it is never negative.
    const double d = fmax_nan(1.25 * seasonal_peak, 1.0);
    // A trend that reaches zero is lifted so its minimum becomes 0.1*(peak + 1), e.g. a trend from
    // -2 to 3 gets shift 2.4 and minimum 0.4.
    const double shift = trend_min <= 0.0 ? 0.1 * (trend_peak + 1.0) - trend_min : 0.0;
    for (std::size_t t = 0; t < n; ++t) trend[t] = (seasonal[t] / d + 1.0) * (trend[t] + shift);
    return;
  }
  for (std::size_t t = 0; t < n; ++t) trend[t] = trend[t] + seasonal[t];
}

// Fills e[0..n) with the irregular of the drawn code and scale.
void draw_irregular(Rng& rng, const TsiParams& s, int32_t code, double scale, std::size_t n,
                    double* e) {
    // A non-positive scale gives a zero irregular with no draws.
    if (scale <= 0.0) {
    std::fill_n(e, n, 0.0);
    return;
  }
  switch (code) {
    case kTsiIrregularAr1: {
      const double phi = real_pair(rng, s.ar_coef_min, s.ar_coef_max);
      // The sqrt(1 - phi^2) factor gives a stationary sd of scale when |phi| < 1.
      const double root = std::sqrt(fmax_nan(1.0 - phi * phi, 0.0));
      double prev = rng.standard_normal() * scale;
      e[0] = prev;
      for (std::size_t t = 1; t < n; ++t) {
        const double z = rng.standard_normal();
        prev = phi * prev + (z * scale) * root;
        e[t] = prev;
      }
      break;
    }
    case kTsiIrregularGarch: {
      const double alpha0 = rng.uniform(0.05, 0.25);
      const double beta0 = rng.uniform(0.5, 0.9);
      const TsiGarchCoefficients g = tsi_garch_coefficients(alpha0, beta0);
      const double variance = scale * scale;
      // omega makes omega/(1 - alpha - beta), the unconditional variance, equal scale^2; h starts
      // there. The 0.98 cap keeps omega positive.
      const double omega = ((1.0 - g.alpha) - g.beta) * variance;
      double h = variance;
      for (std::size_t t = 0; t < n; ++t) {
        const double z = rng.standard_normal();
        const double value = std::sqrt(h) * z;
        e[t] = value;
        h = (g.beta * h + g.alpha * (value * value)) + omega;
      }
      break;
    }
    case kTsiIrregularStudentT: {
      const double nu = real_pair(rng, s.t_df_min, s.t_df_max);
      fill_innovations(rng, e, n, scale, InnovationSpec{kInnovStudentT, nu});
      break;
    }
    case kTsiIrregularLaplace:
      for (std::size_t t = 0; t < n; ++t) {
        const double e1 = rng.standard_exponential();
        const double e2 = rng.standard_exponential();
        // A difference of two unit exponentials has variance 2, so dividing by sqrt 2 gives
        // unit-variance Laplace noise times scale.
        e[t] = ((e1 - e2) * scale) / kSqrt2;
      }
      break;
    default:
      for (std::size_t t = 0; t < n; ++t) e[t] = rng.standard_normal() * scale;
      break;
  }
}

std::vector<int32_t> code_pool(std::span<const double> values) {
  std::vector<int32_t> codes(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) codes[i] = saturating_cast<int32_t>(values[i]);
  return codes;
}

}  // namespace

// E.g. (0.2, 0.88) sums to 1.08, so both scale by 0.98/1.08, giving about (0.1815, 0.7985).
TsiGarchCoefficients detail::tsi_garch_coefficients(double alpha, double beta) {
  const double sum = alpha + beta;
  if (sum > 0.98) {
    const double factor = 0.98 / sum;
    return {alpha * factor, beta * factor};
  }
  return {alpha, beta};
}

double detail::knot_trend(const double* positions, const double* values, std::size_t count, double tau) {
  // The search starts at positions + 1 so j >= 1 and j - 1 is valid; count must be at least 2.
  // Past the last position the final segment extrapolates.
  const double* first = std::lower_bound(positions + 1, positions + count, tau);
  const std::size_t j = first == positions + count ? count - 1
                                                   : static_cast<std::size_t>(first - positions);
  const double p0 = positions[j - 1];
  const double p1 = positions[j];
  if (p0 == p1) return values[j - 1];
  // E.g. positions {0, 0.3, 1}, values {0, 3, 1} and tau 0.5 give j = 2 and fraction 0.2857, so
  // the result is 3 - 0.571, about 2.43.
  const double fraction = (tau - p0) / (p1 - p0);
  return values[j - 1] + fraction * (values[j] - values[j - 1]);
}

void tsi_series(std::span<double> series, const TsiParams& s, uint64_t seed) {
  double* out = series.data();
  const std::size_t n = series.size();
  const std::span<const double> trend_types = s.trend_types;
  const std::span<const double> seasonal_periods = s.seasonal_periods;
  const std::span<const double> irregular_types = s.irregular_types;
  if (n == 0) return;
  if (trend_types.empty()) internal_abort("tsi: trend type pool is empty");
  if (seasonal_periods.empty()) internal_abort("tsi: seasonal period pool is empty");
  if (irregular_types.empty()) internal_abort("tsi: irregular type pool is empty");

  const std::vector<int32_t> trend_pool = code_pool(trend_types);
  const std::vector<double> period_pool(seasonal_periods.begin(), seasonal_periods.end());
  const std::vector<int32_t> irregular_pool = code_pool(irregular_types);

  Rng rng(seed);
  std::vector<double> signal(n);
  std::vector<double> seasonal(n);
  std::vector<double> knot_pos;
  std::vector<double> knot_val;

  for (int attempt = 0; attempt < kTsiAttempts; ++attempt) {
    draw_trend(rng, s, pick_entry(rng, trend_pool), n, signal.data(), knot_pos, knot_val);
    draw_seasonal(rng, s, period_pool, n, seasonal.data());
    combine(rng, s.multiplicative_prob, n, signal.data(), seasonal.data());

    // A single point has no spread; spread below 1e-9 falls back to base 1, so a flat signal still
    // gets noise.
    const double spread = n == 1 ? 0.0 : population_sd(signal.data(), n);
    const double ratio = log_uniform_pair(rng, s.noise_ratio_min, s.noise_ratio_max);
    const double scale = (spread < 1e-9 ? 1.0 : spread) * ratio;
    // The seasonal buffer is free now; it takes the irregular.
    double* irregular = seasonal.data();
    draw_irregular(rng, s, pick_entry(rng, irregular_pool), scale, n, irregular);

    const double k = log_uniform_pair(rng, s.scale_min, s.scale_max);
    for (std::size_t t = 0; t < n; ++t) out[t] = (signal[t] + irregular[t]) * k;
    if (accept_candidate(out, n)) return;
  }
  for (std::size_t t = 0; t < n; ++t) out[t] = rng.standard_normal();
}

}  // namespace velmora
