#include <cmath>

#include "generators/stochastic/geometric_brownian_motion.hpp"
#include "generators/stochastic/jump_diffusion.hpp"
#include "generators/stochastic/ornstein_uhlenbeck.hpp"
#include "rng/rng.hpp"

namespace velmora {

static void ou_path(double* out, std::size_t n, double theta, double mu, double sigma,
             double initial_value, double dt, uint64_t seed, const InnovationSpec& spec) {
  if (n == 0) return;
  Rng rng(seed);
  const double s = sigma * std::sqrt(dt);
  double x = initial_value;
  out[0] = x;
  for (std::size_t t = 1; t < n; ++t) {
    const double e = draw_innovation(rng, 1.0, spec);
    x = e * s + (((mu - x) * theta) * dt + x);
    out[t] = x;
  }
}

static void gbm_path(double* out, std::size_t n, double mu, double sigma, double initial_value, double dt,
              uint64_t seed, const InnovationSpec& spec) {
  if (n == 0) return;
  Rng rng(seed);
  const double drift = (mu + (-0.5 * sigma) * sigma) * dt;
  const double vol = std::sqrt(dt) * sigma;
  double x = initial_value;
  out[0] = x;
  for (std::size_t t = 1; t < n; ++t) {
    const double e = draw_innovation(rng, 1.0, spec);
    x = x * std::exp(e * vol + drift);
    out[t] = x;
  }
}

static void jump_diffusion_path(double* out, std::size_t n, double mu, double sigma, double lambda_jump,
                         double jump_mean, double jump_std, double initial_value, double dt,
                         uint64_t seed, const InnovationSpec& spec) {
  if (n == 0) return;
  Rng rng(seed);
  const double drift = (mu + (-0.5 * sigma) * sigma) * dt;
  const double vol = std::sqrt(dt) * sigma;
  const double rate = lambda_jump * dt;
  double x = initial_value;
  out[0] = x;
  for (std::size_t t = 1; t < n; ++t) {
    const double e = draw_innovation(rng, 1.0, spec);
    const int32_t k = rng.poisson(rate);
    double jump = 0.0;
    for (int32_t i = 0; i < k; ++i) jump = jump + (draw_innovation(rng, jump_std, spec) + jump_mean);
    x = x * std::exp((e * vol + drift) + jump);
    out[t] = x;
  }
}

void ornstein_uhlenbeck_series(std::span<double> out, const OrnsteinUhlenbeckParams& p, uint64_t seed) {
  ou_path(out.data(), out.size(), p.theta, p.mu, p.sigma, p.initial_value, p.dt, seed, p.innov);
}

void geometric_brownian_motion_series(std::span<double> out, const GeometricBrownianMotionParams& p,
                                      uint64_t seed) {
  gbm_path(out.data(), out.size(), p.mu, p.sigma, p.initial_value, p.dt, seed, p.innov);
}

void jump_diffusion_series(std::span<double> out, const JumpDiffusionParams& p, uint64_t seed) {
  jump_diffusion_path(out.data(), out.size(), p.mu, p.sigma, p.lambda_jump, p.jump_mean, p.jump_std,
                      p.initial_value, p.dt, seed, p.innov);
}

}  // namespace velmora
