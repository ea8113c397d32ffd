#include <cmath>

#include "common/numeric.hpp"
#include "generators/stochastic/bounded_process.hpp"
#include "generators/stochastic/cyclic.hpp"
#include "generators/stochastic/levy_process.hpp"
#include "rng/rng.hpp"

namespace velmora {

static void cyclic_series(double* out, std::size_t n, double base_level, double trend,
                   double cycle_period_mean, double cycle_period_std, double cycle_amplitude_mean,
                   double cycle_amplitude_std, int32_t num_cycles, double noise_std, uint64_t seed,
                   const InnovationSpec& spec) {
  Rng rng(seed);
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<double>(k) * trend + base_level;
  // Adding cycle j draws nothing, so drawing each cycle's parameters just
  // before adding it keeps the stream of "all parameters first" without
  // tables sized by num_cycles.
  for (int32_t j = 0; j < num_cycles; ++j) {
    const double period = std::fabs(rng.normal(cycle_period_mean, cycle_period_std));
    const double amplitude = rng.normal(cycle_amplitude_mean, cycle_amplitude_std);
    double phase = rng.uniform(0.0, kTwoPi);
    for (std::size_t k = 0; k < n; ++k) {
      const double wobble =
          (std::sin((static_cast<double>(k) * kTwoPi) / (2.0 * period)) * 0.2 + 1.0) * period;
      phase = phase + kTwoPi / wobble;
      out[k] = std::sin(phase) * amplitude + out[k];
    }
  }
  for (std::size_t k = 0; k < n; ++k) out[k] = draw_innovation(rng, noise_std, spec) + out[k];
}

static void bounded_series(double* out, std::size_t n, int32_t model_id, double phi, double omega,
                    double kappa, double sigma_param, double initial_value, double lower,
                    double upper, uint64_t seed) {
  Rng rng(seed);
  const double d = upper - lower;
  if (model_id == kBoundedBeta) {
    double x = initial_value;
    for (std::size_t i = 0; i < n; ++i) {
      const double m = clamp_keep_nan(x * phi + omega, 1e-6, 0.999999);
      const double g1 = rng.gamma(kappa * m, 1.0);
      const double g2 = rng.gamma((1.0 - m) * kappa, 1.0);
      x = clamp_keep_nan(g1 / (g2 + g1), 1e-10, 0.9999999999);
      out[i] = d * x + lower;
    }
    return;
  }
  const double h = clamp_keep_nan(initial_value, 1e-10, 0.9999999999);
  double logit = std::log(h / (1.0 - h));
  for (std::size_t i = 0; i < n; ++i) {
    logit = rng.standard_normal() * sigma_param + logit * phi;
    const double m = fmax_nan(logit, -500.0);
    const double x = m > 500.0 ? 1.0 : 1.0 / (std::exp(-m) + 1.0);
    out[i] = d * x + lower;
  }
}

double stable_draw(Rng& rng, double alpha, double beta) {
  constexpr double kHalfPi = 1.5707963267948966;
  constexpr double kTwoOverPi = 0.6366197723675814;
  if (std::fabs(alpha - 2.0) < 1e-10) return rng.standard_normal() * 1.4142135623730951;
  const double v = rng.uniform(-kHalfPi, kHalfPi);
  const double w = rng.standard_exponential();
  if (std::fabs(alpha - 1.0) < 1e-10) {
    const double q = v * beta + kHalfPi;
    const double c = (std::cos(v) * (w * kHalfPi)) / q;
    return (std::tan(v) * q - std::log(fmax_nan(c, 1e-300)) * beta) * kTwoOverPi;
  }
  const double a = (kPi * alpha) * 0.5;
  const double tan_a = std::tan(a);
  const double b = std::atan(tan_a * beta) / alpha;
  const double s = std::pow((tan_a * tan_a) * (beta * beta) + 1.0, 1.0 / (alpha + alpha));
  const double theta = (b + v) * alpha;
  return ((std::sin(theta) * s) / std::pow(std::cos(v), 1.0 / alpha)) *
         std::pow(std::cos(v - theta) / w, (1.0 - alpha) / alpha);
}

static void levy_series(double* out, std::size_t n, double alpha, double beta_skew, double scale,
                 double location, bool cumulative, double initial_value, uint64_t seed) {
  Rng rng(seed);
  double sum = initial_value;
  for (std::size_t i = 0; i < n; ++i) {
    const double x = stable_draw(rng, alpha, beta_skew) * scale + location;
    if (cumulative) {
      sum = sum + x;
      out[i] = sum;
    } else {
      out[i] = x;
    }
  }
}

void cyclic_series(std::span<double> out, const CyclicParams& p, uint64_t seed) {
  cyclic_series(out.data(), out.size(), p.base_level, p.trend, p.cycle_period_mean, p.cycle_period_std,
                p.cycle_amplitude_mean, p.cycle_amplitude_std, p.num_cycles, p.noise_std, seed, p.innov);
}

Status bounded_process_bounds_check(const BoundedProcessParams& p) {
  if (p.lower >= p.upper) return Status::error("lower must be < upper");
  return Status::ok();
}

void bounded_process_series(std::span<double> out, const BoundedProcessParams& p, uint64_t seed) {
  bounded_series(out.data(), out.size(), p.model_id, p.phi, p.omega, p.kappa, p.sigma_param,
                 p.initial_value, p.lower, p.upper, seed);
}

void levy_process_series(std::span<double> out, const LevyProcessParams& p, uint64_t seed) {
  levy_series(out.data(), out.size(), p.alpha, p.beta_skew, p.scale, p.location, p.cumulative,
              p.initial_value, seed);
}

}  // namespace velmora
