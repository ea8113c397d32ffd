// The twelve-value feature set of a series and its parallel panel form.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors.hpp"

namespace velmora {

namespace parallel {
class WorkerPool;
}

inline constexpr std::size_t kFeatureSetSize = 12;

// spectral_entropy, trend_strength, seasonal_strength, acf1, acf10,
// diff1_acf1, seasonal_acf1, spikiness, lumpiness, max_level_shift,
// max_var_shift, crossing_points. NaN marks a statistic undefined here.
using FeatureSet = std::array<double, kFeatureSetSize>;

Status feature_set(std::span<const double> x, std::optional<uint64_t> period,
                   std::optional<uint64_t> window_size, FeatureSet& out);

// Offsets of a flat panel: non-negative, then strictly increasing from 0 to
// n_values with at least one series.
Status check_offsets(std::span<const int64_t> offsets, std::size_t n_values);

// Feature sets of every series of the panel, series i at 12 * i.
Status feature_set_batch(std::span<const double> values, std::span<const int64_t> offsets,
                         std::optional<uint64_t> period, std::optional<uint64_t> window_size,
                         parallel::WorkerPool& pool, std::vector<double>& out);

}  // namespace velmora
