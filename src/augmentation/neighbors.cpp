#include "augmentation/neighbors.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "augmentation/dtw.hpp"
#include "augmentation/dtw_bounds.hpp"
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

std::vector<DtwNeighbor> sorted_neighbors(std::vector<Entry>& heap) {
  std::sort(heap.begin(), heap.end());
  std::vector<DtwNeighbor> list;
  list.reserve(heap.size());
  for (const Entry& e : heap) list.push_back({e.second, e.first});
  return list;
}

// What a heap admits, read from its root: everything while it is not full,
// otherwise only entries below the root.
struct Gate {
  bool open = true;
  double distance = 0.0;
  uint64_t index = 0;
  double cost_limit = 0.0;  // every cost above it has sqrt(cost) > distance

  // The side of a pair that has no heap.
  static Gate none() { return {false, -1.0, 0, -1.0}; }

  static Gate of(const std::vector<Entry>& heap, std::size_t k) {
    if (k == 0) return none();
    if (heap.size() < k) return {};
    const auto [distance, index] = heap.front();
    // sqrt(c) rounds above distance once c > x^2, x the next double up; two
    // steps up from the rounded square cover its rounding.
    constexpr double kUp = std::numeric_limits<double>::infinity();
    const double x = std::nextafter(distance, kUp);
    const double limit = std::nextafter(std::nextafter(x * x, kUp), kUp);
    return {false, distance, index, limit};
  }

  // True when an entry (d, index) with d >= sqrt(cost_bound) cannot enter.
  bool shuts_out(uint64_t entry_index, double cost_bound) const {
    if (open) return false;
    if (cost_bound > cost_limit) return true;
    return entry_index > index && std::sqrt(cost_bound) >= distance;
  }
};

// Series with what the bounds need: profiles, and envelopes for the band a
// series has against one of its own length.
class Collection {
 public:
  Collection(const std::vector<std::span<const double>>& series, double window_fraction, bool prune)
      : series_(series) {
    if (!prune) return;
    profiles_.reserve(series.size());
    offsets_.reserve(series.size() + 1);
    offsets_.push_back(0);
    for (std::span<const double> s : series) {
      profiles_.push_back(profile_of(s));
      offsets_.push_back(offsets_.back() + s.size());
    }
    upper_.resize(offsets_.back());
    lower_.resize(offsets_.back());
    for (std::size_t i = 0; i < series.size(); ++i) {
      const uint64_t n = series[i].size();
      dtw_envelope(series[i], neighbor_band(n, n, window_fraction), upper_.data() + offsets_[i],
                   lower_.data() + offsets_[i]);
    }
  }

  std::span<const double> operator[](std::size_t i) const { return series_[i]; }
  std::size_t size() const { return series_.size(); }
  const SeriesProfile& profile(std::size_t i) const { return profiles_[i]; }
  const double* upper(std::size_t i) const { return upper_.data() + offsets_[i]; }
  const double* lower(std::size_t i) const { return lower_.data() + offsets_[i]; }

 private:
  const std::vector<std::span<const double>>& series_;
  std::vector<SeriesProfile> profiles_;
  std::vector<std::size_t> offsets_;
  std::vector<double> upper_, lower_;
};

enum class Outcome : uint8_t { Computed, Skipped, Abandoned };

struct PairResult {
  double distance = 0.0;
  Outcome outcome = Outcome::Computed;
};

// Per-thread room for the bound terms and the cost tail of one pair.
struct Scratch {
  std::vector<double> rows, cols, tail;
  void fit(std::size_t n) {
    if (rows.size() < n + 1) {
      rows.resize(n + 1);
      cols.resize(n + 1);
      tail.resize(n + 1);
    }
  }
};

void record(NeighborSearchStats& stats, Outcome outcome) {
  ++stats.pairs;
  stats.skipped += outcome == Outcome::Skipped;
  stats.abandoned += outcome == Outcome::Abandoned;
}

void add(NeighborSearchStats& into, const NeighborSearchStats& s) {
  into.pairs += s.pairs;
  into.skipped += s.skipped;
  into.abandoned += s.abandoned;
}

