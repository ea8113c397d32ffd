// Argument handling of the decomposition, feature and bootstrap functions.
// Inputs are copied under the lock; every core validates its own series, so
// the only checks made here are the panel offsets.
#include "bindings/features.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "augmentation/bootstrap.hpp"
#include "augmentation/decompose.hpp"
#include "augmentation/feature_set.hpp"
#include "augmentation/features.hpp"
#include "augmentation/mar_scoring.hpp"
#include "batch/mar_layout.hpp"
#include "bindings/pool_call.hpp"

namespace velmora::bindings {
namespace {

namespace convert = frame::convert;

// Builds a Python list of n floats, read from v[0, n).
PyObject* float_list(const double* v, std::size_t n) {
  return frame::list_of(n, [v](std::size_t i) { return PyFloat_FromDouble(v[i]); });
}

}  // namespace

// Returns (trend, seasonal, residual), each as a float64 array.
PyObject* classical_decompose(frame::Args& a) {
  std::vector<double> values;
  std::optional<uint64_t> period;
  if (!a.array_copy(values) || !a.optional_uint64(period)) return nullptr;
  Status status;
  Decomposition d;
  if (!frame::run_released([&] { status = classical_decomposition(values, period, d); })) return nullptr;
  if (!status) return frame::fail(status);
  return frame::tuple_of({frame::wrap_f64(std::move(d.trend)), frame::wrap_f64(std::move(d.seasonal)),
                   frame::wrap_f64(std::move(d.residual))});
}

// Returns the four features as a tuple in this order: spectral entropy, trend strength, seasonal
// strength, lag-1 autocorrelation.
PyObject* compute_features(frame::Args& a) {
  std::vector<double> values;
  std::optional<uint64_t> period;
  if (!a.array_copy(values) || !a.optional_uint64(period)) return nullptr;
  Status status;
  BasicFeatures f;
  if (!frame::run_released([&] { status = basic_features(values, period, f); })) return nullptr;
  if (!status) return frame::fail(status);
  return frame::tuple_of({PyFloat_FromDouble(f.spectral_entropy), PyFloat_FromDouble(f.trend_strength),
                   PyFloat_FromDouble(f.seasonal_strength), PyFloat_FromDouble(f.acf1)});
}

// The feature set is returned as a plain list of floats.
PyObject* compute_feature_set(frame::Args& a) {
  std::vector<double> values;
  std::optional<uint64_t> period, window_size;
  if (!a.array_copy(values) || !a.optional_uint64(period) || !a.optional_uint64(window_size))
    return nullptr;
  Status status;
  FeatureSet f;
  if (!frame::run_released([&] { status = feature_set(values, period, window_size, f); }))
    return nullptr;
  if (!status) return frame::fail(status);
  return float_list(f.data(), f.size());
}

PyObject* compute_feature_set_batch(frame::Args& a) {
  std::vector<double> values;
  std::vector<int64_t> offsets;
  std::optional<uint64_t> period, window_size;
  uint64_t n_workers;
  if (!a.array_copy(values) || !a.array_copy(offsets) || !a.optional_uint64(period) ||
      !a.optional_uint64(window_size) || !a.uint64(n_workers))
    return nullptr;
  // The panel offsets are checked against the values length before any pool starts; a failing
  // check raises without doing any work.
  if (Status s = check_offsets(offsets, values.size()); !s) return frame::fail(s);
  Status status;
  std::vector<double> out;
  // A false return means a Python error is already set. Otherwise `status` carries the result of
  // feature_set_batch.
  if (!run_on_pool(n_workers, status, [&](parallel::WorkerPool& pool) {
        return feature_set_batch(values, offsets, period, window_size, pool, out);
      }))
    return nullptr;
  if (!status) return frame::fail(status);
  return frame::wrap_f64(std::move(out));
}

PyObject* moving_block_bootstrap(frame::Args& a) {
  std::vector<double> values;
  uint64_t block_size, seed;
  std::optional<uint64_t> period;
  if (!a.array_copy(values) || !a.uint64(block_size) || !a.uint64(seed) || !a.optional_uint64(period))
    return nullptr;
  Status status;
  std::vector<std::vector<double>> out;
  // One seed yields exactly one resample, so only the first output is returned.
  const uint64_t seeds[] = {seed};
  if (!frame::run_released(
          [&] { status = velmora::moving_block_bootstrap(values, block_size, seeds, period, out); }))
    return nullptr;
  if (!status) return frame::fail(status);
  return frame::wrap_f64(std::move(out.front()));
}

// Each seed gives one resample; the resamples are returned as a list, in seed order.
PyObject* moving_block_bootstrap_many(frame::Args& a) {
  std::vector<double> values;
  uint64_t block_size;
  std::vector<uint64_t> seeds;
  std::optional<uint64_t> period;
  if (!a.array_copy(values) || !a.uint64(block_size) || !a.uint64_sequence(seeds) ||
      !a.optional_uint64(period))
    return nullptr;
  Status status;
  std::vector<std::vector<double>> out;
  if (!frame::run_released(
          [&] { status = velmora::moving_block_bootstrap(values, block_size, seeds, period, out); }))
    return nullptr;
  if (!status) return frame::fail(status);
  return frame::list_of(out.size(), [&](std::size_t i) { return frame::wrap_f64(std::move(out[i])); });
}

namespace {

// Each element must itself be a sequence of floats; this reads the array list of one MAR
// candidate.
bool to_array_list(PyObject* o, std::vector<std::vector<double>>& out) {
  return convert::sequence_of(o, out, convert::double_sequence);
}

// A candidate without a score becomes None; otherwise each entry becomes a list of its four
// floats.
PyObject* candidate_entry(const CandidateScore& c) {
  if (!c) Py_RETURN_NONE;
  return frame::list_of(c->size(), [&](std::size_t j) { return float_list((*c)[j].data(), 4); });
}

}  // namespace

PyObject* mar_features_batch(frame::Args& a) {
  std::vector<std::vector<double>> scalars;
  std::vector<std::vector<std::vector<double>>> arrays;
  std::vector<uint64_t> lengths;
  std::vector<std::vector<uint64_t>> seeds;
  std::optional<uint64_t> period;
  uint64_t n_workers;
  if (!a.sequence(scalars, convert::double_sequence) || !a.sequence(arrays, to_array_list) ||
      !a.uint64_sequence(lengths) || !a.sequence(seeds, convert::uint64_sequence) ||
      !a.optional_uint64(period) || !a.uint64(n_workers))
    return nullptr;
  std::vector<MarCandidate> candidates;
  // scalars, arrays and seeds must all have one entry per candidate. Only then are candidates
  // built, each taking its seeds by move.
  const bool counts_match = scalars.size() == arrays.size() && scalars.size() == seeds.size();
  if (counts_match) {
    candidates.resize(scalars.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) candidates[i].seeds = std::move(seeds[i]);
  }
  if (!counts_match ||
      !mar_score_dimensions_valid(candidates.size(), candidates.size(), candidates, lengths)) {
    return frame::value_error("invalid MAR feature batch dimensions or lengths");
  }
  // The same layout rules as batch kind 30; a refused layout fails its
  // candidate. The params view arrays[i], which outlives the scoring.
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // A fresh MarParams per candidate; only a layout that read_mar_layout accepts is stored.
    MarParams p;
    if (read_mar_layout(scalars[i], arrays[i], p)) candidates[i].params = p;
  }
  std::vector<CandidateScore> results;
  Status status;
  // A false return means a Python error is already set; scoring runs on the pool with the lengths
  // and the optional period.
  if (!run_on_pool(n_workers, status, [&](parallel::WorkerPool& pool) {
        return score_mar_candidates(candidates, lengths, period, pool, results);
      }))
    return nullptr;
  if (!status) return frame::fail(status);
  // One entry per candidate, in input order, each either None or a list of score rows.
  return frame::list_of(results.size(), [&](std::size_t i) { return candidate_entry(results[i]); });
}

}  // namespace velmora::bindings
