// Quasi-periodic cycles, processes confined to an interval, and alpha-stable
// (Levy) increments.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rng/rng.hpp"

namespace velmora {

// num_cycles must be >= 0 (callers reject negative counts).
void cyclic_series(double* out, std::size_t n, double base_level, double trend,
                   double cycle_period_mean, double cycle_period_std, double cycle_amplitude_mean,
                   double cycle_amplitude_std, int32_t num_cycles, double noise_std, uint64_t seed,
                   const InnovationSpec& spec);

inline constexpr int32_t kBoundedBeta = 0;  // any other model_id: logit-normal AR(1)

void bounded_series(double* out, std::size_t n, int32_t model_id, double phi, double omega,
                    double kappa, double sigma_param, double initial_value, double lower,
                    double upper, uint64_t seed);

// One standard alpha-stable value (Chambers-Mallows-Stuck).
double stable_draw(Rng& rng, double alpha, double beta);

void levy_series(double* out, std::size_t n, double alpha, double beta_skew, double scale,
                 double location, bool cumulative, double initial_value, uint64_t seed);

}  // namespace velmora
