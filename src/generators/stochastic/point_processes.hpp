// Counting processes on a unit-time grid: independent Poisson counts and a
// Hawkes process simulated by Ogata thinning.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

void poisson_counts(double* out, std::size_t n, double lambda_rate, bool cumulative, uint64_t seed);

inline constexpr int32_t kHawkesKernelExponential = 0;  // any other code: power law
inline constexpr int32_t kHawkesOutputCounts = 0;
inline constexpr int32_t kHawkesOutputIntensity = 1;    // any other code: 0/1 indicator

void hawkes_series(double* out, std::size_t n, double baseline_intensity,
                   double excitation_amplitude, double decay_rate, int32_t kernel_type,
                   double power_law_exponent, int32_t output_type, std::size_t max_events,
                   uint64_t seed);

}  // namespace velmora
