// Argument lists: binding a call's positional and keyword arguments to the
// signature, and the Args cursor that converts them in order.
#include "frame/frame.hpp"

#include <string>
#include <vector>

#include "frame/internal.hpp"

namespace velmora::frame {

namespace {

// Joins names as readable English: one name gives 'a', two give 'a' and 'b' with no comma, and
// three give 'a', 'b', and 'c'. An empty list gives an empty string.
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

}  // namespace

namespace detail {

// Fills slots so that slot j holds the borrowed object for sig.params[j], or nullptr when it was
// not passed. The input follows the fast-call layout: keyword values follow the nargs positionals
// in args, and their names are in kwnames. On any mismatch it returns false with a TypeError set.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::vector<PyObject*>& slots) {
  const std::string f = sig.function_name + "()";
  const std::size_t n = sig.params.size();
  slots.assign(n, nullptr);
  // With two parameters, one of them required, and three positionals passed, the message reads
  // "f() takes from 1 to 2 positional arguments but 3 were given".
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
      // Keywords are matched by their UTF-8 text with a linear scan over params. A key that fails
      // to encode returns false with its Python error left set.
      const char* name = PyUnicode_AsUTF8(key);
      if (name == nullptr) return false;
      std::size_t idx = n;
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
      // A keyword that names a slot already filled, by a positional or an earlier keyword, is
      // rejected here.
      if (slots[idx] != nullptr) {
        PyErr_Format(PyExc_TypeError, "%s got multiple values for argument '%s'", f.c_str(), name);
        return false;
      }
      slots[idx] = args[nargs + k];
    }
  }
  std::vector<std::string> missing;
  // The missing-argument check runs after the keywords, so a required parameter given by keyword
  // counts as present. All missing names are reported in one message.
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

}  // namespace detail

// Hands out slots in signature order and advances index_. It also sets param, so the caller can
// read the parameter's name and default_text. at() throws std::out_of_range if it is called more
// times than there are parameters.
PyObject* Args::next(const Param*& param) {
  param = &sig_.params.at(index_);
  return slots_[index_++];
}

// Attaches a note naming the parameter to the failed conversion and returns false, so converters
// can end with return fail(...).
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

// For an absent argument, the default text is parsed with std::stol, so "0" gives 0.
bool Args::int32(int32_t& out) { VELMORA_CONVERT(to_int32, static_cast<int32_t>(std::stol(p->default_text))) }
bool Args::int64(int64_t& out) { VELMORA_CONVERT(to_int64, static_cast<int64_t>(std::stoll(p->default_text))) }
bool Args::uint64(uint64_t& out) { VELMORA_CONVERT(to_uint64, static_cast<uint64_t>(std::stoull(p->default_text))) }
bool Args::float64(double& out) { VELMORA_CONVERT(to_double, std::stod(p->default_text)) }
// The default is true only for the exact text "True"; any other text gives false.
bool Args::boolean(bool& out) { VELMORA_CONVERT(to_bool, p->default_text == "True") }
bool Args::string(std::string& out) { VELMORA_CONVERT(to_string, p->default_text) }
#undef VELMORA_CONVERT

// Optional kinds do not use the default-text path; take_optional handles absent and None values
// itself.
bool Args::optional_uint64(std::optional<uint64_t>& out) { return take_optional(out, convert::to_uint64); }
bool Args::optional_float64(std::optional<double>& out) { return take_optional(out, convert::to_double); }
bool Args::optional_int64(std::optional<int64_t>& out) { return take_optional(out, convert::to_int64); }

// The array is borrowed in place, not copied. The view carries the borrow taken by
// convert::array_shared.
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

// Explicit instantiations: only these element types are emitted in this file for callers
// elsewhere.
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

bool Args::list(PyObject*& out) {
  // The lambda sets r only after the type check passes, and the comma expression then yields true.
  // No reference is added, so out stays borrowed.
  return take(out, [](PyObject* o, PyObject*& r) { return convert::check_list(o) && (r = o, true); });
}

bool Args::dict(PyObject*& out) {
  return take(out, [](PyObject* o, PyObject*& r) { return convert::check_dict(o) && (r = o, true); });
}

bool Args::object(PyObject*& out) {
  const Param* p;
  PyObject* o = next(p);
  // An absent object parameter becomes a borrowed Py_None rather than nullptr, so callers need no
  // null check.
  out = o == nullptr ? Py_None : o;
  return true;
}

}  // namespace velmora::frame
