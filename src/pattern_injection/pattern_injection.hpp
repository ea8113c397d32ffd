// Pattern injection: anomalies, missing values and changepoints applied in
// place to a finished series. Each operation seeds its own Rng, so results
// depend only on the inputs and the seed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "rng/rng.hpp"

namespace velmora {

// Up to k distinct positions in [0, n), in the order they were chosen
// (Floyd's algorithm). k <= 0 or n <= 0 draws nothing.
std::vector<int32_t> sample_distinct_indices(Rng& rng, int32_t n, int32_t k);

// Input checks shared by the Python functions and the batch engine. Each
// returns ok or a refusal (kind value). The core operations run the same
// checks first and throw the refusal inside a StatusError.
Status validate_length(size_t n);
Status validate_anomalies(size_t n, const std::vector<std::string>& anomaly_types,
                          double anomaly_fraction, int32_t level_shift_duration);
Status validate_changepoints(size_t n, int32_t num_changepoints);
// The Python function's pre-checks (length, block size, seasonal period).
// The batch engine does not run the pattern checks; it relies on the
// internal aborts of inject_missingness, so it only needs validate_length.
Status validate_missingness(size_t n, const std::string& pattern, int32_t missing_block_size,
                            int32_t missing_seasonal_period);

std::vector<int64_t> inject_anomalies(double* series, size_t n, uint64_t seed,
                                      const std::vector<std::string>& anomaly_types,
                                      double anomaly_fraction, double spike_magnitude,
                                      double dip_magnitude, double level_shift_magnitude,
                                      int32_t level_shift_duration);

// Result is sorted ascending and free of duplicates.
std::vector<int64_t> inject_missingness(double* series, size_t n, uint64_t seed,
                                        const std::string& pattern, double missing_rate,
                                        int32_t missing_block_size,
                                        int32_t missing_seasonal_period);

// Result is in changepoint list order, unsorted, duplicates possible.
std::vector<int64_t> inject_changepoints(double* series, size_t n, uint64_t seed,
                                         int32_t num_changepoints,
                                         std::span<const double> locations,
                                         const std::string& changepoint_type,
                                         std::span<const double> level_changes,
                                         std::span<const double> trend_changes,
                                         std::span<const double> variance_changes);

}  // namespace velmora
