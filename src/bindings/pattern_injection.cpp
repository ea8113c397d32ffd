// Python entries of the pattern_injection submodule. The array is borrowed
// exclusively only while it is copied in and written back, so the core runs
// on a private buffer with the interpreter lock released.
#include "bindings/tables.hpp"
#include "pattern_injection/pattern_injection.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;
using frame::ArrayView;

// Write the buffer back under a fresh exclusive borrow and build
// (values, {key: indices}).
PyObject* finish(PyObject* values, const std::vector<double>& buffer, std::vector<int64_t>&& indices,
                 const char* key) {
  ArrayView<double> view;
  // The earlier borrow was given back before the core ran, so the array is borrowed again,
  // exclusively, for the write; if that fails, the error is already set and the injected values
  // are dropped.
  if (!frame::convert::array_exclusive<double>(values, view)) return nullptr;
  // The object may have been resized while the lock was released; writing a 100-element buffer
  // into a 90-element array would overrun it.
  if (view.size != buffer.size()) return frame::value_error("values array changed length during the call");
  std::copy(buffer.begin(), buffer.end(), view.data);
  // The borrow is given back as soon as the data is in, before any Python object is built.
  view.borrow.reset();
  PyObject* arr = frame::wrap_i64(std::move(indices));
  if (arr == nullptr) return nullptr;
  PyObject* dict = PyDict_New();
  // PyDict_SetItemString does not steal arr, so arr is released both on this path and after
  // success.
  if (dict == nullptr || PyDict_SetItemString(dict, key, arr) < 0) {
    Py_XDECREF(dict);
    Py_DECREF(arr);
    return nullptr;
  }
  Py_DECREF(arr);
  // The tuple holds the caller's own array, now modified in place, and takes its own references to
  // both items.
  PyObject* result = PyTuple_Pack(2, values, dict);
  Py_DECREF(dict);
  return result;
}

// Copy the borrowed array into a private buffer and give the borrow back.
std::vector<double> take_buffer(ArrayView<double>& view) {
  // The copy is taken under the exclusive borrow, which is then returned so other calls can use
  // the array while the core works on the copy.
  std::vector<double> buffer(view.data, view.data + view.size);
  view.borrow.reset();
  return buffer;
}

// Runs an injection on the private buffer with the interpreter lock released.
template <class Inject>
PyObject* run_injection(PyObject* object, std::vector<double>& buffer, const char* key, Inject&& inject) {
  std::vector<int64_t> indices;
  Status status;
  // When this returns false the core threw and a Python error is set, so status is never read.
  if (!frame::run_released([&] { status = inject(std::span<double>(buffer), indices); })) return nullptr;
  // A refused injection returns before finish, leaving the caller's array unchanged.
  if (!status) return frame::fail(status);
  return finish(object, buffer, std::move(indices), key);
}

PyObject* add_anomalies(Args& a) {
  ArrayView<double> values;
  uint64_t seed;
  std::vector<std::string> names;
  AnomalyParams p;
  if (!a.array_mut(values) || !a.uint64(seed) || !a.string_sequence(names) || !a.float64(p.anomaly_fraction) ||
      !a.float64(p.spike_magnitude) || !a.float64(p.dip_magnitude) || !a.float64(p.level_shift_magnitude) ||
      !a.int32(p.level_shift_duration))
    return nullptr;
  std::vector<int32_t> types;
  types.reserve(names.size());
  for (const std::string& name : names) types.push_back(anomaly_type_code(name));
  p.anomaly_types = types;
  // Parameters are checked before the copy, so a refused call neither copies nor touches the
  // array.
  if (Status s = validate_anomalies(values.size, p); !s) return frame::fail(s);
  // finish needs the object to borrow the array again after take_buffer has reset the view's
  // borrow.
  PyObject* object = values.object;
  std::vector<double> buffer = take_buffer(values);
  // seed and p are captured by reference; both live until run_injection returns.
  return run_injection(object, buffer, "anomaly_indices", [&](std::span<double> series, std::vector<int64_t>& out) {
    return inject_anomalies(series, seed, p, out);
  });
}

PyObject* add_missingness(Args& a) {
  ArrayView<double> values;
  uint64_t seed;
  std::string pattern;
  MissingParams p;
  if (!a.array_mut(values) || !a.uint64(seed) || !a.string(pattern) || !a.float64(p.missing_rate) ||
      !a.int32(p.missing_block_size) || !a.int32(p.missing_seasonal_period))
    return nullptr;
  p.missing_pattern = missing_pattern_code(pattern);
  if (Status s = validate_missingness(values.size, p); !s) return frame::fail(s);
  PyObject* object = values.object;
  std::vector<double> buffer = take_buffer(values);
  return run_injection(object, buffer, "missing_indices", [&](std::span<double> series, std::vector<int64_t>& out) {
    return inject_missingness(series, seed, p, out);
  });
}

PyObject* add_changepoints(Args& a) {
  ArrayView<double> values;
  uint64_t seed;
  ArrayView<const double> locations, level, trend, variance;
  std::string type;
  ChangepointParams p;
  if (!a.array_mut(values) || !a.uint64(seed) || !a.int32(p.num_changepoints) || !a.array(locations) ||
      !a.string(type) || !a.array(level) || !a.array(trend) || !a.array(variance))
    return nullptr;
  p.changepoint_type = changepoint_type_code(type);
  // The change arrays are read in place under their shared borrows.
  p.changepoint_locations = {locations.data, locations.size};
  p.changepoint_level_changes = {level.data, level.size};
  p.changepoint_trend_changes = {trend.data, trend.size};
  p.changepoint_variance_changes = {variance.data, variance.size};
  // The views of locations and of the change arrays stay alive until return, so the spans in p
  // remain valid while the core runs without the lock.
  if (Status s = validate_changepoints(values.size, p); !s) return frame::fail(s);
  PyObject* object = values.object;
  std::vector<double> buffer = take_buffer(values);
  return run_injection(object, buffer, "changepoint_indices", [&](std::span<double> series, std::vector<int64_t>& out) {
    return inject_changepoints(series, seed, p, out);
  });
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/pattern_injection_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> pattern_injection_rows() { return kRows; }

}  // namespace velmora::bindings
