// What the generated prologues (src/bindings/generated/*_prologues.inc) use
// besides the frame: the declared rules and the core checks report a Status,
// which becomes a ValueError here.
#pragma once

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/rules.hpp"
#include "frame/frame.hpp"

namespace velmora::bindings {

inline bool valid(const Status& st) {
  if (st) return true;
  frame::value_error(st.message());
  return false;
}

// A float64 array argument whose type is checked in signature order but
// whose layout (contiguity, alignment) is checked, and contents copied, only
// after the scalar rules ran: a bad scalar is reported before a bad layout.
struct DeferredArray {
  explicit DeferredArray(const char* n) : name(n) {}
  const char* name;
  PyObject* object = nullptr;
  std::vector<double> values;

  bool take(frame::Args& a) {
    if (!a.object(object)) return false;
    if (!frame::ensure_numpy()) return false;
    bool ok = PyArray_Check(object);
    if (ok) {
      auto* arr = reinterpret_cast<PyArrayObject*>(object);
      PyArray_Descr* f64 = PyArray_DescrFromType(NPY_FLOAT64);
      ok = PyArray_NDIM(arr) == 1 && PyArray_EquivTypes(PyArray_DESCR(arr), f64);
      Py_DECREF(f64);
    }
    if (!ok) {
      frame::raise_type_mismatch(object, "ndarray");
      return noted();
    }
    return true;
  }

  bool copy() { return frame::convert::copy_f64_array(object, values) || noted(); }

 private:
  bool noted() const {
    frame::add_note(std::string("while processing '") + name + "'");
    return false;
  }
};

}  // namespace velmora::bindings
