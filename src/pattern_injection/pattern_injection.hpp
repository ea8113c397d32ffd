// Pattern injection: anomalies, missing values and changepoints applied in
// place to a finished series. Each operation seeds its own Rng, so results
// depend only on the inputs and the seed. The settings come as the params
// structs generated from velmora/patterns.py, named choices as codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors.hpp"
#include "pattern_injection/generated/injection_params.hpp"
#include "rng/rng.hpp"

namespace velmora {

// Up to k distinct positions in [0, n), in the order they were chosen
// (Floyd's algorithm). k <= 0 or n <= 0 draws nothing.
std::vector<int32_t> sample_distinct_indices(Rng& rng, int32_t n, int32_t k);

// Input checks shared by the Python functions and the batch engine. Each
// returns ok or a refusal (kind value); the operations run the same checks
// first and return their refusal.
Status validate_length(std::size_t n);
Status validate_anomalies(std::size_t n, const AnomalyParams& p);
Status validate_changepoints(std::size_t n, const ChangepointParams& p);
// The Python function's pre-checks (length, block size, seasonal period).
// The batch engine does not run the pattern checks; inject_missingness
// reports them as internal failures, so it only needs validate_length.
Status validate_missingness(std::size_t n, const MissingParams& p);

// Each writes the positions it touched into `indices` (replacing its
// contents); on failure the series and `indices` are unspecified.
Status inject_anomalies(std::span<double> series, uint64_t seed, const AnomalyParams& p,
                        std::vector<int64_t>& indices);
// Positions sorted ascending and free of duplicates.
Status inject_missingness(std::span<double> series, uint64_t seed, const MissingParams& p,
                          std::vector<int64_t>& indices);
// Positions in changepoint list order, unsorted, duplicates possible.
Status inject_changepoints(std::span<double> series, uint64_t seed, const ChangepointParams& p,
                           std::vector<int64_t>& indices);

}  // namespace velmora
