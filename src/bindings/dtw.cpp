// Argument handling of the DTW distance and alignment, DBA and the
// neighbour search. Every array is copied while the lock is held; the cores
// then run without it.
#include "bindings/dtw.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "augmentation/dba.hpp"
#include "augmentation/dtw.hpp"
#include "augmentation/neighbors.hpp"
#include "bindings/series_list.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;
namespace convert = frame::convert;
namespace aug = velmora::augmentation;

// One message, shared by the distance, alignment and DBA entries.
constexpr const char* kMsgBandNegative = "band must be non-negative when provided";

// Callers reject negative bands before calling this, so the cast never sees a negative value; an
// absent band stays empty.
std::optional<uint64_t> to_unsigned_band(const std::optional<int64_t>& band) {
  if (!band) return std::nullopt;
  return static_cast<uint64_t>(*band);
}

// Holds the first exception raised by a signal handler during a DBA run.
// Touched only with the interpreter lock held.
class InterruptSlot {
 public:
  // Moves the pending Python error into the slot unless one is kept already.
  void keep_pending_error() {
    // Only the first interrupt is kept; the error fetched on later calls is dropped.
    std::lock_guard<std::mutex> lock(mu_);
    frame::compat::RaisedError error = frame::compat::RaisedError::fetch();
    if (!kept_) kept_ = std::move(error);
  }

  // Replaces any current error by the kept exception; false when empty.
  bool raise_kept() {
    std::lock_guard<std::mutex> lock(mu_);
    if (!kept_) return false;
    // The kept exception replaces any error set meanwhile, for example one from run_released.
    PyErr_Clear();
    kept_.restore();
    return true;
  }

 private:
  std::mutex mu_;
  frame::compat::RaisedError kept_;
};

// With single set, the first result is returned as one array; otherwise every result is returned,
// in a list.
PyObject* run_dba(const std::vector<double>& reference, const Series& neighbors,
                  const Series& weights, uint64_t n_iterations, std::optional<int64_t> band,
                  bool single) {
  if (band && *band < 0) return frame::value_error(kMsgBandNegative);
  // The spans view `neighbors`, which outlives the released run.
  const std::vector<std::span<const double>> neighbor_spans = spans_of(neighbors);
  InterruptSlot slot;
  // Runs on the calling thread between groups: take the lock back just long
  // enough for pending signal handlers.
  const aug::InterruptCheck check = [&slot]() {
    // The check is called while the lock is released, so it reacquires the lock just for the
    // signal handlers.
    PyGILState_STATE state = PyGILState_Ensure();
    const bool raised = PyErr_CheckSignals() != 0;
    // A raised signal is stored, and true is returned to the DBA core.
    if (raised) slot.keep_pending_error();
    PyGILState_Release(state);
    return raised;
  };
  Series copies;
  Status status;
  const bool ran = frame::run_released([&] {
    status = aug::compute_dba(reference, neighbor_spans, weights, n_iterations,
                              to_unsigned_band(band), check, copies);
  });
  // A kept interrupt takes precedence over a run_released failure and over the core's status.
  if (slot.raise_kept()) return nullptr;
  if (!ran) return nullptr;
  if (!status) return frame::fail(status);
  if (single) return frame::wrap_f64(std::move(copies.front()));
  return frame::list_of(copies.size(), [&](std::size_t i) { return frame::wrap_f64(std::move(copies[i])); });
}

}  // namespace

PyObject* dtw_distance_entry(Args& a) {
  std::vector<double> x, y;
  std::optional<int64_t> band;
  if (!a.array_copy(x) || !a.array_copy(y) || !a.optional_int64(band)) return nullptr;
  // The band is checked after the arrays are copied, but before any work starts.
  if (band && *band < 0) return frame::value_error(kMsgBandNegative);
  double distance = 0.0;
  Status status;
  if (!frame::run_released(
          [&] { status = aug::compute_dtw_distance(x, y, to_unsigned_band(band), distance); }))
    return nullptr;
  if (!status) return frame::fail(status);
  return PyFloat_FromDouble(distance);
}

PyObject* dtw_alignment_entry(Args& a) {
  std::vector<double> x, y;
  std::optional<int64_t> band;
  if (!a.array_copy(x) || !a.array_copy(y) || !a.optional_int64(band)) return nullptr;
  if (band && *band < 0) return frame::value_error(kMsgBandNegative);
  aug::DtwAlignment alignment;
  Status status;
  if (!frame::run_released(
          [&] { status = aug::compute_dtw_alignment(x, y, to_unsigned_band(band), alignment); }))
    return nullptr;
  if (!status) return frame::fail(status);

  const std::vector<aug::PathPair>& path = alignment.path;
  PyObject* list = frame::list_of(path.size(), [&](std::size_t k) {
    // Each path step becomes a pair of unsigned 64-bit integers.
    return Py_BuildValue("(KK)", static_cast<unsigned long long>(path[k].i),
                         static_cast<unsigned long long>(path[k].j));
  });
  // Returns a pair: the distance, then the list of (i, j) steps.
  return frame::tuple_of({PyFloat_FromDouble(alignment.distance), list});
}

PyObject* nearest_dtw_neighbors_entry(Args& a) {
  Series series;
  double window_fraction;
  uint64_t n_neighbors;
  if (!take_series(a, series) || !a.float64(window_fraction) ||
      !a.uint64(n_neighbors))
    return nullptr;
  // The spans view `series`, which stays alive until the released search ends.
  const std::vector<std::span<const double>> spans = spans_of(series);
  std::vector<std::vector<aug::DtwNeighbor>> neighbors;
  Status status;
  if (!frame::run_released([&] {
        status = aug::compute_nearest_dtw_neighbors(spans, window_fraction, n_neighbors, neighbors);
      }))
    return nullptr;
  if (!status) return frame::fail(status);

  // One neighbour list per input series.
  return wrap_neighbor_lists(neighbors);
}

PyObject* dba_barycenter_entry(Args& a) {
  std::vector<double> reference;
  Series neighbors;
  // A single weight array fills the only slot, matching the one-barycenter call.
  Series weights(1);
  uint64_t n_iterations;
  std::optional<int64_t> band;
  if (!a.array_copy(reference) || !take_series(a, neighbors) ||
      !a.array_copy(weights[0]) || !a.uint64(n_iterations) || !a.optional_int64(band))
    return nullptr;
  return run_dba(reference, neighbors, weights, n_iterations, band, true);
}

PyObject* dba_barycenters_entry(Args& a) {
  std::vector<double> reference;
  Series neighbors;
  Series weights;
  uint64_t n_iterations;
  std::optional<int64_t> band;
  if (!a.array_copy(reference) || !take_series(a, neighbors) ||
      !a.sequence(weights, convert::double_sequence) || !a.uint64(n_iterations) ||
      !a.optional_int64(band))
    return nullptr;
  return run_dba(reference, neighbors, weights, n_iterations, band, false);
}

}  // namespace velmora::bindings
