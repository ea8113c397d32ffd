// What the generated prologues (src/bindings/generated/*_prologues.inc) use
// besides the frame: the declared rules and the core checks report a Status,
// which frame::fail turns into the Python exception of its kind.
#pragma once

#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/rules.hpp"
#include "frame/frame.hpp"

namespace velmora::bindings {

inline bool valid(const Status& st) {
  if (st) return true;
  frame::fail(st);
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
    if (!frame::convert::array_type(object, frame::Dtype::Float64)) return noted();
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
