// The function tables of the nine submodules, one per binding file.
#pragma once

#include <span>

#include "frame/frame.hpp"

namespace velmora::bindings {

#define VELMORA_SUBMODULE(name) std::span<const frame::FunctionRow> name##_rows();
#include "bindings/generated/submodules.inc"
#undef VELMORA_SUBMODULE

}  // namespace velmora::bindings
