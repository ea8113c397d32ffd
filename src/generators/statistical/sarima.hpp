// Seasonal ARIMA: noise filtered through the expanded MA and AR polynomials,
// plus a level or a drift, integrated, with a warm-up prefix dropped.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "rng/rng.hpp"

namespace velmora {

// Orders and warm-up that keep every index of the simulation in bounds;
// an error message otherwise. Callers add their own prefix.
Status sarima_check(int32_t length, int32_t d, int32_t seasonal_d, int32_t seasonal_period,
                    int32_t burn_in);

// N = length + seasonal_period * seasonal_d + d + burn_in, the number of
// simulated points, in 64 bits.
int64_t sarima_total_length(int32_t length, int32_t d, int32_t seasonal_d, int32_t seasonal_period,
                            int32_t burn_in);

// Fills out[0..length). `ar` holds phi_1..phi_p and `ma` theta_1..theta_q.
// Inputs failing sarima_check abort internally.
void sarima_series(double* out, int32_t length, std::span<const double> ar,
                   std::span<const double> ma, int32_t d, int32_t seasonal_d,
                   int32_t seasonal_period, double mean, double drift_val, double noise_std,
                   int32_t burn_in, uint64_t seed, const InnovationSpec& spec);

}  // namespace velmora
