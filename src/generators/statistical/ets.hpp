// Exponential smoothing state-space model (error, trend, seasonal
// components, innovations form) with clamped states.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "rng/rng.hpp"

namespace velmora {

// The season layout: a positive period and, when initial factors are given
// for a seasonal model, at least one per position of the cycle.
Status ets_check(int32_t seasonal_type, int32_t seasonal_period, std::size_t seasonal_init_size);

// Fills out[0..length). Inputs failing ets_check abort internally.
void ets_series(double* out, std::size_t length, int32_t error_type, int32_t trend_type,
                int32_t seasonal_type, int32_t seasonal_period, double level, double trend_init,
                std::span<const double> seasonal_init, double alpha, double beta_param,
                double gamma, double phi, bool damped, double noise_std, uint64_t seed,
                const InnovationSpec& spec);

}  // namespace velmora
