// Every difference between the supported CPython versions (3.11 onward, with
// or without the interpreter lock) behind a few small inline pieces, so the
// rest of the extension reads the same on all of them. No other file tests
// PY_VERSION_HEX or the free-threading macros.
#pragma once

#include "frame/python.hpp"

#include <utility>

namespace velmora::frame::compat {

// The fast-call-with-keywords signature became public API in 3.13.
#if PY_VERSION_HEX >= 0x030D0000
using FastCallKw = PyCFunctionFastWithKeywords;
#else
using FastCallKw = _PyCFunctionFastWithKeywords;
#endif

// The error currently set, taken out of the thread state and owned until it
// is restored (or released). 3.12 keeps one normalized exception object;
// older versions a (type, value, traceback) triple, normalized here so that
// exception() is the instance on every version.
class RaisedError {
 public:
  RaisedError() = default;
  RaisedError(const RaisedError&) = delete;
  RaisedError& operator=(const RaisedError&) = delete;
  RaisedError(RaisedError&& other) noexcept { swap(other); }
  RaisedError& operator=(RaisedError&& other) noexcept {
    RaisedError(std::move(other)).swap(*this);
    return *this;
  }
  ~RaisedError() { release(); }

  // Takes the current error (none leaves this empty).
  static RaisedError fetch() {
    RaisedError e;
#if PY_VERSION_HEX >= 0x030C0000
    e.exc_ = PyErr_GetRaisedException();
#else
    PyErr_Fetch(&e.type_, &e.value_, &e.tb_);
    if (e.type_ != nullptr) {
      PyErr_NormalizeException(&e.type_, &e.value_, &e.tb_);
      if (e.value_ != nullptr && e.tb_ != nullptr) PyException_SetTraceback(e.value_, e.tb_);
    }
#endif
    return e;
  }

  explicit operator bool() const {
#if PY_VERSION_HEX >= 0x030C0000
    return exc_ != nullptr;
#else
    return type_ != nullptr;
#endif
  }

  // The exception instance (borrowed), or nullptr.
  PyObject* exception() const {
#if PY_VERSION_HEX >= 0x030C0000
    return exc_;
#else
    return value_;
#endif
  }

  // Sets the kept error as the current one and leaves this empty; an empty
  // one clears the current error.
  void restore() {
#if PY_VERSION_HEX >= 0x030C0000
    PyErr_SetRaisedException(exc_);
    exc_ = nullptr;
#else
    PyErr_Restore(type_, value_, tb_);
    type_ = value_ = tb_ = nullptr;
#endif
  }

 private:
  void release() {
#if PY_VERSION_HEX >= 0x030C0000
    Py_CLEAR(exc_);
#else
    Py_CLEAR(type_);
    Py_CLEAR(value_);
    Py_CLEAR(tb_);
#endif
  }
  void swap(RaisedError& other) noexcept {
#if PY_VERSION_HEX >= 0x030C0000
    std::swap(exc_, other.exc_);
#else
    std::swap(type_, other.type_);
    std::swap(value_, other.value_);
    std::swap(tb_, other.tb_);
#endif
  }

#if PY_VERSION_HEX >= 0x030C0000
  PyObject* exc_ = nullptr;
#else
  PyObject* type_ = nullptr;
  PyObject* value_ = nullptr;
  PyObject* tb_ = nullptr;
#endif
};

// New references to a dict value / list item (nullptr when absent, with no
// error set). 3.13 has lookups that return a strong reference, which stays
// valid while another thread mutates the container on free-threaded builds.
inline PyObject* dict_get_ref(PyObject* dict, const char* key) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* value = nullptr;
  if (PyDict_GetItemStringRef(dict, key, &value) < 0) PyErr_Clear();
  return value;
#else
  PyObject* value = PyDict_GetItemString(dict, key);
  Py_XINCREF(value);
  return value;
#endif
}

inline PyObject* list_item_ref(PyObject* list, Py_ssize_t i) {
#if PY_VERSION_HEX >= 0x030D0000
  PyObject* item = PyList_GetItemRef(list, i);
  if (item == nullptr) PyErr_Clear();
  return item;
#else
  if (i < 0 || i >= PyList_GET_SIZE(list)) return nullptr;
  PyObject* item = PyList_GET_ITEM(list, i);
  Py_INCREF(item);
  return item;
#endif
}

// The module slot declaring that the extension runs without the interpreter
// lock. Interpreters without that slot get the list terminator instead, so
// it must be the last slot before the terminator.
inline PyModuleDef_Slot gil_not_used_slot() {
#ifdef Py_mod_gil
  return {Py_mod_gil, Py_MOD_GIL_NOT_USED};
#else
  return {0, nullptr};
#endif
}

}  // namespace velmora::frame::compat
