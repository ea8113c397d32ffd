/*
 * Runs as a module's exec step: it adopts velmora._lib's InternalAbort before anything here can
 * raise it, so this module's failures use that class instead of creating a new one, then sets the
 * docstring and adds the functions, returning 0 or -1 with the error set.
 */
#include "frame/extension.hpp"

namespace velmora::frame {

int exec_extension(PyObject* module, const char* doc, std::span<const FunctionRow> rows) {
  PyObject* lib = PyImport_ImportModule("velmora._lib");
  if (lib == nullptr) return -1;
  PyObject* abort_type = PyObject_GetAttrString(lib, "InternalAbort");
  Py_DECREF(lib);
  if (abort_type == nullptr) return -1;
  const bool adopted = adopt_internal_abort_type(abort_type);
  Py_DECREF(abort_type);
  if (!adopted) return -1;
  PyObject* text = PyUnicode_FromString(doc);
  if (text == nullptr) return -1;
  const int rc = PyObject_SetAttrString(module, "__doc__", text);
  Py_DECREF(text);
  if (rc < 0) return -1;
  return add_functions(module, rows) ? 0 : -1;
}

}  // namespace velmora::frame
