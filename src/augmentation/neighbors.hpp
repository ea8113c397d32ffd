// Nearest neighbours by DTW distance: every series of a collection against
// the others, or every query against a set of references.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/errors.hpp"

namespace velmora::parallel {
class WorkerPool;
}

namespace velmora::augmentation {

struct DtwNeighbor {
  uint64_t index = 0;
  double distance = 0.0;
};

inline constexpr std::size_t kNeighborPairBatch = 4096;

struct NeighborSearchOptions {
  // Skip pairs whose lower bound, or whose partly computed cost, shows they
  // cannot be among the kept neighbours. The result is the same either way.
  bool prune = true;
  parallel::WorkerPool* pool = nullptr;  // the default pool when null
};

struct NeighborSearchStats {
  uint64_t pairs = 0;      // pairs considered
  uint64_t skipped = 0;    // ruled out by a lower bound before any DTW work
  uint64_t abandoned = 0;  // DTW stopped early
};

// NaN fails too.
Status check_window_fraction(double window_fraction);

// Band of a pair of lengths n and m: max(ceil(max(n, m) * window_fraction),
// |n - m| + 1), made effective.
uint64_t neighbor_band(uint64_t n, uint64_t m, double window_fraction);

// Per series, its min(N - 1, n_neighbors) nearest other series ordered by
// (distance, index).
Status compute_nearest_dtw_neighbors(const std::vector<std::span<const double>>& series,
                                     double window_fraction, uint64_t n_neighbors,
                                     std::vector<std::vector<DtwNeighbor>>& out,
                                     const NeighborSearchOptions& options = {},
                                     NeighborSearchStats* stats = nullptr);

// Per query, its min(R, n_neighbors) nearest references ordered by
// (distance, reference index), with the band rule above.
Status compute_dtw_knn(const std::vector<std::span<const double>>& queries,
                       const std::vector<std::span<const double>>& references,
                       double window_fraction, uint64_t n_neighbors,
                       std::vector<std::vector<DtwNeighbor>>& out,
                       const NeighborSearchOptions& options = {},
                       NeighborSearchStats* stats = nullptr);

}  // namespace velmora::augmentation
