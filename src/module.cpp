// Module root: builds velmora._lib and its nine submodules.
#include "frame/python.hpp"

#include <span>

#include "bindings/tables.hpp"
#include "frame/frame.hpp"

namespace {

using velmora::frame::FunctionRow;

// A submodule's name and the function that returns its table of function rows.
struct Submodule {
  const char* name;
  std::span<const FunctionRow> (*rows)();
};

// Creation order is part of the interface.
constexpr Submodule kSubmodules[] = {
#define VELMORA_SUBMODULE(name) {#name, &velmora::bindings::name##_rows},
#include "bindings/generated/submodules.inc"
#undef VELMORA_SUBMODULE
};

// Returns -1 with a Python error set; on success the submodule is an attribute of top and is also
// registered in sys.modules as velmora._lib.<name>, so it can be imported by its dotted name.
int add_submodule(PyObject* top, const Submodule& sub) {
  PyObject* mod = PyModule_New(sub.name);
  if (mod == nullptr) return -1;
  // PyModule_AddObjectRef takes its own reference, so mod's creation reference is still released
  // here or at the end.
  if (!velmora::frame::add_functions(mod, sub.rows()) || PyModule_AddObjectRef(top, sub.name, mod) < 0) {
    Py_DECREF(mod);
    return -1;
  }
  PyObject* sys = PyImport_ImportModule("sys");
  PyObject* modules = sys ? PyObject_GetAttrString(sys, "modules") : nullptr;
  Py_XDECREF(sys);
  // rc stays -1 if sys, sys.modules or the key cannot be obtained.
  int rc = -1;
  if (modules != nullptr) {
    PyObject* key = PyUnicode_FromFormat("velmora._lib.%s", sub.name);
    if (key != nullptr) {
      rc = PyObject_SetItem(modules, key, mod);
      Py_DECREF(key);
    }
    Py_DECREF(modules);
  }
  // top and sys.modules each keep their own reference from here on.
  Py_DECREF(mod);
  return rc;
}

// The exec slot: sets __doc__, creates the submodules in table order, then adds InternalAbort; a
// -1 at any step aborts the import.
int exec_module(PyObject* module) {
  if (!PyModule_Check(module)) {
    PyErr_SetString(PyExc_TypeError, "module initialisation expects a module object");
    return -1;
  }
  PyObject* doc = PyUnicode_FromString(
      "Velmora: natively accelerated generators for synthetic time series.");
  if (doc == nullptr || PyObject_SetAttrString(module, "__doc__", doc) < 0) {
    Py_XDECREF(doc);
    return -1;
  }
  Py_DECREF(doc);
  for (const Submodule& sub : kSubmodules) {
    if (add_submodule(module, sub) < 0) return -1;
  }
  PyObject* abort_type = velmora::frame::internal_abort_type();
  if (abort_type == nullptr || PyModule_AddObjectRef(module, "InternalAbort", abort_type) < 0) return -1;
  return 0;
}

PyModuleDef_Slot kSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&exec_module)},
    velmora::frame::compat::gil_not_used_slot(),
    {0, nullptr},
};

// m_size 0 means the module keeps no per-module state.
PyModuleDef kModuleDef = {
    PyModuleDef_HEAD_INIT,
    "_lib",
    "",
    0,
    nullptr,
    kSlots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Multi-phase initialisation: the definition is returned here, and exec_module runs when Python
// executes the module.
PyMODINIT_FUNC PyInit__lib(void) { return PyModuleDef_Init(&kModuleDef); }
