// Python entries of the batch submodule.
#include "batch/batch.hpp"
#include "bindings/batch_args.hpp"
#include "bindings/pool_call.hpp"
#include "bindings/tables.hpp"
#include "parallel/pool.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;

// The result's buffers are moved into the dict, which leaves r emptied.
PyObject* series_dict(SeriesResult&& r) {
  return frame::dict_of({
      {"values", frame::wrap_f64(std::move(r.values))},
      {"cp_indices", frame::wrap_i64(std::move(r.cp_indices))},
      {"anom_indices", frame::wrap_i64(std::move(r.anom_indices))},
      {"miss_indices", frame::wrap_i64(std::move(r.miss_indices))},
  });
}

// Consumes `results`: every entry is moved out while its dict is built.
PyObject* series_list(std::vector<SeriesResult>&& results) {
  return frame::list_of(results.size(), [&](std::size_t i) { return series_dict(std::move(results[i])); });
}

PyObject* generate_batch(Args& a) {
  BatchSpec spec;
  uint64_t n_workers;
  if (!read_batch_args(a, spec, n_workers)) return nullptr;
  // An empty batch returns an empty list without starting a pool.
  if (spec.lengths.empty()) return PyList_New(0);
  Status status;
  std::vector<SeriesResult> results;
  // A false return means a Python error is already set. Otherwise `status` holds the lambda's
  // result, and the pi_seeds check comes before run_batch.
  if (!run_on_pool(n_workers, status, [&](parallel::WorkerPool& pool) {
        Status s = check_pi_seeds(spec);
        return s ? run_batch(spec, pool, results) : s;
      }))
    return nullptr;
  if (!status) return frame::fail(status);
  return series_list(std::move(results));
}

// With no specs, the pool is never started and `results` stays empty, so an empty list is
// returned.
PyObject* generate_multi_batch(Args& a) {
  std::vector<BatchSpec> specs;
  uint64_t n_workers;
  if (!read_multi_batch_args(a, specs, n_workers)) return nullptr;
  std::vector<std::vector<SeriesResult>> results;
  Status status;
  if (!specs.empty()) {
    if (!run_on_pool(n_workers, status,
                     [&](parallel::WorkerPool& pool) { return run_multi_batch(specs, pool, results); }))
      return nullptr;
    if (!status) return frame::fail(status);
  }
  // One inner list per spec, in spec order.
  return frame::list_of(results.size(), [&](std::size_t i) { return series_list(std::move(results[i])); });
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/batch_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> batch_rows() { return kRows; }

}  // namespace velmora::bindings
