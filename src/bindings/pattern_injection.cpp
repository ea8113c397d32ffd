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
  if (!frame::convert::array_exclusive<double>(values, view)) return nullptr;
  if (view.size != buffer.size()) return frame::value_error("values array changed length during the call");
  std::copy(buffer.begin(), buffer.end(), view.data);
  view.borrow.reset();
  PyObject* arr = frame::wrap_i64(std::move(indices));
  if (arr == nullptr) return nullptr;
  PyObject* dict = PyDict_New();
  if (dict == nullptr || PyDict_SetItemString(dict, key, arr) < 0) {
    Py_XDECREF(dict);
    Py_DECREF(arr);
    return nullptr;
  }
  Py_DECREF(arr);
  PyObject* result = PyTuple_Pack(2, values, dict);
  Py_DECREF(dict);
  return result;
}

// Copy the borrowed array into a private buffer and give the borrow back.
std::vector<double> take_buffer(ArrayView<double>& view) {
  std::vector<double> buffer(view.data, view.data + view.size);
  view.borrow.reset();
  return buffer;
}

PyObject* add_anomalies(Args& a) {
  ArrayView<double> values;
  uint64_t seed;
  std::vector<std::string> types;
  double fraction, spike, dip, shift;
  int32_t duration;
  if (!a.array_mut(values) || !a.uint64(seed) || !a.string_sequence(types) || !a.float64(fraction) ||
      !a.float64(spike) || !a.float64(dip) || !a.float64(shift) || !a.int32(duration))
    return nullptr;
  if (Status s = validate_anomalies(values.size, types, fraction, duration); !s) return frame::fail(s);
  PyObject* object = values.object;
  std::vector<double> buffer = take_buffer(values);
  std::vector<int64_t> indices;
  if (!frame::run_released([&] {
        indices = inject_anomalies(buffer.data(), buffer.size(), seed, types, fraction, spike, dip,
                                   shift, duration);
      }))
    return nullptr;
  return finish(object, buffer, std::move(indices), "anomaly_indices");
}

PyObject* add_missingness(Args& a) {
  ArrayView<double> values;
  uint64_t seed;
  std::string pattern;
  double rate;
  int32_t block_size, seasonal_period;
  if (!a.array_mut(values) || !a.uint64(seed) || !a.string(pattern) || !a.float64(rate) ||
      !a.int32(block_size) || !a.int32(seasonal_period))
    return nullptr;
  if (Status s = validate_missingness(values.size, pattern, block_size, seasonal_period); !s) return frame::fail(s);
  PyObject* object = values.object;
  std::vector<double> buffer = take_buffer(values);
  std::vector<int64_t> indices;
  if (!frame::run_released([&] {
        indices = inject_missingness(buffer.data(), buffer.size(), seed, pattern, rate, block_size,
                                     seasonal_period);
      }))
    return nullptr;
  return finish(object, buffer, std::move(indices), "missing_indices");
}

PyObject* add_changepoints(Args& a) {
  ArrayView<double> values;
  uint64_t seed;
  int32_t count;
  ArrayView<const double> locations, level, trend, variance;
  std::string type;
  if (!a.array_mut(values) || !a.uint64(seed) || !a.int32(count) || !a.array(locations) ||
      !a.string(type) || !a.array(level) || !a.array(trend) || !a.array(variance))
    return nullptr;
  if (Status s = validate_changepoints(values.size, count); !s) return frame::fail(s);
  PyObject* object = values.object;
  std::vector<double> buffer = take_buffer(values);
  std::vector<int64_t> indices;
  // The change arrays are read in place under their shared borrows.
  if (!frame::run_released([&] {
        indices = inject_changepoints(buffer.data(), buffer.size(), seed, count,
                                      {locations.data, locations.size}, type,
                                      {level.data, level.size}, {trend.data, trend.size},
                                      {variance.data, variance.size});
      }))
    return nullptr;
  return finish(object, buffer, std::move(indices), "changepoint_indices");
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/pattern_injection_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> pattern_injection_rows() { return kRows; }

}  // namespace velmora::bindings
