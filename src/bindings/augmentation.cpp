// Python entries of the augmentation submodule.
#include "bindings/tables.hpp"

namespace velmora::bindings {

std::span<const frame::FunctionRow> augmentation_rows() { return {}; }

}  // namespace velmora::bindings