// Distance of series i of A and j of B (a = A[i] indexes the rows), unless
// the pair provably enters neither A[i]'s heap as index_in_a nor B[j]'s as
// index_in_b. Pairs whose costs might overflow always run to the end, so the
// infeasible-band error surfaces as it would without pruning.
Status evaluate_pair(const Collection& A, std::size_t i, const Collection& B, std::size_t j,
                     double window_fraction, bool prune, const Gate& gate_a, uint64_t index_in_a,
                     const Gate& gate_b, uint64_t index_in_b, PairResult& result) {
  const std::span<const double> a = A[i];
  const std::span<const double> b = B[j];
  const uint64_t n = a.size();
  const uint64_t m = b.size();
  const uint64_t w = neighbor_band(n, m, window_fraction);
  result = {};
  double cost;
  if (prune && !gate_a.open && !gate_b.open && costs_stay_finite(A.profile(i), B.profile(j), n, m)) {
    auto ruled_out = [&](double bound) {
      return gate_a.shuts_out(index_in_a, bound) && gate_b.shuts_out(index_in_b, bound);
    };
    if (ruled_out(lb_kim(A.profile(i), B.profile(j), n, m))) {
      result.outcome = Outcome::Skipped;
      return Status::ok();
    }
    CostCutoff cutoff{std::max(gate_a.cost_limit, gate_b.cost_limit), nullptr};
    if (n == m) {
      thread_local Scratch s;
      s.fit(n);
      const double by_rows = lb_keogh(a, B.upper(j), B.lower(j), cutoff.limit, s.rows.data());
      const double by_cols =
          ruled_out(by_rows) ? by_rows : lb_keogh(b, A.upper(i), A.lower(i), cutoff.limit, s.cols.data());
      if (ruled_out(by_rows) || ruled_out(by_cols)) {
        result.outcome = Outcome::Skipped;
        return Status::ok();
      }
      // tail[r]: what the path adds after row r. By rows: every later row.
      // By columns: every column beyond r + w, which the path has not reached.
      s.tail[n] = 0.0;
      if (by_rows >= by_cols) {
        for (uint64_t r = n; r-- > 0;) s.tail[r] = s.tail[r + 1] + s.rows[r];
      } else {
        for (uint64_t c = n - 1; c-- > 0;) s.cols[c] += s.cols[c + 1];
        for (uint64_t r = 0; r < n; ++r) s.tail[r] = w < n - r ? s.cols[r + w] : 0.0;
      }
      cutoff.tail = s.tail.data();
    }
    const std::optional<double> run = banded_dtw_cost_cutoff(a, b, w, cutoff);
    if (!run) {
      result.outcome = Outcome::Abandoned;
      return Status::ok();
    }
    cost = *run;
  } else {
    cost = banded_dtw_cost(a, b, w);
  }
  if (!std::isfinite(cost)) return Status::error(kMsgInfeasible);
  result.distance = std::sqrt(cost);
  return Status::ok();
}

Status check_arguments(double window_fraction, uint64_t n_neighbors) {
  if (Status st = check_window_fraction(window_fraction); !st) return st;
  if (n_neighbors == 0) return Status::error("n_neighbors must be >= 1");
  return Status::ok();
}

Status check_series(const std::vector<std::span<const double>>& series) {
  for (std::span<const double> s : series) {
    if (Status st = validate_dtw_series(s); !st) return st;
  }
  return Status::ok();
}

parallel::WorkerPool& pool_of(const NeighborSearchOptions& options) {
  return options.pool != nullptr ? *options.pool : parallel::default_pool();
}

}  // namespace

Status check_window_fraction(double window_fraction) {
  if (!(window_fraction > 0.0 && window_fraction <= 1.0)) {
    return Status::error("window_fraction must satisfy 0 < value <= 1");
  }
  return Status::ok();
}

uint64_t neighbor_band(uint64_t n, uint64_t m, double window_fraction) {
  const uint64_t longest = std::max(n, m);
  const uint64_t diff = n > m ? n - m : m - n;
  const uint64_t w = saturating_cast<uint64_t>(std::ceil(static_cast<double>(longest) * window_fraction));
  return effective_band(n, m, std::max(w, diff + 1));
}

