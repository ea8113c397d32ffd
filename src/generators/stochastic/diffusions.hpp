// Euler-Maruyama diffusions: Ornstein-Uhlenbeck, geometric Brownian motion
// and Merton jump diffusion. Element 0 is the initial value; each later
// element is one step from the previous one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rng/rng.hpp"

namespace velmora {

void ou_path(double* out, std::size_t n, double theta, double mu, double sigma,
             double initial_value, double dt, uint64_t seed, const InnovationSpec& spec);

void gbm_path(double* out, std::size_t n, double mu, double sigma, double initial_value, double dt,
              uint64_t seed, const InnovationSpec& spec);

void jump_diffusion_path(double* out, std::size_t n, double mu, double sigma, double lambda_jump,
                         double jump_mean, double jump_std, double initial_value, double dt,
                         uint64_t seed, const InnovationSpec& spec);

}  // namespace velmora
