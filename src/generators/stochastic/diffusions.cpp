/*
 * Steps three diffusions on a fixed dt, writing the initial value to element 0 and one step per
 * later element. An empty span returns before any Rng is made. Ornstein-Uhlenbeck moves
 * additively. The two log-normal models multiply the level by an exponential, so it keeps its
 * sign.
 */
#include <cmath>

#include "generators/stochastic/geometric_brownian_motion.hpp"
#include "generators/stochastic/jump_diffusion.hpp"
#include "generators/stochastic/ornstein_uhlenbeck.hpp"
#include "rng/rng.hpp"

namespace velmora {

void ornstein_uhlenbeck_series(std::span<double> out, const OrnsteinUhlenbeckParams& p, uint64_t seed) {
  const std::size_t n = out.size();
  if (n == 0) return;
  Rng rng(seed);
  const double s = p.sigma * std::sqrt(p.dt);
  double x = p.initial_value;
  out[0] = x;
  for (std::size_t t = 1; t < n; ++t) {
    const double e = draw_innovation(rng, 1.0, p.innov);
    // Euler step: the gap to mu shrinks by theta dt, then the innovation scaled by sigma sqrt(dt)
    // is added.
    x = e * s + (((p.mu - x) * p.theta) * p.dt + x);
    out[t] = x;
  }
}

void geometric_brownian_motion_series(std::span<double> out, const GeometricBrownianMotionParams& p,
                                      uint64_t seed) {
  const std::size_t n = out.size();
  if (n == 0) return;
  Rng rng(seed);
  // The -sigma²/2 term is the Itô correction on the log step.
  const double drift = (p.mu + (-0.5 * p.sigma) * p.sigma) * p.dt;
  const double vol = std::sqrt(p.dt) * p.sigma;
  double x = p.initial_value;
  out[0] = x;
  for (std::size_t t = 1; t < n; ++t) {
    const double e = draw_innovation(rng, 1.0, p.innov);
    x = x * std::exp(e * vol + drift);
    out[t] = x;
  }
}

void jump_diffusion_series(std::span<double> out, const JumpDiffusionParams& p, uint64_t seed) {
  const std::size_t n = out.size();
  if (n == 0) return;
  Rng rng(seed);
  const double drift = (p.mu + (-0.5 * p.sigma) * p.sigma) * p.dt;
  const double vol = std::sqrt(p.dt) * p.sigma;
  const double rate = p.lambda_jump * p.dt;
  double x = p.initial_value;
  out[0] = x;
  for (std::size_t t = 1; t < n; ++t) {
    const double e = draw_innovation(rng, 1.0, p.innov);
    // Each step draws its diffusion innovation first, then the jump count, then one innovation per
    // jump. Every jump adds jump_mean plus a jump_std-scaled draw to the log return.
    const int32_t k = rng.poisson(rate);
    double jump = 0.0;
    for (int32_t i = 0; i < k; ++i) jump = jump + (draw_innovation(rng, p.jump_std, p.innov) + p.jump_mean);
    x = x * std::exp((e * vol + drift) + jump);
    out[t] = x;
  }
}

}  // namespace velmora
