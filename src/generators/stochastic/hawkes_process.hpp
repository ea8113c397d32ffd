// Self-exciting Hawkes process on unit bins, simulated by Ogata thinning.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/stochastic/generated/hawkes_process_params.hpp"

namespace velmora {

inline constexpr int32_t kHawkesKernelExponential = 0;  // any other code: power law
inline constexpr int32_t kHawkesOutputCounts = 0;
inline constexpr int32_t kHawkesOutputIntensity = 1;    // any other code: 0/1 indicator

// Accepts an empty span.
void hawkes_process_series(std::span<double> out, const HawkesProcessParams& p, uint64_t seed);

}  // namespace velmora
