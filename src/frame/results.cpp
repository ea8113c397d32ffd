// Results: C++ vectors handed to NumPy without a copy, and tuples.
#include "frame/frame.hpp"

namespace velmora::frame {

namespace {

template <class T>
void free_vector_capsule(PyObject* capsule) {
  delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "velmora.buffer"));
}

template <class T>
PyObject* wrap_vector(std::vector<T>&& v, int typenum) {
  if (!ensure_numpy()) return nullptr;
  npy_intp dims[1] = {static_cast<npy_intp>(v.size())};
  if (v.empty()) return PyArray_SimpleNew(1, dims, typenum);
  auto* owned = new std::vector<T>(std::move(v));
  PyObject* capsule = PyCapsule_New(owned, "velmora.buffer", &free_vector_capsule<T>);
  if (capsule == nullptr) {
    delete owned;
    return nullptr;
  }
  PyObject* arr = PyArray_SimpleNewFromData(1, dims, typenum, owned->data());
  if (arr == nullptr) {
    Py_DECREF(capsule);
    return nullptr;
  }
  // Steals the capsule reference: the array now keeps the buffer alive.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), capsule) < 0) {
    Py_DECREF(arr);
    return nullptr;
  }
  return arr;
}

}  // namespace

PyObject* wrap_f64(std::vector<double>&& v) { return wrap_vector(std::move(v), NPY_FLOAT64); }
PyObject* wrap_i64(std::vector<int64_t>&& v) { return wrap_vector(std::move(v), NPY_INT64); }
PyObject* wrap_i32(std::vector<int32_t>&& v) { return wrap_vector(std::move(v), NPY_INT32); }

// Steals the references in items; on failure releases them all.
PyObject* tuple_of(std::initializer_list<PyObject*> items) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(items.size()));
  bool ok = tuple != nullptr;
  Py_ssize_t i = 0;
  for (PyObject* item : items) {
    if (item == nullptr) ok = false;
    if (ok) {
      PyTuple_SET_ITEM(tuple, i, item);
    } else {
      Py_XDECREF(item);
    }
    ++i;
  }
  if (!ok) {
    Py_XDECREF(tuple);
    return nullptr;
  }
  return tuple;
}

}  // namespace velmora::frame
