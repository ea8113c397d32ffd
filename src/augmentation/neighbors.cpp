#include "augmentation/neighbors.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "augmentation/dtw.hpp"
#include "common/numeric.hpp"
#include "parallel/pool.hpp"

namespace velmora::augmentation {
namespace {

// (distance, index), compared lexicographically; the heap root is the worst kept.
using Entry = std::pair<double, uint64_t>;

void offer(std::vector<Entry>& heap, std::size_t k, Entry e) {
  if (heap.size() < k) {
    heap.push_back(e);
    std::push_heap(heap.begin(), heap.end());
  } else if (k > 0 && e < heap.front()) {
    std::pop_heap(heap.begin(), heap.end());
    heap.back() = e;
    std::push_heap(heap.begin(), heap.end());
  }
}

}  // namespace

Status compute_nearest_dtw_neighbors(const std::vector<std::span<const double>>& series,
                                     double window_fraction, uint64_t n_neighbors,
                                     std::vector<std::vector<DtwNeighbor>>& out) {
  if (!(window_fraction > 0.0 && window_fraction <= 1.0)) {
    return Status::error("window_fraction must satisfy 0 < value <= 1");
  }
  if (n_neighbors == 0) return Status::error("n_neighbors must be >= 1");
  for (std::span<const double> s : series) {
    if (Status st = validate_dtw_series(s); !st) return st;
  }
  const std::size_t count = series.size();
  const std::size_t k = count <= 1 ? 0 : static_cast<std::size_t>(std::min<uint64_t>(count - 1, n_neighbors));
  std::vector<std::vector<Entry>> heaps(count);
  for (std::vector<Entry>& h : heaps) h.reserve(k);

  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(kNeighborPairBatch);
  std::vector<double> distances;
  std::size_t p = 0, q = 1;
  while (p + 1 < count) {
    pairs.clear();
    while (pairs.size() < kNeighborPairBatch && p + 1 < count) {
      pairs.emplace_back(p, q);
      if (++q == count) {
        ++p;
        q = p + 1;
      }
    }
    distances.assign(pairs.size(), 0.0);
    std::optional<std::string> error = parallel::map_into(
        parallel::default_pool(), distances,
        [&](std::size_t idx, double& slot) -> std::optional<std::string> {
          const std::span<const double> a = series[pairs[idx].first];
          const std::span<const double> b = series[pairs[idx].second];
          const uint64_t longest = std::max(a.size(), b.size());
          const uint64_t diff = a.size() > b.size() ? a.size() - b.size() : b.size() - a.size();
          const uint64_t w = saturating_cast<uint64_t>(std::ceil(static_cast<double>(longest) * window_fraction));
          // Inputs were checked above, so only the recurrence runs per pair.
          const uint64_t band = effective_band(a.size(), b.size(), std::max(w, diff + 1));
          const double cost = banded_dtw_cost(a, b, band);
          if (!std::isfinite(cost)) return std::string(kMsgInfeasible);
          slot = std::sqrt(cost);
          return std::nullopt;
        });
    if (error) return Status::error(std::move(*error));
    for (std::size_t idx = 0; idx < pairs.size(); ++idx) {
      const auto [a, b] = pairs[idx];
      offer(heaps[a], k, {distances[idx], b});
      offer(heaps[b], k, {distances[idx], a});
    }
  }

  out.assign(count, {});
  for (std::size_t i = 0; i < count; ++i) {
    std::sort(heaps[i].begin(), heaps[i].end());
    out[i].reserve(heaps[i].size());
    for (const Entry& e : heaps[i]) out[i].push_back({e.second, e.first});
  }
  return Status::ok();
}

}  // namespace velmora::augmentation
