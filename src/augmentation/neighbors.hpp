// Nearest neighbours of every series of a collection by DTW distance.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/errors.hpp"

namespace velmora::augmentation {

struct DtwNeighbor {
  uint64_t index = 0;
  double distance = 0.0;
};

inline constexpr std::size_t kNeighborPairBatch = 4096;

// Per series, its min(N - 1, n_neighbors) nearest other series ordered by
// (distance, index). Pair (p, q) uses band max(ceil(max(n_p, n_q) *
// window_fraction), |n_p - n_q| + 1).
Status compute_nearest_dtw_neighbors(const std::vector<std::span<const double>>& series,
                                     double window_fraction, uint64_t n_neighbors,
                                     std::vector<std::vector<DtwNeighbor>>& out);

}  // namespace velmora::augmentation
