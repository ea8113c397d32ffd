// Root of a secondary extension module of the package (velmora._<name>): a
// flat table of functions built like a submodule of velmora._lib. It takes
// InternalAbort from velmora._lib, so `except velmora.InternalAbort` catches
// failures of every module, and it shares the worker pools and the borrow
// registry through the runtime library.
#pragma once

#include <span>

#include "frame/frame.hpp"

namespace velmora::frame {

// Module exec step: adopts velmora._lib's InternalAbort, sets the docstring
// and adds the functions in row order.
int exec_extension(PyObject* module, const char* doc, std::span<const FunctionRow> rows);

}  // namespace velmora::frame

// VELMORA_EXTENSION_MODULE(_name, "docstring", rows_function) defines
// PyInit__name for the module file velmora/_name.*.so.
#define VELMORA_EXTENSION_MODULE(name, doc, rows_fn)                                        \
  namespace {                                                                             \
  int velmora_extension_exec(PyObject* module) {                                          \
    return ::velmora::frame::exec_extension(module, doc, rows_fn());                      \
  }                                                                                       \
  PyModuleDef_Slot velmora_extension_slots[] = {                                          \
      {Py_mod_exec, reinterpret_cast<void*>(&velmora_extension_exec)},                    \
      ::velmora::frame::compat::gil_not_used_slot(), {0, nullptr}};                       \
  PyModuleDef velmora_extension_def = {                                                   \
      PyModuleDef_HEAD_INIT, #name, doc, 0, nullptr, velmora_extension_slots,             \
      nullptr, nullptr, nullptr};                                                         \
  }                                                                                       \
  PyMODINIT_FUNC PyInit_##name(void) { return PyModuleDef_Init(&velmora_extension_def); }
