/*
 * Bridges Python calls to C++ entry points: it maps C++ failures onto Python exceptions, converts
 * Python values and NumPy arrays to C++ values, wraps result vectors as arrays, and builds module
 * functions from a table of rows. add_functions parses each row's text signature once into a
 * BoundRow. At call time dispatch binds the positional and keyword arguments into slots, and the
 * entry reads them in parameter order through the Args cursor, whose typed readers convert each
 * slot or apply its default. Array readers register a shared or exclusive borrow of the array's
 * bytes before handing out a view. The InternalAbort class and the NumPy API table are shared
 * process-wide and set up lazily behind mutexes.
 */
#define VELMORA_NUMPY_OWNER
#include "frame/frame.hpp"

#include <cstring>
#include <mutex>
#include <new>
#include <stdexcept>

#include "common/errors.hpp"

namespace velmora::frame {

// ---------------------------------------------------------------- errors

namespace {
std::mutex g_abort_mutex;
PyObject* g_abort_type = nullptr;  // owned for the life of the process
std::mutex g_numpy_mutex;
}  // namespace

// Returns a borrowed reference, creating the class on first use as a direct BaseException
// subclass; on failure it returns nullptr with the error set, and a later call tries again.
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

// Holds a reference to the adopted class for the life of the process; if a class is already
// installed, that one stays and the call still returns true.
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

static void raise_internal_abort(const char* message) {
  PyObject* type = internal_abort_type();
  if (type == nullptr) return;  // creating the class failed; that error stays set
  PyErr_SetString(type, message);
}

// The unlocked test keeps the loaded case cheap, and the retest under the lock stops two threads
// from importing at once. The import's own error is dropped so callers only ever see InternalAbort
// here.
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

// Catch clauses are tried top-down, so the specific types must precede std::exception.
// std::length_error is reported as MemoryError like bad_alloc, while any other std::exception,
// such as std::out_of_range from Args::next, becomes InternalAbort with its what() text.
void set_error_from_exception(std::exception_ptr ep) {
  try {
    std::rethrow_exception(ep);
  } catch (const InternalAbortError& e) {
    raise_internal_abort(e.what());
  } catch (const ValueErrorEx& e) {
    PyErr_SetString(PyExc_ValueError, e.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::length_error&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_abort(e.what());
  } catch (...) {
    raise_internal_abort("unknown internal error");
  }
}

// Both helpers set the error and return nullptr, so a caller can write return value_error(...)
// directly.
PyObject* value_error(const std::string& message) {
  PyErr_SetString(PyExc_ValueError, message.c_str());
  return nullptr;
}

PyObject* type_error(const std::string& message) {
  PyErr_SetString(PyExc_TypeError, message.c_str());
  return nullptr;
}

// Appends a note to the pending exception and leaves it pending; with nothing pending it does
// nothing, and if the add_note call fails, for instance where the method does not exist, the
// original exception is restored without the note.
void add_note(const std::string& note) {
#if PY_VERSION_HEX >= 0x030C0000
  PyObject* exc = PyErr_GetRaisedException();
  if (exc == nullptr) return;
  PyObject* r = PyObject_CallMethod(exc, "add_note", "s", note.c_str());
  // A failing note must not replace the original error.
  if (r == nullptr) PyErr_Clear();
  Py_XDECREF(r);
  PyErr_SetRaisedException(exc);
#else
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  // Normalization turns a lazily set error into an instance that add_note can be called on; the
  // traceback is attached to that instance before everything is restored.
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr) {
    if (tb != nullptr) PyException_SetTraceback(value, tb);
    PyObject* r = PyObject_CallMethod(value, "add_note", "s", note.c_str());
    // A failing note must not replace the original error.
    if (r == nullptr) PyErr_Clear();
    Py_XDECREF(r);
  }
  PyErr_Restore(type, value, tb);
#endif
}

// Returns a new reference the caller must release, or nullptr with no error set both when the key
// is absent and when the lookup fails.
PyObject* dict_get_ref(PyObject* dict, const char* key) {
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

// Returns a new reference the caller must release, or nullptr with no error set when i is out of
// range.
PyObject* list_item_ref(PyObject* list, Py_ssize_t i) {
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

// ----------------------------------------------------------- conversions

namespace convert {

// -1 is both a valid value and the failure return, so only -1 with a pending error counts as
// failure; too large a value raises OverflowError.
bool to_int64(PyObject* o, int64_t& out) {
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) return false;
  out = static_cast<int64_t>(v);
  return true;
}

// The full 64-bit value is read first and then range-checked, so 2**31 fails with OverflowError
// instead of wrapping to a negative int32.
bool to_int32(PyObject* o, int32_t& out) {
  long long v = PyLong_AsLongLong(o);
  if (v == -1 && PyErr_Occurred()) {
    return false;
  }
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

// Non-int objects go through __index__ first. A negative value makes the conversion raise
// OverflowError, and because the failure return equals UINT64_MAX, a valid result, the pending
// error is what tells them apart.
bool to_uint64(PyObject* o, uint64_t& out) {
  PyObject* num = nullptr;
  if (PyLong_Check(o)) {
    num = o;
    // The extra reference lets the single Py_DECREF below serve both branches.
    Py_INCREF(num);
  } else {
    num = PyNumber_Index(o);
    if (num == nullptr) return false;
  }
  unsigned long long v = PyLong_AsUnsignedLongLong(num);
  Py_DECREF(num);
  if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

// Exact floats are read directly; anything else goes through PyFloat_AsDouble, which also takes
// ints and objects with __float__ or __index__, with a real -1.0 told apart by the pending error.
bool to_double(PyObject* o, double& out) {
  if (PyFloat_CheckExact(o)) {
    out = PyFloat_AS_DOUBLE(o);
    return true;
  }
  double v = PyFloat_AsDouble(o);
  if (v == -1.0 && PyErr_Occurred()) return false;
  out = v;
  return true;
}

// Matching on the type name avoids needing the NumPy API here.
static bool is_numpy_bool(PyObject* o) {
  PyTypeObject* t = Py_TYPE(o);
  // NumPy 1.x names the scalar "numpy.bool_", NumPy 2 "numpy.bool".
  return std::strcmp(t->tp_name, "numpy.bool_") == 0 || std::strcmp(t->tp_name, "numpy.bool") == 0;
}

// Accepts only Python bools and NumPy bool scalars; ints such as 1 or 0 are rejected as a type
// mismatch. NumPy bools go through the type's nb_bool slot, where a negative result means an error
// is already set.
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
    int r = nm->nb_bool(o);
    if (r < 0) return false;
    out = r != 0;
    return true;
  }
  raise_type_mismatch(o, "bool");
  return false;
}

// The bytes are copied with their explicit length, so an embedded NUL is kept; a str that cannot
// be encoded as UTF-8 fails with the encoding error set.
bool to_string(PyObject* o, std::string& out) {
  if (!PyUnicode_Check(o)) {
    raise_type_mismatch(o, "str");
    return false;
  }
  Py_ssize_t n = 0;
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

// The return after the switch covers values outside the listed enumerators.
static int typenum_of(Dtype d) {
  switch (d) {
    case Dtype::Float64: return NPY_FLOAT64;
    case Dtype::Int32: return NPY_INT32;
    case Dtype::Int64: return NPY_INT64;
    case Dtype::UInt64: return NPY_UINT64;
  }
  return NPY_FLOAT64;
}

// Requires a one-dimensional ndarray with an equivalent dtype that is contiguous, aligned and,
// when writeable is set, writeable; size is the element count, not bytes. A 2-D array, or a
// float32 array where Float64 is asked for, fails as a type mismatch naming ndarray.
bool array_data(PyObject* o, Dtype dtype, bool writeable, void*& data, std::size_t& size) {
  if (!ensure_numpy()) return false;
  if (!PyArray_Check(o)) {
    raise_type_mismatch(o, "ndarray");
    return false;
  }
  auto* arr = reinterpret_cast<PyArrayObject*>(o);
  PyArray_Descr* want = PyArray_DescrFromType(typenum_of(dtype));
  bool same = PyArray_NDIM(arr) == 1 && PyArray_EquivTypes(PyArray_DESCR(arr), want);
  Py_DECREF(want);
  if (!same) {
    raise_type_mismatch(o, "ndarray");
    return false;
  }
  if (!(PyArray_IS_C_CONTIGUOUS(arr) || PyArray_IS_F_CONTIGUOUS(arr)) || !PyArray_ISALIGNED(arr)) {
    PyErr_SetString(PyExc_TypeError, "The given array is not contiguous or is misaligned.");
    return false;
  }
  if (writeable && !PyArray_ISWRITEABLE(arr)) {
    PyErr_SetString(PyExc_TypeError, "The given array is not writeable");
    return false;
  }
  data = PyArray_DATA(arr);
  size = static_cast<std::size_t>(PyArray_DIM(arr, 0));
  return true;
}

// The registry itself can only fail by running out of memory; that is an
// internal abort, not a borrow conflict.
static bool acquire_borrow(const void* data, std::size_t bytes, BorrowKind kind, uint64_t& id) {
  // Only exceptions are handled here; a returned id of 0 is left for the callers, which report it
  // as the array being already borrowed.
  try {
    id = borrow_acquire(data, bytes, kind);
    return true;
  } catch (...) {
    raise_internal_abort("Internal borrow checking API error");
    return false;
  }
}

// For 10 doubles the registered range is 80 bytes starting at the data pointer. The view keeps the
// object, the pointer, the element count and a guard holding the borrow id; out is only written
// once everything has succeeded.
template <class T>
bool array_shared(PyObject* o, ArrayView<const T>& out) {
  void* data = nullptr;
  std::size_t size = 0;
  if (!array_data(o, dtype_of<T>(), false, data, size)) return false;
  uint64_t id = 0;
  if (!acquire_borrow(data, size * sizeof(T), BorrowKind::Shared, id)) return false;
  if (id == 0) {
    PyErr_SetString(PyExc_TypeError, "The given array is already borrowed");
    return false;
  }
  out.object = o;
  out.data = static_cast<const T*>(data);
  out.size = size;
  out.borrow = BorrowGuard(id);
  return true;
}

// Same steps as array_shared, but it demands a writeable array and registers an Exclusive borrow
// so the view can be mutable.
template <class T>
bool array_exclusive(PyObject* o, ArrayView<T>& out) {
  void* data = nullptr;
  std::size_t size = 0;
  if (!array_data(o, dtype_of<T>(), true, data, size)) return false;
  uint64_t id = 0;
  if (!acquire_borrow(data, size * sizeof(T), BorrowKind::Exclusive, id)) return false;
  if (id == 0) {
    PyErr_SetString(PyExc_TypeError, "The given array is already borrowed");
    return false;
  }
  out.object = o;
  out.data = static_cast<T*>(data);
  out.size = size;
  out.borrow = BorrowGuard(id);
  return true;
}

// The shared borrow lives only in the local view, so it covers just the copy; out is replaced, not
// appended to.
template <class T>
bool copy_array(PyObject* o, std::vector<T>& out) {
  ArrayView<const T> view;
  if (!array_shared<T>(o, view)) return false;
  out.assign(view.data, view.data + view.size);
  return true;
}

bool copy_f64_array(PyObject* o, std::vector<double>& out) { return copy_array<double>(o, out); }

// The templates are defined in this file, so only these instantiations can be linked against from
// elsewhere.
template bool array_shared<double>(PyObject*, ArrayView<const double>&);
template bool array_shared<int32_t>(PyObject*, ArrayView<const int32_t>&);
template bool array_shared<int64_t>(PyObject*, ArrayView<const int64_t>&);
template bool array_shared<uint64_t>(PyObject*, ArrayView<const uint64_t>&);
template bool array_exclusive<double>(PyObject*, ArrayView<double>&);
template bool copy_array<double>(PyObject*, std::vector<double>&);
template bool copy_array<int32_t>(PyObject*, std::vector<int32_t>&);
template bool copy_array<int64_t>(PyObject*, std::vector<int64_t>&);
template bool copy_array<uint64_t>(PyObject*, std::vector<uint64_t>&);

// A failing isinstance is cleared and counts as no, but a failed import or attribute lookup
// returns false with its error still set, which the caller checks.
static bool is_abc_sequence(PyObject* o) {
  PyObject* abc = PyImport_ImportModule("collections.abc");
  if (abc == nullptr) return false;
  PyObject* seq = PyObject_GetAttrString(abc, "Sequence");
  Py_DECREF(abc);
  if (seq == nullptr) return false;
  int r = PyObject_IsInstance(o, seq);
  Py_DECREF(seq);
  if (r < 0) {
    PyErr_Clear();
    return false;
  }
  return r == 1;
}

// On success holder is a new tuple reference the caller must release, and items are borrowed
// pointers into it that stay valid only while holder lives. str is rejected even though it is a
// sequence, so "abc" is not read as three one-letter items.
bool sequence_items(PyObject* o, std::vector<PyObject*>& items, PyObject*& holder) {
  holder = nullptr;
  if (PyUnicode_Check(o)) {
    PyErr_SetString(PyExc_TypeError, "a str cannot be extracted as a sequence");
    return false;
  }
  // PyErr_Occurred separates a failure inside is_abc_sequence from a plain non-sequence.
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
  for (Py_ssize_t i = 0; i < n; ++i) items[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(holder, i);
  return true;
}

bool double_sequence(PyObject* o, std::vector<double>& out) { return sequence_of(o, out, to_double); }

bool string_sequence(PyObject* o, std::vector<std::string>& out) {
  return sequence_of(o, out, to_string);
}

bool uint64_sequence(PyObject* o, std::vector<uint64_t>& out) { return sequence_of(o, out, to_uint64); }

}  // namespace convert

// ------------------------------------------------------- argument cursor

PyObject* Args::next(const Param*& param) {
  // The readers shown here each call next once, so the cursor moves in parameter order; reading
  // past the last parameter makes at() throw std::out_of_range, which dispatch turns into
  // InternalAbort. A nullptr slot means the argument was not given.
  param = &sig_.params.at(index_);
  return slots_[index_++];
}

// Tags the pending error with the parameter, giving for instance "while processing 'x'", and
// returns false so a reader can end with return fail(...).
bool Args::fail(const Param& param) {
  add_note("while processing '" + param.name + "'");
  return false;
}

// A defaulted parameter converts its literal default (only "0" and "0.0"
// appear besides None, which optional kinds handle themselves).
#define VELMORA_CONVERT(KIND_FN, DEFAULT_EXPR)          \
  const Param* p;                                        \
  PyObject* o = next(p);                                 \
  if (o == nullptr) {                                    \
    out = DEFAULT_EXPR;                                  \
    return true;                                         \
  }                                                      \
  if (!convert::KIND_FN(o, out)) return fail(*p);        \
  return true;

// A nullptr slot can only belong to a defaulted parameter, so its text is parsed on each such
// call: "0" gives 0 through stol, "0.0" gives 0.0 through stod, and a boolean default is true only
// for "True". Text that does not parse throws, and dispatch reports that as InternalAbort.
bool Args::int32(int32_t& out) { VELMORA_CONVERT(to_int32, static_cast<int32_t>(std::stol(p->default_text))) }
bool Args::int64(int64_t& out) { VELMORA_CONVERT(to_int64, static_cast<int64_t>(std::stoll(p->default_text))) }
bool Args::uint64(uint64_t& out) { VELMORA_CONVERT(to_uint64, static_cast<uint64_t>(std::stoull(p->default_text))) }
bool Args::float64(double& out) { VELMORA_CONVERT(to_double, std::stod(p->default_text)) }
bool Args::boolean(bool& out) { VELMORA_CONVERT(to_bool, p->default_text == "True") }
bool Args::string(std::string& out) { VELMORA_CONVERT(to_string, p->default_text) }
#undef VELMORA_CONVERT

bool Args::optional_uint64(std::optional<uint64_t>& out) { return take_optional(out, convert::to_uint64); }
bool Args::optional_float64(std::optional<double>& out) { return take_optional(out, convert::to_double); }
bool Args::optional_int64(std::optional<int64_t>& out) { return take_optional(out, convert::to_int64); }

template <class T>
bool Args::array(ArrayView<const T>& out) {
  return take(out, convert::array_shared<T>);
}

template <class T>
bool Args::array_mut(ArrayView<T>& out) {
  return take(out, convert::array_exclusive<T>);
}

template <class T>
bool Args::array_copy(std::vector<T>& out) {
  return take(out, convert::copy_array<T>);
}

// Only these element types are instantiated for the array readers.
template bool Args::array<double>(ArrayView<const double>&);
template bool Args::array<int32_t>(ArrayView<const int32_t>&);
template bool Args::array<int64_t>(ArrayView<const int64_t>&);
template bool Args::array<uint64_t>(ArrayView<const uint64_t>&);
template bool Args::array_mut<double>(ArrayView<double>&);
template bool Args::array_copy<double>(std::vector<double>&);
template bool Args::array_copy<int32_t>(std::vector<int32_t>&);
template bool Args::array_copy<int64_t>(std::vector<int64_t>&);
template bool Args::array_copy<uint64_t>(std::vector<uint64_t>&);

bool Args::string_sequence(std::vector<std::string>& out) { return take(out, convert::string_sequence); }
bool Args::double_sequence(std::vector<double>& out) { return take(out, convert::double_sequence); }
bool Args::uint64_sequence(std::vector<uint64_t>& out) { return take(out, convert::uint64_sequence); }

// The comma expression stores o only after the check passes; out is a borrowed reference to the
// argument.
bool Args::list(PyObject*& out) {
  return take(out, [](PyObject* o, PyObject*& r) { return convert::check_list(o) && (r = o, true); });
}

bool Args::dict(PyObject*& out) {
  return take(out, [](PyObject* o, PyObject*& r) { return convert::check_dict(o) && (r = o, true); });
}

// Never fails: a missing argument reads as Py_None, without taking a new reference.
bool Args::object(PyObject*& out) {
  const Param* p;
  PyObject* o = next(p);
  out = o == nullptr ? Py_None : o;
  return true;
}

// ------------------------------------------------------------ results

namespace {

// Runs when the capsule serving as the array's base is freed, deleting the vector that owns the
// array's storage.
template <class T>
void free_vector_capsule(PyObject* capsule) {
  delete static_cast<std::vector<T>*>(PyCapsule_GetPointer(capsule, "velmora.buffer"));
}

// Moves the vector to the heap and exposes its storage as a 1-D array without copying; a capsule
// set as the array's base owns the vector, so the buffer lives as long as the array. Any failure
// after the move frees the heap vector and returns nullptr with the error set.
template <class T>
PyObject* wrap_vector(std::vector<T>&& v, int typenum) {
  if (!ensure_numpy()) return nullptr;
  npy_intp dims[1] = {static_cast<npy_intp>(v.size())};
  // An empty vector gets a fresh zero-length array, so no capsule is built around storage that may
  // not exist.
  if (v.empty()) return PyArray_SimpleNew(1, dims, typenum);
  auto* owned = new std::vector<T>(std::move(v));
  PyObject* capsule = PyCapsule_New(owned, "velmora.buffer", &free_vector_capsule<T>);
  if (capsule == nullptr) {
    delete owned;
    return nullptr;
  }
  PyObject* arr = PyArray_SimpleNewFromData(1, dims, typenum, owned->data());
  if (arr == nullptr) {
    // Releasing the capsule runs its destructor, which deletes owned.
    Py_DECREF(capsule);
    return nullptr;
  }
  // Steals the capsule reference: the array now keeps the buffer alive.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr), capsule) < 0) {
    // PyArray_SetBaseObject consumes the capsule reference even when it fails, so only the array
    // is released here.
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
  // Example: for {a, nullptr, c}, a goes into slot 0, the nullptr turns ok off, c is released, and
  // releasing the tuple then frees a, so no reference is leaked.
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

// ------------------------------------------------------------- binding

namespace {

std::string quoted_list(const std::vector<std::string>& names) {
  // 'a'  /  'a' and 'b'  /  'a', 'b', and 'c'
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      if (names.size() > 2) out += ",";
      out += " ";
      if (i + 1 == names.size()) out += "and ";
    }
    out += "'" + names[i] + "'";
  }
  return out;
}

// Follows the vectorcall layout: the first nargs entries of args are positional, and the next ones
// are keyword values in kwnames order. Slots left nullptr are read by Args as use-the-default.
bool bind(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
          std::vector<PyObject*>& slots) {
  const std::string f = sig.function_name + "()";
  const std::size_t n = sig.params.size();
  slots.assign(n, nullptr);
  // Example: 3 parameters with 1 required and 4 positional arguments give "f() takes from 1 to 3
  // positional arguments but 4 were given".
  if (static_cast<std::size_t>(nargs) > n) {
    std::string takes = sig.n_required == n
                            ? std::to_string(n) + (n == 1 ? " positional argument" : " positional arguments")
                            : "from " + std::to_string(sig.n_required) + " to " + std::to_string(n) +
                                  " positional arguments";
    PyErr_Format(PyExc_TypeError, "%s takes %s but %zd %s given", f.c_str(), takes.c_str(), nargs,
                 nargs == 1 ? "was" : "were");
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) slots[static_cast<std::size_t>(i)] = args[i];
  if (kwnames != nullptr) {
    Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
    for (Py_ssize_t k = 0; k < nkw; ++k) {
      PyObject* key = PyTuple_GET_ITEM(kwnames, k);
      const char* name = PyUnicode_AsUTF8(key);
      if (name == nullptr) return false;
      std::size_t idx = n;
      // Linear lookup by name; a keyword naming a slot already filled, positionally or by an
      // earlier keyword, raises the multiple-values error.
      for (std::size_t j = 0; j < n; ++j) {
        if (sig.params[j].name == name) {
          idx = j;
          break;
        }
      }
      if (idx == n) {
        PyErr_Format(PyExc_TypeError, "%s got an unexpected keyword argument '%s'", f.c_str(), name);
        return false;
      }
      if (slots[idx] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", f.c_str(), name);
        return false;
      }
      slots[idx] = args[nargs + k];
    }
  }
  // Only parameters without a default are listed, in declaration order; missing a and b gives
  // "missing 2 required positional arguments: 'a' and 'b'".
  std::vector<std::string> missing;
  for (std::size_t j = 0; j < n; ++j) {
    if (slots[j] == nullptr && !sig.params[j].has_default) missing.push_back(sig.params[j].name);
  }
  if (!missing.empty()) {
    PyErr_Format(PyExc_TypeError, "%s missing %zu required positional argument%s: %s", f.c_str(),
                 missing.size(), missing.size() == 1 ? "" : "s", quoted_list(missing).c_str());
    return false;
  }
  return true;
}

// Only spaces are trimmed, not tabs or newlines; an all-space string becomes empty.
std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  std::size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// For "(a, b=0.0)" the outer characters are dropped, items are split at commas and trimmed, and
// the '=' makes b defaulted with default_text "0.0"; the result is a required, b defaulted and
// n_required 1, while "()" yields no parameters.
Signature parse_signature(const char* name, const char* text) {
  Signature sig;
  sig.function_name = name;
  std::string body(text);
  body = body.substr(1, body.size() - 2);  // strip the parentheses
  std::size_t start = 0;
  while (start <= body.size() && !body.empty()) {
    std::size_t comma = body.find(',', start);
    std::string item = trim(body.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    Param p;
    std::size_t eq = item.find('=');
    if (eq == std::string::npos) {
      p.name = item;
      ++sig.n_required;
    } else {
      p.name = trim(item.substr(0, eq));
      p.has_default = true;
      p.default_text = trim(item.substr(eq + 1));
    }
    sig.params.push_back(std::move(p));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return sig;
}

}  // namespace

// Binds the vectorcall arguments to the row's signature and then runs the entry with an Args
// cursor over the slots, which outlive the entry call. Any C++ exception from binding or from the
// entry becomes a Python error and nullptr.
PyObject* dispatch(const BoundRow* row, Entry entry, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
  try {
    std::vector<PyObject*> slots;
    if (!bind(row->signature, args, nargs, kwnames, slots)) return nullptr;
    Args a(row->signature, slots.data());
    return entry(a);
  } catch (...) {
    set_error_from_exception(std::current_exception());
    return nullptr;
  }
}

// Builds one builtin per row, in row order. The "name(signature)\n--\n\n" docstring prefix is the
// form CPython turns into __text_signature__, so inspect.signature can read the parameters, and
// METH_FASTCALL | METH_KEYWORDS gives the args, nargs and kwnames layout that bind expects.
// modname becomes each function's __module__.
bool add_functions(PyObject* module, std::span<const FunctionRow> rows) {
  PyObject* modname = PyModule_GetNameObject(module);
  if (modname == nullptr) return false;
  for (const FunctionRow& r : rows) {
    // Rows live for the whole process: function objects point into them.
    auto* bound = new BoundRow();
    bound->signature = parse_signature(r.name, r.signature);
    bound->doc = std::string(r.name) + r.signature + "\n--\n\n" + (r.doc ? r.doc : "");
    bound->def.ml_name = r.name;
    bound->def.ml_meth = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(r.trampoline));
    bound->def.ml_flags = METH_FASTCALL | METH_KEYWORDS;
    bound->def.ml_doc = bound->doc.c_str();
    r.attach(bound);
    PyObject* fn = PyCFunction_NewEx(&bound->def, module, modname);
    // PyModule_AddObject takes fn only on success, so on failure it is released here; functions
    // added earlier stay on the module.
    if (fn == nullptr || PyModule_AddObject(module, r.name, fn) < 0) {
      Py_XDECREF(fn);
      Py_DECREF(modname);
      return false;
    }
  }
  Py_DECREF(modname);
  return true;
}

}  // namespace velmora::frame
