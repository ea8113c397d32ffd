// Random walk and sine seasonal generators.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rng/rng.hpp"

namespace velmora {

// Pointer-and-length form of the random walk: the walk's parameters are passed one by one instead
// of in a struct, and out must hold length values.
void random_walk_series(double* out, std::size_t length, double drift, double volatility,
                        double start_value, uint64_t seed, const InnovationSpec& spec);

// Seasonal counterpart with the same pointer-and-length output, seed, and innovation spec last.
void seasonal_series(double* out, std::size_t length, int32_t seasonality_period,
                     double seasonality_amplitude, double trend, double noise_level,
                     double base_level, uint64_t seed, const InnovationSpec& spec);

}  // namespace velmora
