// Errors: the InternalAbort class, the NumPy C API load, and the mapping of
// C++ failures, type mismatches and notes onto Python exceptions.
#define VELMORA_NUMPY_OWNER  // this unit defines the shared NumPy API table
#include "frame/frame.hpp"

#include <mutex>
#include <new>
#include <stdexcept>

#include "common/errors.hpp"
#include "frame/internal.hpp"

namespace velmora::frame {

namespace {
// Guards lazy creation or adoption of g_abort_type, so concurrent first calls end up with one
// class.
std::mutex g_abort_mutex;
PyObject* g_abort_type = nullptr;  // owned for the life of the process
std::mutex g_numpy_mutex;
}  // namespace

// Returns a borrowed reference to InternalAbort, creating it on first use as a direct
// BaseException subclass; if creation fails it returns nullptr with that error set, and a later
// call tries again.
PyObject* internal_abort_type() {
  std::lock_guard<std::mutex> lock(g_abort_mutex);
  if (g_abort_type == nullptr) {
    g_abort_type = PyErr_NewExceptionWithDoc(
        "velmora._lib.InternalAbort",
        "Raised when an internal check fails during a call (for example an invalid sampler "
        "parameter). Derives from BaseException, so `except Exception` does not catch it.",
        PyExc_BaseException, nullptr);
  }
  return g_abort_type;
}

// Installs a class fetched from velmora._lib as InternalAbort and holds a reference to it for the
// life of the process; a class already installed is kept and the call still returns true.
bool adopt_internal_abort_type(PyObject* type) {
  if (!PyExceptionClass_Check(type)) {
    PyErr_SetString(PyExc_TypeError, "velmora._lib.InternalAbort is not an exception class");
    return false;
  }
  std::lock_guard<std::mutex> lock(g_abort_mutex);
  if (g_abort_type == nullptr) {
    Py_INCREF(type);
    g_abort_type = type;
  }
  return true;
}

namespace detail {

void raise_internal_abort(const char* message) {
  PyObject* type = internal_abort_type();
  if (type == nullptr) return;  // creating the class failed; that error stays set
  PyErr_SetString(type, message);
}

}  // namespace detail

using detail::raise_internal_abort;

// The unlocked test keeps the loaded case cheap, and the retest under the lock stops two threads
// from importing at once; the import's own error is replaced by InternalAbort.
bool ensure_numpy() {
  if (PyArray_API != nullptr) return true;
  std::lock_guard<std::mutex> lock(g_numpy_mutex);
  if (PyArray_API != nullptr) return true;
  if (PyArray_ImportNumPyAPI() < 0) {
    PyErr_Clear();
    raise_internal_abort("could not load the NumPy C API");
    return false;
  }
  return true;
}

// Maps a Status kind onto a Python exception and returns nullptr for use in a return statement; a
// memory status with an empty message goes through PyErr_NoMemory, and an ok status that reaches
// here still raises InternalAbort.
PyObject* fail(const Status& status) {
  switch (status.kind()) {
    case Status::Kind::value:
      PyErr_SetString(PyExc_ValueError, status.message().c_str());
      break;
    case Status::Kind::memory:
      if (status.message().empty()) {
        PyErr_NoMemory();
      } else {
        PyErr_SetString(PyExc_MemoryError, status.message().c_str());
      }
      break;
    case Status::Kind::internal:
      raise_internal_abort(status.message().c_str());
      break;
    case Status::Kind::ok:
      raise_internal_abort("failure reported without a message");
      break;
  }
  return nullptr;
}

void set_error_from_exception(std::exception_ptr ep) { fail(status_of(ep)); }

PyObject* value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

PyObject* type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

// The fetched error is restored whether or not the note was added, so the caller's exception stays
// pending.
void add_note(const std::string& note) {
  compat::RaisedError error = compat::RaisedError::fetch();
  if (PyObject* exc = error.exception()) {
    PyObject* r = PyObject_CallMethod(exc, "add_note", "s", note.c_str());
    // A failing note must not replace the original error.
    if (r == nullptr) PyErr_Clear();
    Py_XDECREF(r);
  }
  error.restore();
}

// Names the actual type by its __qualname__, for example 3 where 'str' is expected gives "'int'
// object is not an instance of 'str'", and falls back to tp_name when that lookup fails.
void raise_type_mismatch(PyObject* o, const char* expected) {
  if (o == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
    return;
  }
  PyObject* qualname = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__qualname__");
  if (qualname == nullptr) {
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", Py_TYPE(o)->tp_name,
                 expected);
    return;
  }
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qualname, expected);
  Py_DECREF(qualname);
}

}  // namespace velmora::frame
