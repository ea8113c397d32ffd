/*
 * Computes DTW barycentre averages. Each copy starts as the reference and is repeatedly replaced
 * by the weighted mean of every series point that DTW aligns to each of its positions.
 * align_series_list aligns a target against the list group by group and feeds the paths to a
 * visitor. update_copy accumulates those paths into one copy. compute_dba checks limits, caches
 * the first iteration's alignments against the reference, and runs the copies in parallel groups,
 * checking for interrupts between groups.
 */
#include "augmentation/dba.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "parallel/pool.hpp"

namespace velmora::augmentation {
namespace {

constexpr uint64_t kMaxOutputValues = 8388608;  // 64 MiB of float64
constexpr uint64_t kMaxCachePairs = 4194304;    // 64 MiB of path pairs

using SeriesList = std::vector<std::span<const double>>;
using Paths = std::vector<std::vector<PathPair>>;

// Each row needs one finite, non-negative weight per list entry, and its sum must be positive and
// finite. An all-zero row is rejected, and so is a row whose sum overflows to infinity.
bool valid_weight_row(const std::vector<double>& row, std::size_t f) {
  if (row.size() != f) return false;
  double sum = -0.0;
  for (double w : row) {
    if (!std::isfinite(w) || w < 0.0) return false;
    sum += w;
  }
  return sum > 0.0 && std::isfinite(sum);
}

// One DBA update of copy x. With a cache the paths are the ones computed
// against the reference; otherwise x is aligned afresh. x is written only
// after every path has been accumulated.
Status update_copy(std::vector<double>& x, const std::vector<double>& weights,
                   const SeriesList& list, const Paths* cache, std::optional<uint64_t> band,
                   bool parallel) {
  const std::size_t r = x.size();
  // For each position i of x, sums collects the weighted values of the series points aligned to i,
  // and totals collects their weights.
  std::vector<double> sums(r, 0.0);
  std::vector<double> totals(r, 0.0);
  auto accumulate = [&](std::size_t k, const std::vector<PathPair>& path) {
    const double wk = weights[k];
    const double* s = list[k].data();
    for (const PathPair& p : path) {
      sums[p.i] += s[p.j] * wk;
      totals[p.i] += wk;
    }
  };
  if (cache != nullptr) {
    for (std::size_t k = 0; k < list.size(); ++k) accumulate(k, (*cache)[k]);
  } else {
    Status s = align_series_list(x, list, band, parallel,
                                 [&](std::size_t k, std::vector<PathPair>&& path) { accumulate(k, path); });
    if (!s) return s;
  }
  for (std::size_t i = 0; i < r; ++i) {
    // A position whose aligned weights are all zero keeps its previous value instead of dividing
    // by zero.
    if (totals[i] > 0.0) x[i] = sums[i] / totals[i];
  }
  return Status::ok();
}

}  // namespace

Status align_series_list(std::span<const double> target, const SeriesList& series,
                         std::optional<uint64_t> band, bool parallel,
                         const std::function<void(std::size_t, std::vector<PathPair>&&)>& visit) {
  const std::size_t f = series.size();
  // Only one group's alignments are held at a time. visit runs after the whole group is done, so
  // paths arrive in series order whichever thread produced them.
  for (std::size_t g0 = 0; g0 < f; g0 += kDbaGroupSize) {
    const std::size_t g = std::min(kDbaGroupSize, f - g0);
    std::vector<DtwAlignment> alignments(g);
    auto align = [&](std::size_t k) { return compute_dtw_alignment(target, series[g0 + k], band, alignments[k]); };
    if (parallel && g > 1) {
      // The lowest-indexed error, whatever the scheduling.
      Status s = parallel::map_indexed(parallel::default_pool(), g, parallel::Keep::lowest_index, align);
      if (!s) return s;
    } else {
      for (std::size_t k = 0; k < g; ++k) {
        if (Status s = align(k); !s) return s;
      }
    }
    for (std::size_t k = 0; k < g; ++k) visit(g0 + k, std::move(alignments[k].path));
  }
  return Status::ok();
}

Status compute_dba(std::span<const double> reference, const SeriesList& neighbors,
                   const std::vector<std::vector<double>>& weight_rows, uint64_t n_iterations,
                   std::optional<uint64_t> band, const InterruptCheck& check_interrupt,
                   std::vector<std::vector<double>>& copies) {
  if (n_iterations < 1 || n_iterations > 1000) {
    return Status::error("n_iterations must be in [1, 1000]");
  }
  const std::size_t c = weight_rows.size();
  if (c < 1 || c > 1000) return Status::error("DBA requires between 1 and 1000 copies");
  const uint64_t r = reference.size();
  // This caps c × r at 8388608 values; for example, r = 10000 allows at most 838 copies. An empty
  // reference skips this check and fails the series validation below.
  if (r != 0 && c > kMaxOutputValues / r) {
    return Status::error("DBA output exceeds 64 MiB; reduce copies or series length");
  }

  SeriesList list;
  list.reserve(1 + neighbors.size());
  // The reference is entry 0 of the list, so the first weight of each row applies to the reference
  // itself.
  list.push_back(reference);
  list.insert(list.end(), neighbors.begin(), neighbors.end());
  for (std::span<const double> s : list) {
    if (Status st = validate_dtw_series(s); !st) return st;
  }
  const std::size_t f = list.size();
  for (const std::vector<double>& row : weight_rows) {
    if (!valid_weight_row(row, f)) {
      return Status::error("weights must be non-negative and match all input series");
    }
  }
  uint64_t cache_pairs = 0;
  for (std::span<const double> s : list) {
    const uint64_t len = s.size();
    // A path has at most r + len pairs, which is the bound the alignment reserves for. Both
    // additions are checked before they can wrap.
    if (len > UINT64_MAX - r || cache_pairs > UINT64_MAX - (r + len)) {
      return Status::error("DBA alignment cache size overflow");
    }
    cache_pairs += r + len;
  }
  if (cache_pairs > kMaxCachePairs) {
    return Status::error("DBA alignment cache exceeds 64 MiB; shorten series or reduce neighbors");
  }

  auto interrupted = [&] { return check_interrupt && check_interrupt(); };
  if (interrupted()) return Status::error(kMsgDbaInterrupted);

  // Every copy starts as the reference, so the first iteration shares one
  // set of alignments.
  Paths cache(f);
  Status s = align_series_list(reference, list, band, true,
                               [&](std::size_t k, std::vector<PathPair>&& path) { cache[k] = std::move(path); });
  if (!s) return s;

  std::vector<std::vector<double>> work(c, std::vector<double>(reference.begin(), reference.end()));
  for (uint64_t t = 0; t < n_iterations; ++t) {
    // After the first iteration the copies differ from the reference, so each one is realigned
    // afresh.
    const Paths* shared = t == 0 ? &cache : nullptr;
    for (std::size_t g0 = 0; g0 < c; g0 += kDbaGroupSize) {
      if (interrupted()) return Status::error(kMsgDbaInterrupted);
      const std::size_t g = std::min(kDbaGroupSize, c - g0);
      // Parallel across copies; a lone copy spreads its own alignments instead.
      Status updated = parallel::map_indexed(parallel::default_pool(), g, parallel::Keep::lowest_index,
                                             [&](std::size_t k) {
                                               // The final argument spreads alignments over the
                                               // pool only when there is a single copy; otherwise
                                               // parallelism comes from running copies side by
                                               // side.
                                               return update_copy(work[g0 + k], weight_rows[g0 + k], list,
                                                                  shared, band, c == 1);
                                             });
      if (!updated) return updated;
    }
    // Releases the cached paths once every copy of the first iteration has used them.
    if (t == 0) Paths().swap(cache);
  }
  if (interrupted()) return Status::error(kMsgDbaInterrupted);
  // copies is written only on success, so an error or an interrupt leaves it unchanged.
  copies = std::move(work);
  return Status::ok();
}

}  // namespace velmora::augmentation
