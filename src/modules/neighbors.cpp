// velmora._neighbors: nearest neighbours by DTW distance, queries against
// references and (privately) every series against the others with the
// pruning switchable, for tests and benchmarks.
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "augmentation/dtw.hpp"
#include "augmentation/dtw_bounds.hpp"
#include "augmentation/neighbors.hpp"
#include "bindings/pool_call.hpp"
#include "bindings/series_list.hpp"
#include "frame/extension.hpp"

namespace velmora::bindings {
namespace {

namespace aug = velmora::augmentation;

// The search's own arguments after the series: window_fraction, n_neighbors,
// n_workers, prune, stats, in signature order.
struct SearchArgs {
  double window_fraction = 0.0;
  uint64_t n_neighbors = 0;
  uint64_t n_workers = 0;
  bool prune = true;
  bool stats = false;

  bool take(frame::Args& a) {
    return a.float64(window_fraction) && a.uint64(n_neighbors) && a.uint64(n_workers) &&
           a.boolean(prune) && a.boolean(stats);
  }
};

// The result, followed by (pairs, skipped, abandoned) when asked for.
PyObject* with_stats(PyObject* result, const SearchArgs& args, const aug::NeighborSearchStats& s) {
  if (result == nullptr || !args.stats) return result;
  PyObject* counts = Py_BuildValue("(KKK)", static_cast<unsigned long long>(s.pairs),
                                   static_cast<unsigned long long>(s.skipped),
                                   static_cast<unsigned long long>(s.abandoned));
  return frame::tuple_of({result, counts});
}

PyObject* knn_entry(frame::Args& a) {
  Series queries, references;
  SearchArgs args;
  if (!take_series(a, queries) || !take_series(a, references) || !args.take(a)) return nullptr;
  const std::vector<std::span<const double>> q = spans_of(queries);
  const std::vector<std::span<const double>> r = spans_of(references);
  std::vector<std::vector<aug::DtwNeighbor>> lists;
  aug::NeighborSearchStats stats;
  Status status;
  if (!run_on_pool(args.n_workers, status, [&](parallel::WorkerPool& pool) {
        return aug::compute_dtw_knn(q, r, args.window_fraction, args.n_neighbors, lists,
                                    {args.prune, &pool}, &stats);
      }))
    return nullptr;
  if (!status) return frame::fail(status);
  // Every list has min(R, n_neighbors) entries: row-major flat arrays.
  std::vector<int64_t> indices;
  std::vector<double> distances;
  for (const std::vector<aug::DtwNeighbor>& list : lists) {
    for (const aug::DtwNeighbor& nb : list) {
      indices.push_back(static_cast<int64_t>(nb.index));
      distances.push_back(nb.distance);
    }
  }
  return with_stats(frame::tuple_of({frame::wrap_i64(std::move(indices)), frame::wrap_f64(std::move(distances))}),
                    args, stats);
}

PyObject* all_pairs_entry(frame::Args& a) {
  Series series;
  SearchArgs args;
  if (!take_series(a, series) || !args.take(a)) return nullptr;
  const std::vector<std::span<const double>> spans = spans_of(series);
  std::vector<std::vector<aug::DtwNeighbor>> lists;
  aug::NeighborSearchStats stats;
  Status status;
  if (!run_on_pool(args.n_workers, status, [&](parallel::WorkerPool& pool) {
        return aug::compute_nearest_dtw_neighbors(spans, args.window_fraction, args.n_neighbors, lists,
                                                  {args.prune, &pool}, &stats);
      }))
    return nullptr;
  if (!status) return frame::fail(status);
  return with_stats(wrap_neighbor_lists(lists), args, stats);
}

// The cost bounds the searches use for one pair, for tests: (LB_Kim, LB_Keogh
// of a against b's envelope, of b against a's), the last two None unless the
// lengths are equal.
PyObject* bounds_entry(frame::Args& a) {
  std::vector<double> x, y;
  double window_fraction;
  if (!a.array_copy(x) || !a.array_copy(y) || !a.float64(window_fraction)) return nullptr;
  Status status = aug::check_window_fraction(window_fraction);
  for (const std::vector<double>* s : {&x, &y}) {
    if (status) status = aug::validate_dtw_series(*s);
  }
  if (!status) return frame::fail(status);
  const uint64_t n = x.size(), m = y.size();
  const double kim = aug::lb_kim(aug::profile_of(x), aug::profile_of(y), n, m);
  if (n != m) return Py_BuildValue("(dOO)", kim, Py_None, Py_None);
  const uint64_t w = aug::neighbor_band(n, n, window_fraction);
  std::vector<double> ux(n), lx(n), uy(n), ly(n);
  aug::dtw_envelope(x, w, ux.data(), lx.data());
  aug::dtw_envelope(y, w, uy.data(), ly.data());
  constexpr double kNever = std::numeric_limits<double>::infinity();
  return Py_BuildValue("(ddd)", kim, aug::lb_keogh(x, uy.data(), ly.data(), kNever, nullptr),
                       aug::lb_keogh(y, ux.data(), lx.data(), kNever, nullptr));
}

const frame::FunctionRow kRows[] = {
#include "modules/generated/neighbors_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> neighbors_rows() { return kRows; }

}  // namespace velmora::bindings

VELMORA_EXTENSION_MODULE(_neighbors, "Nearest neighbours by DTW distance.", velmora::bindings::neighbors_rows)
