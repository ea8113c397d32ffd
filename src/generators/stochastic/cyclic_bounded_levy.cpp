/*
 * Fills output spans for three generators, each seeded with its own Rng so a seed fixes the whole
 * series. The first is a trend plus sine cycles with wobbling periods and innovation noise. The
 * second is a series confined to [lower, upper], driven either by Beta draws or by a logit-scale
 * AR(1). The third gives alpha-stable draws that can be summed into a path. The draw order inside
 * each loop defines the random stream, so reordering calls changes every later value for the same
 * seed.
 */
#include <cmath>

#include "common/numeric.hpp"
#include "generators/stochastic/bounded_process.hpp"
#include "generators/stochastic/cyclic.hpp"
#include "generators/stochastic/levy_process.hpp"
#include "rng/rng.hpp"

namespace velmora {

void cyclic_series(std::span<double> out, const CyclicParams& p, uint64_t seed) {
  const std::size_t n = out.size();
  Rng rng(seed);
  for (std::size_t k = 0; k < n; ++k) out[k] = static_cast<double>(k) * p.trend + p.base_level;
  // Adding cycle j draws nothing, so drawing each cycle's parameters just
  // before adding it keeps the stream of "all parameters first" without
  // tables sized by num_cycles.
  for (int32_t j = 0; j < p.num_cycles; ++j) {
    const double period = std::fabs(rng.normal(p.cycle_period_mean, p.cycle_period_std));
    const double amplitude = rng.normal(p.cycle_amplitude_mean, p.cycle_amplitude_std);
    double phase = rng.uniform(0.0, kTwoPi);
    for (std::size_t k = 0; k < n; ++k) {
      // The period is stretched by up to 20 percent on a slow sine. With period 10 at k = 5 the
      // sine is 1, so wobble is 12 and the phase advances by 2π/12 at that step.
      const double wobble =
          (std::sin((static_cast<double>(k) * kTwoPi) / (2.0 * period)) * 0.2 + 1.0) * period;
      phase = phase + kTwoPi / wobble;
      out[k] = std::sin(phase) * amplitude + out[k];
    }
  }
  // Noise comes last, after every cycle's draws, with one innovation per step.
  for (std::size_t k = 0; k < n; ++k) out[k] = draw_innovation(rng, p.noise_std, p.innov) + out[k];
}

Status bounded_process_bounds_check(const BoundedProcessParams& p) {
  if (p.lower >= p.upper) return Status::error("lower must be < upper");
  return Status::ok();
}

void bounded_process_series(std::span<double> out, const BoundedProcessParams& p, uint64_t seed) {
  const std::size_t n = out.size();
  Rng rng(seed);
  const double d = p.upper - p.lower;
  // Beta model: the mean m follows phi x + omega and is kept inside [1e-6, 0.999999] so both gamma
  // shapes stay positive. g1 / (g1 + g2) is then a Beta(kappa m, kappa (1 - m)) draw, which is
  // mapped onto [lower, upper].
  if (p.model_id == kBoundedBeta) {
    double x = p.initial_value;
    for (std::size_t i = 0; i < n; ++i) {
      const double m = clamp_keep_nan(x * p.phi + p.omega, 1e-6, 0.999999);
      const double g1 = rng.gamma(p.kappa * m, 1.0);
      const double g2 = rng.gamma((1.0 - m) * p.kappa, 1.0);
      x = clamp_keep_nan(g1 / (g2 + g1), 1e-10, 0.9999999999);
      out[i] = d * x + p.lower;
    }
    return;
  }
  // Logit model: the start is clamped away from 0 and 1 so its logit is finite; an initial_value
  // of 0.5 gives logit 0.
  const double h = clamp_keep_nan(p.initial_value, 1e-10, 0.9999999999);
  double logit = std::log(h / (1.0 - h));
  for (std::size_t i = 0; i < n; ++i) {
    logit = rng.standard_normal() * p.sigma_param + logit * p.phi;
    // Logits below -500 are floored there, and those above 500 map straight to 1, so exp never
    // overflows.
    const double m = fmax_nan(logit, -500.0);
    const double x = m > 500.0 ? 1.0 : 1.0 / (std::exp(-m) + 1.0);
    out[i] = d * x + p.lower;
  }
}

double detail::stable_draw(Rng& rng, double alpha, double beta) {
  constexpr double kHalfPi = 1.5707963267948966;
  constexpr double kTwoOverPi = 0.6366197723675814;
  // When alpha is within 1e-10 of 2, a single normal is drawn and v and w are not, so this case
  // consumes fewer draws per value.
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

void levy_process_series(std::span<double> out, const LevyProcessParams& p, uint64_t seed) {
  Rng rng(seed);
  double sum = p.initial_value;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double x = detail::stable_draw(rng, p.alpha, p.beta_skew) * p.scale + p.location;
    // Cumulative output adds the first draw to initial_value, so out[0] is initial_value plus one
    // increment, not initial_value itself.
    if (p.cumulative) {
      sum = sum + x;
      out[i] = sum;
    } else {
      out[i] = x;
    }
  }
}

}  // namespace velmora
