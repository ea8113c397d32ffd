// The call frame shared by every Python-facing function: argument binding,
// typed converters, borrow-checked array views, result wrapping and the
// mapping of C++ failures onto Python exceptions.
//
// A function is one row of a table: VELMORA_FN(name, signature, doc, entry).
// The entry receives an Args cursor and converts its arguments in signature
// order; everything generic (binding messages, notes, borrows) lives here.
//
// Implemented by job: errors.cpp, convert.cpp, args.cpp, results.cpp and
// table.cpp (frame/internal.hpp holds what they share among themselves);
// compat.hpp hides the differences between Python versions.
#pragma once

#include "frame/python.hpp"

#include <atomic>
#include <cstdint>
#include <span>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/borrow.hpp"
#include "common/errors.hpp"
#include "frame/compat.hpp"

namespace velmora::frame {

using compat::FastCallKw;

// ---------------------------------------------------------------- errors

// The InternalAbort exception class (created once, on first use, by
// velmora._lib; secondary modules adopt that class instead).
PyObject* internal_abort_type();

// Use `type` as InternalAbort (a secondary module taking velmora._lib's).
// Returns false with TypeError set when it is not an exception class.
bool adopt_internal_abort_type(PyObject* type);

// Translate a C++ exception into the matching Python exception.
void set_error_from_exception(std::exception_ptr ep);

// The one translation of a core's failure: raise the Python exception of
// the status's kind (ValueError, InternalAbort) and return nullptr.
PyObject* fail(const Status& status);

// Raise ValueError(message) and return nullptr.
PyObject* value_error(const std::string& message);
PyObject* type_error(const std::string& message);

// Ensure the NumPy C API is loaded; raises InternalAbort on failure.
bool ensure_numpy();

// --------------------------------------------------------- array views

// A one-dimensional contiguous array held under a borrow for the call.
template <class T>
struct ArrayView {
  PyObject* object = nullptr;  // borrowed reference to the argument
  T* data = nullptr;
  std::size_t size = 0;
  BorrowGuard borrow;

  std::vector<std::remove_const_t<T>> to_vector() const {
    return std::vector<std::remove_const_t<T>>(data, data + size);
  }
};

enum class Dtype { Float64, Int32, Int64, UInt64 };

template <class T>
constexpr Dtype dtype_of();
template <>
constexpr Dtype dtype_of<double>() { return Dtype::Float64; }
template <>
constexpr Dtype dtype_of<int32_t>() { return Dtype::Int32; }
template <>
constexpr Dtype dtype_of<int64_t>() { return Dtype::Int64; }
template <>
constexpr Dtype dtype_of<uint64_t>() { return Dtype::UInt64; }

// Low-level conversions of one object (no note added). Return false with a
// Python error set. Shared by the argument cursor and by dict/list readers.
namespace convert {
bool to_int32(PyObject* o, int32_t& out);
bool to_int64(PyObject* o, int64_t& out);
bool to_uint64(PyObject* o, uint64_t& out);
bool to_double(PyObject* o, double& out);
bool to_bool(PyObject* o, bool& out);
bool to_string(PyObject* o, std::string& out);
bool check_list(PyObject* o);
bool check_dict(PyObject* o);
// A one-dimensional array of that dtype (layout not checked yet).
bool array_type(PyObject* o, Dtype dtype);
// Array checks: type/dimension/dtype, then contiguity and alignment.
bool array_data(PyObject* o, Dtype dtype, bool writeable, void*& data, std::size_t& size);
template <class T>
bool array_shared(PyObject* o, ArrayView<const T>& out);
template <class T>
bool array_exclusive(PyObject* o, ArrayView<T>& out);
// Copy a float64 array into a vector (shared borrow held only for the copy).
bool copy_f64_array(PyObject* o, std::vector<double>& out);
template <class T>
bool copy_array(PyObject* o, std::vector<T>& out);
// Sequences (a str is refused); elements converted by their own rule.
bool sequence_items(PyObject* o, std::vector<PyObject*>& items, PyObject*& holder);
// Converts every element with conv(item, T&); nested sequences compose.
template <class T, class Conv>
bool sequence_of(PyObject* o, std::vector<T>& out, Conv&& conv) {
  std::vector<PyObject*> items;
  PyObject* holder = nullptr;
  if (!sequence_items(o, items, holder)) return false;
  std::vector<T> result;
  result.reserve(items.size());
  bool ok = true;
  for (PyObject* item : items) {
    T value{};
    if (!conv(item, value)) {
      ok = false;
      break;
    }
    result.push_back(std::move(value));
  }
  Py_DECREF(holder);
  if (ok) out = std::move(result);
  return ok;
}
bool double_sequence(PyObject* o, std::vector<double>& out);
bool string_sequence(PyObject* o, std::vector<std::string>& out);
bool uint64_sequence(PyObject* o, std::vector<uint64_t>& out);
}  // namespace convert

// New references to a dict value / list item (nullptr when absent), safe
// against concurrent mutation on free-threaded interpreters.
using compat::dict_get_ref;
using compat::list_item_ref;

// Type-mismatch TypeError: "'<type>' object is not an instance of '<expected>'".
void raise_type_mismatch(PyObject* o, const char* expected);

// Add an exception note to the error currently set.
void add_note(const std::string& note);

// ------------------------------------------------------- argument cursor

struct Param {
  std::string name;
  bool has_default = false;
  std::string default_text;  // "None", "0", "0.0", ...
};

struct Signature {
  std::string function_name;
  std::vector<Param> params;
  std::size_t n_required = 0;
};

class Args {
 public:
  Args(const Signature& sig, PyObject* const* slots) : sig_(sig), slots_(slots) {}

