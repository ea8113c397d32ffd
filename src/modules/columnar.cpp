// velmora._columnar: the batch entries returning flat arrays. Each call
// fills one values buffer (and one per injection) that NumPy adopts as is.
#include "batch/columnar.hpp"
#include "batch/rows.hpp"
#include "bindings/batch_args.hpp"
#include "bindings/pool_call.hpp"
#include "frame/extension.hpp"
#include "parallel/pool.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;

// The capsule destructor frees the buffer once the array owning the capsule is collected; its name
// must match the one passed to PyCapsule_New.
void free_owned(PyObject* capsule) { free_buffer(PyCapsule_GetPointer(capsule, "velmora.columnar")); }

// A 1-D array over the buffer, which the array then owns.
template <class T>
PyObject* adopt(OwnedArray<T>& owned, int typenum) {
  // On early failure owned still holds the buffer and frees it itself.
  if (!frame::ensure_numpy()) return nullptr;
  npy_intp dims[1] = {static_cast<npy_intp>(owned.size())};
  T* data = owned.data();
  PyObject* capsule = PyCapsule_New(data, "velmora.columnar", &free_owned);
  if (capsule == nullptr) return nullptr;
  // Released only after the capsule exists; releasing earlier would leave the buffer with no owner
  // if PyCapsule_New failed.
  owned.release();
  return frame::array_owning(data, dims[0], typenum, capsule);
}

// Eight arrays: the values with their offsets, then an index array with offsets for each of change
// points, anomalies and missing values.
PyObject* batch_dict(ColumnarBatch& b) {
  return frame::dict_of({
      {"values", adopt(b.values.values, NPY_FLOAT64)},
      {"offsets", adopt(b.values.offsets, NPY_INT64)},
      {"cp_indices", adopt(b.cp_indices.values, NPY_INT64)},
      {"cp_offsets", adopt(b.cp_indices.offsets, NPY_INT64)},
      {"anom_indices", adopt(b.anom_indices.values, NPY_INT64)},
      {"anom_offsets", adopt(b.anom_indices.offsets, NPY_INT64)},
      {"miss_indices", adopt(b.miss_indices.values, NPY_INT64)},
      {"miss_offsets", adopt(b.miss_indices.offsets, NPY_INT64)},
  });
}

// Runs the specs on the pool n_workers selects; `check` runs there first,
// as the list-returning entries do.
template <class Check>
bool run_specs(const std::vector<BatchSpec>& specs, uint64_t n_workers, Check&& check,
               std::vector<ColumnarBatch>& out) {
  Status status;
  // A false from run_on_pool is returned at once; otherwise the status it filled decides between
  // success and frame::fail.
  if (!run_on_pool(n_workers, status, [&](parallel::WorkerPool& pool) {
        Status s = check();
        // A failing check is returned as the status, so the batches never run.
        return s ? run_columnar_batches(specs, pool, out) : s;
      }))
    return false;
  if (!status) {
    frame::fail(status);
    return false;
  }
  return true;
}

// Series of no spec at all: nothing to run, so no pool and no checks.
ColumnarBatch empty_batch() {
  // Runs a single default spec so that the empty result has the same arrays as a real batch.
  std::vector<ColumnarBatch> out;
  std::vector<BatchSpec> none(1);
  run_columnar_batches(none, parallel::default_pool(), out);
  return std::move(out.front());
}

PyObject* generate_batch(Args& a) {
  std::vector<BatchSpec> specs(1);
  uint64_t n_workers;
  if (!read_batch_args(a, specs[0], n_workers)) return nullptr;
  // The columnar entries always set package_kinds.
  specs[0].package_kinds = true;
  std::vector<ColumnarBatch> out;
  // No lengths means no series, so both the pool and check_pi_seeds are skipped.
  if (specs[0].lengths.empty()) {
    out.push_back(empty_batch());
  } else if (!run_specs(specs, n_workers, [&] { return check_pi_seeds(specs[0]); }, out)) {
    return nullptr;
  }
  return batch_dict(out.front());
}

PyObject* generate_multi_batch(Args& a) {
  std::vector<BatchSpec> specs;
  uint64_t n_workers;
  if (!read_multi_batch_args(a, specs, n_workers)) return nullptr;
  for (BatchSpec& spec : specs) spec.package_kinds = true;
  std::vector<ColumnarBatch> out;
  // An empty spec list gives an empty list without choosing a pool; the multi entry has no extra
  // check.
  if (!specs.empty() && !run_specs(specs, n_workers, [] { return Status::ok(); }, out)) return nullptr;
  // One dict per batch, in spec order.
  return frame::list_of(out.size(), [&](std::size_t i) { return batch_dict(out[i]); });
}

PyObject* generate_rows(Args& a) {
  RowsInput in;
  PyObject* configs = nullptr;
  uint64_t n_workers;
  // Arguments are read strictly in signature order; each array_copy copies the caller's data.
  if (!a.array_copy(in.codes) || !a.array_copy(in.scalars) || !a.array_copy(in.scalar_offsets) ||
      !a.array_copy(in.arrays) || !a.array_copy(in.array_offsets) || !a.array_copy(in.array_index) ||
      !a.array_copy(in.lengths) || !a.array_copy(in.gen_seeds) || !a.array_copy(in.pi_seeds) || !a.list(configs))
    return nullptr;
  // The loop ends when list_item_ref yields null.
  for (Py_ssize_t i = 0;; ++i) {
    PyObject* item = frame::list_item_ref(configs, i);
    if (item == nullptr) break;
    bool ok = frame::convert::check_dict(item);
    // Only an item that passed check_dict is converted.
    if (ok) in.configs.push_back(read_pattern_config(item));
    // The item reference is dropped before the check result is acted on.
    Py_DECREF(item);
    if (!ok) {
      // The note tells the caller which argument held the item that is not a dict.
      frame::add_note("while processing 'pi_configs'");
      return nullptr;
    }
  }
  if (!a.array_copy(in.config_index) || !a.array_copy(in.config_values) || !a.uint64(n_workers)) return nullptr;
  // Validated before run_on_pool, so bad input never chooses or starts a pool.
  Status status = check_rows(in);
  if (!status) {
    frame::fail(status);
    return nullptr;
  }
  ColumnarBatch out;
  // Zero series returns the shared empty shape without running anything.
  if (in.n_series() == 0) {
    ColumnarBatch none = empty_batch();
    return batch_dict(none);
  }
  if (!run_on_pool(n_workers, status, [&](parallel::WorkerPool& pool) { return run_rows(in, pool, out); }))
    return nullptr;
  if (!status) {
    frame::fail(status);
    return nullptr;
  }
  return batch_dict(out);
}

// The rows come from the generated table for this module.
const frame::FunctionRow kRows[] = {
#include "modules/generated/columnar_rows.inc"
};

}  // namespace

// This is the function that module.cpp reaches through the Submodule table to add these functions
// to velmora._lib.
std::span<const frame::FunctionRow> columnar_rows() { return kRows; }

}  // namespace velmora::bindings

// Defines the standalone velmora._columnar extension with the same rows.
VELMORA_EXTENSION_MODULE(_columnar, "Batches of series as flat NumPy arrays (values with offsets).",
                         velmora::bindings::columnar_rows)
