// Converters: one Python object to one C++ value (numbers, strings, borrowed
// array views, copies, sequences).
#include "frame/frame.hpp"

#include <cstring>
#include <type_traits>

#include "frame/internal.hpp"

namespace velmora::frame {

using detail::raise_internal_abort;

namespace convert {

// PyLong_AsLongLong returns -1 both for a real -1 and for a failure, so the error indicator
// decides between them.
bool to_int64(PyObject* o, int64_t& out) {
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) return false;
  out = static_cast<int64_t>(v);
  return true;
}

bool to_int32(PyObject* o, int32_t& out) {
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) {
    return false;
  }
  // The range is checked after a 64-bit conversion, so 2**31 reaches this point and raises
  // OverflowError instead of wrapping.
  if (v > INT32_MAX) {
    PyErr_SetString(PyExc_OverflowError, "signed integer is greater than maximum");
    return false;
  }
  if (v < INT32_MIN) {
    PyErr_SetString(PyExc_OverflowError, "signed integer is less than minimum");
    return false;
  }
  out = static_cast<int32_t>(v);
  return true;
}

// The object is owned in both branches, which lets one Py_DECREF balance it. Objects that are not
// ints go through PyNumber_Index, so a float raises TypeError instead of being truncated.
bool to_uint64(PyObject* o, uint64_t& out) {
  PyObject* num = nullptr;
  if (PyLong_Check(o)) {
    num = o;
    Py_INCREF(num);
  } else {
    num = PyNumber_Index(o);
    if (num == nullptr) return false;
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(num);
  Py_DECREF(num);
  // A negative int makes PyLong_AsUnsignedLongLong fail. The error check tells that failure apart
  // from a real value of 2**64-1.
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

bool to_double(PyObject* o, double& out) {
  // Exact floats are read directly without an error check. Anything else goes through
  // PyFloat_AsDouble, whose -1.0 return is ambiguous in the same way as the integer case.
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// The type is matched by its name string, so this check needs no NumPy import.
static bool is_numpy_bool(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  // NumPy 1.x names the scalar "numpy.bool_", NumPy 2 "numpy.bool".
  return std::strcmp(t->tp_name, "numpy.bool_") == 0 || std::strcmp(t->tp_name, "numpy.bool") == 0;
}

// Only Python bools and NumPy bool scalars are accepted; ints such as 0 or 1 raise a type
// mismatch.
bool to_bool(PyObject* o, bool& out) {
  if (PyBool_Check(o)) {
    out = (o == Py_True);
    return true;
  }
  if (is_numpy_bool(o)) {
    PyNumberMethods* nm = Py_TYPE(o)->tp_as_number;
    if (nm == nullptr || nm->nb_bool == nullptr) {
      PyErr_Format(PyExc_TypeError, "object of type '%s' does not define a '__bool__' conversion",
                   Py_TYPE(o)->tp_name);
      return false;
    }
    // nb_bool returns a negative value with an exception set on error, and otherwise 0 or 1.
    int r = nm->nb_bool(o);
    if (r < 0) return false;
    out = r != 0;
    return true;
  }
  raise_type_mismatch(o, "bool");
  return false;
}

bool to_string(PyObject* o, std::string& out) {
  if (!PyUnicode_Check(o)) {
    raise_type_mismatch(o, "str");
    return false;
  }
  Py_ssize_t n = 0;
  // The length is passed along, so embedded NUL characters survive into out. A string that cannot
  // be encoded as UTF-8 fails here with the Python error set.
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (s == nullptr) return false;
  out.assign(s, static_cast<std::size_t>(n));
  return true;
}

bool check_list(PyObject* o) {
  if (PyList_Check(o)) return true;
  raise_type_mismatch(o, "list");
  return false;
}

bool check_dict(PyObject* o) {
  if (PyDict_Check(o)) return true;
  raise_type_mismatch(o, "dict");
  return false;
}

// Maps Dtype to a NumPy type number; the trailing return covers a value outside the listed cases.
static int typenum_of(Dtype d) {
  switch (d) {
    case Dtype::Float64: return NPY_FLOAT64;
    case Dtype::Int32: return NPY_INT32;
    case Dtype::Int64: return NPY_INT64;
    case Dtype::UInt64: return NPY_UINT64;
  }
  return NPY_FLOAT64;
}

// Checks in order that the object is an ndarray, has one dimension and an equivalent dtype, is
// contiguous and aligned, and is writeable when that is asked. It then returns the raw buffer and
// the element count. Every failure sets a Python error.
bool array_data(PyObject* o, Dtype dtype, bool writeable, void*& data, std::size_t& size) {
  if (!ensure_numpy()) return false;
  if (!PyArray_Check(o)) {
    raise_type_mismatch(o, "ndarray");
    return false;
  }
  auto* arr = reinterpret_cast<PyArrayObject*>(o);
  PyArray_Descr* want = PyArray_DescrFromType(typenum_of(dtype));
  // A wrong dimension and a wrong dtype both give the same ndarray type-mismatch error.
  bool same = PyArray_NDIM(arr) == 1 && PyArray_EquivTypes(PyArray_DESCR(arr), want);
  Py_DECREF(want);
  if (!same) {
    raise_type_mismatch(o, "ndarray");
    return false;
  }
  // A one-dimensional array is either both C- and F-contiguous or neither, so either flag serves
  // here. Strided slices such as a[::2] fail this check.
  if (!(PyArray_IS_C_CONTIGUOUS(arr) || PyArray_IS_F_CONTIGUOUS(arr)) || !PyArray_ISALIGNED(arr)) {
    PyErr_SetString(PyExc_TypeError, "The given array is not contiguous or is misaligned.");
    return false;
  }
  if (writeable && !PyArray_ISWRITEABLE(arr)) {
    PyErr_SetString(PyExc_TypeError, "The given array is not writeable");
    return false;
  }
  data = PyArray_DATA(arr);
  // size counts elements, not bytes; borrowed_view multiplies it by sizeof(T).
  size = static_cast<std::size_t>(PyArray_DIM(arr, 0));
  return true;
}

// The registry itself can only fail by running out of memory; that is an
// internal abort, not a borrow conflict.
static bool acquire_borrow(const void* data, std::size_t bytes, BorrowKind kind, uint64_t& id) {
  // Any exception from the registry becomes a Python internal-abort error, so no C++ exception
  // crosses into the interpreter.
  try {
    id = borrow_acquire(data, bytes, kind);
    return true;
  } catch (...) {
    raise_internal_abort("Internal borrow checking API error");
    return false;
  }
}

// A shared borrow reads the array in place; an exclusive one also needs it
// writeable. V is const T for a shared view.
template <class V>
static bool borrowed_view(PyObject* o, BorrowKind kind, ArrayView<V>& out) {
  using T = std::remove_const_t<V>;
  void* data = nullptr;
  std::size_t size = 0;
  if (!array_data(o, dtype_of<T>(), kind == BorrowKind::Exclusive, data, size)) return false;
  uint64_t id = 0;
  if (!acquire_borrow(data, size * sizeof(T), kind, id)) return false;
  // An id of 0 signals a conflict with an existing borrow, which is reported as "already
  // borrowed".
  if (id == 0) {
    PyErr_SetString(PyExc_TypeError, "The given array is already borrowed");
    return false;
  }
  // out is written only after every check has passed, so a failure leaves it as it was. The
  // BorrowGuard takes over the id.
  out.object = o;
  out.data = static_cast<V*>(data);
  out.size = size;
  out.borrow = BorrowGuard(id);
  return true;
}

template <class T>
bool array_shared(PyObject* o, ArrayView<const T>& out) {
  return borrowed_view(o, BorrowKind::Shared, out);
}

template <class T>
bool array_exclusive(PyObject* o, ArrayView<T>& out) {
  return borrowed_view(o, BorrowKind::Exclusive, out);
}

template <class T>
bool copy_array(PyObject* o, std::vector<T>& out) {
  ArrayView<const T> view;
  if (!array_shared<T>(o, view)) return false;
  // The shared view lives only for this copy, so the returned vector holds no borrow.
  out.assign(view.data, view.data + view.size);
  return true;
}

bool copy_f64_array(PyObject* o, std::vector<double>& out) { return copy_array<double>(o, out); }

template bool array_shared<double>(PyObject*, ArrayView<const double>&);
template bool array_shared<int32_t>(PyObject*, ArrayView<const int32_t>&);
template bool array_shared<int64_t>(PyObject*, ArrayView<const int64_t>&);
template bool array_shared<uint64_t>(PyObject*, ArrayView<const uint64_t>&);
template bool array_exclusive<double>(PyObject*, ArrayView<double>&);
template bool copy_array<double>(PyObject*, std::vector<double>&);
template bool copy_array<int32_t>(PyObject*, std::vector<int32_t>&);
template bool copy_array<int64_t>(PyObject*, std::vector<int64_t>&);
template bool copy_array<uint64_t>(PyObject*, std::vector<uint64_t>&);

// Fallback for classes registered as collections.abc.Sequence that lack the C sequence slot. An
// import or attribute failure returns false with the error still set, and sequence_items checks
// for that.
static bool is_abc_sequence(PyObject* o) {
  PyObject* abc = PyImport_ImportModule("collections.abc");
  if (abc == nullptr) return false;
  PyObject* seq = PyObject_GetAttrString(abc, "Sequence");
  Py_DECREF(abc);
  if (seq == nullptr) return false;
  int r = PyObject_IsInstance(o, seq);
  Py_DECREF(seq);
  // An isinstance error is cleared and treated as "not a sequence", so the caller reports a type
  // mismatch instead.
  if (r < 0) {
    PyErr_Clear();
    return false;
  }
  return r == 1;
}

bool sequence_items(PyObject* o, std::vector<PyObject*>& items, PyObject*& holder) {
  holder = nullptr;
  // A str passes the sequence protocol, so it is rejected explicitly; otherwise "ab" would become
  // the items 'a' and 'b'.
  if (PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "a str cannot be extracted as a sequence");
    return false;
  }
  if (!PySequence_Check(o) && !is_abc_sequence(o)) {
    if (PyErr_Occurred()) return false;
    raise_type_mismatch(o, "Sequence");
    return false;
  }
  // A tuple snapshot: a list shared with another thread may change while we
  // read it, and on free-threaded interpreters nothing else stops that.
  holder = PySequence_Tuple(o);
  if (holder == nullptr) return false;
  Py_ssize_t n = PyTuple_GET_SIZE(holder);
  items.resize(static_cast<std::size_t>(n));
  // The items are borrowed from holder, a new tuple reference. The caller must keep holder alive
  // while it uses them and release it afterwards.
  for (Py_ssize_t i = 0; i < n; ++i) items[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(holder, i);
  return true;
}

bool double_sequence(PyObject* o, std::vector<double>& out) { return sequence_of(o, out, to_double); }

bool string_sequence(PyObject* o, std::vector<std::string>& out) {
  return sequence_of(o, out, to_string);
}

bool uint64_sequence(PyObject* o, std::vector<uint64_t>& out) { return sequence_of(o, out, to_uint64); }

}  // namespace convert

}  // namespace velmora::frame