  bool int32(int32_t& out);
  bool int64(int64_t& out);
  bool uint64(uint64_t& out);
  bool float64(double& out);
  bool boolean(bool& out);
  bool string(std::string& out);
  bool optional_uint64(std::optional<uint64_t>& out);
  bool optional_int64(std::optional<int64_t>& out);
  bool optional_float64(std::optional<double>& out);
  template <class T>
  bool array(ArrayView<const T>& out);  // shared borrow, read in place
  template <class T>
  bool array_mut(ArrayView<T>& out);  // exclusive borrow, writeable
  template <class T>
  bool array_copy(std::vector<T>& out);  // copied under the lock
  bool string_sequence(std::vector<std::string>& out);
  bool double_sequence(std::vector<double>& out);
  bool uint64_sequence(std::vector<uint64_t>& out);
  // A sequence whose elements conv(item, T&) converts (nested sequences).
  template <class T, class Conv>
  bool sequence(std::vector<T>& out, Conv&& conv) {
    return take(out, [&](PyObject* o, std::vector<T>& v) { return convert::sequence_of(o, v, conv); });
  }
  bool list(PyObject*& out);  // borrowed reference
  bool dict(PyObject*& out);  // borrowed reference
  bool object(PyObject*& out);  // raw, no check (borrowed)

  const std::string& function_name() const { return sig_.function_name; }
  // Parameters read so far (the debug check compares this with the signature).
  std::size_t consumed() const { return index_; }

 private:
  // Returns the slot for the next parameter (nullptr when defaulted).
  PyObject* next(const Param*& param);
  bool fail(const Param& param);

  // Converts the next argument with conv(object, out); a missing one reads
  // as None, so the converter reports it like any other wrong value.
  template <class T, class Conv>
  bool take(T& out, Conv&& conv) {
    const Param* p;
    PyObject* o = next(p);
    if (o == nullptr) o = Py_None;
    if (!conv(o, out)) return fail(*p);
    return true;
  }

  // None or a missing argument leaves out empty.
  template <class T, class Conv>
  bool take_optional(std::optional<T>& out, Conv&& conv) {
    const Param* p;
    PyObject* o = next(p);
    out.reset();
    if (o == nullptr || o == Py_None) return true;
    T v;
    if (!conv(o, v)) return fail(*p);
    out = v;
    return true;
  }

