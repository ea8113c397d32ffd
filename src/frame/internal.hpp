// Pieces shared by the frame's own translation units; bindings use frame.hpp.
#pragma once

#include "frame/frame.hpp"

#include <vector>

namespace velmora::frame::detail {

// Raise InternalAbort(message); if the class cannot be created, that error
// stays set instead.
void raise_internal_abort(const char* message);

// Match positional and keyword arguments to the signature's slots (nullptr
// for a parameter left to its default). Raises the TypeError CPython would
// for surplus, unknown, repeated or missing arguments.
bool bind_arguments(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    std::vector<PyObject*>& slots);

}  // namespace velmora::frame::detail