Status compute_nearest_dtw_neighbors(const std::vector<std::span<const double>>& series,
                                     double window_fraction, uint64_t n_neighbors,
                                     std::vector<std::vector<DtwNeighbor>>& out,
                                     const NeighborSearchOptions& options,
                                     NeighborSearchStats* stats) {
  if (Status st = check_arguments(window_fraction, n_neighbors); !st) return st;
  if (Status st = check_series(series); !st) return st;
  const std::size_t count = series.size();
  const std::size_t k = count <= 1 ? 0 : static_cast<std::size_t>(std::min<uint64_t>(count - 1, n_neighbors));
  std::vector<std::vector<Entry>> heaps(count);
  for (std::vector<Entry>& h : heaps) h.reserve(k);
  const Collection collection(series, window_fraction, options.prune);
  // Read before each batch and refreshed after its offers: a gate can only be
  // looser than its heap at the moment a pair of the batch is offered.
  std::vector<Gate> gates(count, Gate::of({}, k));
  NeighborSearchStats tally;

  std::vector<std::pair<std::size_t, std::size_t>> pairs;
  pairs.reserve(kNeighborPairBatch);
  std::vector<PairResult> results;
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
    results.assign(pairs.size(), {});
    Status status = parallel::map_into(
        pool_of(options), results, parallel::Keep::lowest_index, [&](std::size_t idx, PairResult& slot) {
          const auto [a, b] = pairs[idx];
          return evaluate_pair(collection, a, collection, b, window_fraction, options.prune, gates[a],
                               b, gates[b], a, slot);
        });
    if (!status) return status;
    for (std::size_t idx = 0; idx < pairs.size(); ++idx) {
      record(tally, results[idx].outcome);
      if (results[idx].outcome != Outcome::Computed) continue;
      const auto [a, b] = pairs[idx];
      offer(heaps[a], k, {results[idx].distance, b});
      offer(heaps[b], k, {results[idx].distance, a});
      gates[a] = Gate::of(heaps[a], k);
      gates[b] = Gate::of(heaps[b], k);
    }
  }

  out.assign(count, {});
  for (std::size_t i = 0; i < count; ++i) out[i] = sorted_neighbors(heaps[i]);
  if (stats != nullptr) *stats = tally;
  return Status::ok();
}

Status compute_dtw_knn(const std::vector<std::span<const double>>& queries,
                       const std::vector<std::span<const double>>& references,
                       double window_fraction, uint64_t n_neighbors,
                       std::vector<std::vector<DtwNeighbor>>& out,
                       const NeighborSearchOptions& options, NeighborSearchStats* stats) {
  if (Status st = check_arguments(window_fraction, n_neighbors); !st) return st;
  if (Status st = check_series(queries); !st) return st;
  if (Status st = check_series(references); !st) return st;
  const std::size_t k = static_cast<std::size_t>(std::min<uint64_t>(references.size(), n_neighbors));
  const Collection qs(queries, window_fraction, options.prune);
  const Collection rs(references, window_fraction, options.prune);
  std::vector<NeighborSearchStats> tallies(queries.size());
  std::vector<std::vector<DtwNeighbor>> lists(queries.size());
  // One query per task, its references in order: each pair sees the heap as
  // it stands, whatever the scheduling.
  Status status = parallel::map_into(
      pool_of(options), lists, parallel::Keep::lowest_index,
      [&](std::size_t qi, std::vector<DtwNeighbor>& list) -> Status {
        std::vector<Entry> heap;
        heap.reserve(k);
        Gate gate = Gate::of(heap, k);
        for (std::size_t r = 0; r < rs.size(); ++r) {
          PairResult result;
          if (Status e = evaluate_pair(qs, qi, rs, r, window_fraction, options.prune, gate, r, Gate::none(),
                                       qi, result);
              !e) {
            return e;
          }
          record(tallies[qi], result.outcome);
          if (result.outcome != Outcome::Computed) continue;
          offer(heap, k, {result.distance, r});
          gate = Gate::of(heap, k);
        }
        list = sorted_neighbors(heap);
        return Status::ok();
      });
  if (!status) return status;
  out = std::move(lists);
  if (stats != nullptr) {
    *stats = {};
    for (const NeighborSearchStats& t : tallies) add(*stats, t);
  }
  return Status::ok();
}

}  // namespace velmora::augmentation