  const Signature& sig_;
  PyObject* const* slots_;
  std::size_t index_ = 0;
};

// ------------------------------------------------------------ results

// A 1-D array over `data` that keeps `owner` (say, a capsule freeing the
// buffer) as its base. Takes the owner reference, also on failure.
PyObject* array_owning(void* data, npy_intp size, int typenum, PyObject* owner);

PyObject* wrap_f64(std::vector<double>&& v);
PyObject* wrap_i64(std::vector<int64_t>&& v);
PyObject* wrap_i32(std::vector<int32_t>&& v);

// A list of n items, item(i) returning a new reference (or null with an
// error set, which drops the list).
template <class F>
PyObject* list_of(std::size_t n, F&& item) {
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(n));
  if (list == nullptr) return nullptr;
  for (std::size_t i = 0; i < n; ++i) {
    PyObject* x = item(i);
    if (x == nullptr) {
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), x);
  }
  return list;
}

// A tuple that steals the references in items; when any item is null (an
// error is set) the others are released and null is returned.
PyObject* tuple_of(std::initializer_list<PyObject*> items);

// A dict of string keys that steals the values; when any value is null (an
// error is set) the others are released and null is returned.
PyObject* dict_of(std::initializer_list<std::pair<const char*, PyObject*>> items);

// Run f without the interpreter lock. C++ exceptions become Python errors
// once the lock is back; returns false in that case.
template <class F>
bool run_released(F&& f) {
  std::exception_ptr ep;
  Py_BEGIN_ALLOW_THREADS
  try {
    f();
  } catch (...) {
    ep = std::current_exception();
  }
  Py_END_ALLOW_THREADS
  if (ep) {
    set_error_from_exception(ep);
    return false;
  }
  return true;
}

// A generated series: a zeroed array of `length` values that core(out, n)
// fills without the lock. NumPy zeroes through calloc, so large results come
// as fresh zero pages (advised for huge pages) with no zeroing pass of ours.
template <class Core>
PyObject* generate_f64(std::size_t length, Core&& core) {
  if (!ensure_numpy()) return nullptr;
  npy_intp dims[1] = {static_cast<npy_intp>(length)};
  PyObject* arr = PyArray_ZEROS(1, dims, NPY_FLOAT64, 0);
  if (arr == nullptr) return nullptr;
  double* data = static_cast<double*>(PyArray_DATA(reinterpret_cast<PyArrayObject*>(arr)));
  if (!run_released([&] { core(data, length); })) {
    Py_DECREF(arr);
    return nullptr;
  }
  return arr;
}

// ------------------------------------------------------------ table rows

using Entry = PyObject* (*)(Args&);

struct BoundRow {
  Signature signature;
  PyMethodDef def{};
  std::string doc;
};

struct FunctionRow {
  const char* name;
  const char* signature;  // "(a, b, c=None)"
  const char* doc;        // nullptr when the function has no text
  FastCallKw trampoline;
  void (*attach)(const BoundRow*);
};

PyObject* dispatch(const BoundRow* row, Entry entry, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames);

template <Entry E>
struct RowSlot {
  static inline std::atomic<const BoundRow*> row{nullptr};
  static void attach(const BoundRow* r) {
    const BoundRow* expected = nullptr;
    row.compare_exchange_strong(expected, r);
  }
  static PyObject* call(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return dispatch(row.load(std::memory_order_acquire), E, args, nargs, kwnames);
  }
};

// Build the function objects of one submodule, in row order.
bool add_functions(PyObject* module, std::span<const FunctionRow> rows);

}  // namespace velmora::frame

#define VELMORA_FN(name, signature, doc, entry)                                         \
  ::velmora::frame::FunctionRow {                                                       \
    name, signature, doc, &::velmora::frame::RowSlot<entry>::call,                      \
        &::velmora::frame::RowSlot<entry>::attach                                       \
  }
