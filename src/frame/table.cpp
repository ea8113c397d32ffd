// The function table: signature strings parsed once at import, the
// function objects of a submodule, and the dispatch of every call.
#include "frame/frame.hpp"

#include <string>
#include <vector>

#include "frame/internal.hpp"

// Debug builds check that every function converted exactly its declared
// parameters; the sanitizer build turns the check on despite NDEBUG.
#ifndef VELMORA_DEBUG_CHECKS
#ifdef NDEBUG
#define VELMORA_DEBUG_CHECKS 0
#else
#define VELMORA_DEBUG_CHECKS 1
#endif
#endif

namespace velmora::frame {

namespace {

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(' ');
  std::size_t e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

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

#if VELMORA_DEBUG_CHECKS
// An entry that returns a result without reading all its parameters (or a
// row whose signature lists more than the entry reads) is a bug in this
// extension, not a user error: stop loudly.
void check_consumed(const Signature& sig, const Args& a) {
  if (a.consumed() == sig.params.size()) return;
  const std::string message = "velmora: " + sig.function_name + "() returned after converting " +
                              std::to_string(a.consumed()) + " of its " +
                              std::to_string(sig.params.size()) + " parameters";
  Py_FatalError(message.c_str());
}
#endif

}  // namespace

PyObject* dispatch(const BoundRow* row, Entry entry, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames) {
  try {
    std::vector<PyObject*> slots;
    if (!detail::bind_arguments(row->signature, args, nargs, kwnames, slots)) return nullptr;
    Args a(row->signature, slots.data());
    PyObject* result = entry(a);
#if VELMORA_DEBUG_CHECKS
    if (result != nullptr && !PyErr_Occurred()) check_consumed(row->signature, a);
#endif
    return result;
  } catch (...) {
    set_error_from_exception(std::current_exception());
    return nullptr;
  }
}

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
