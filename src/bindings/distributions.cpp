// Python entries of the distributions submodule.
#include "bindings/tables.hpp"

namespace velmora::bindings {

std::span<const frame::FunctionRow> distributions_rows() { return {}; }

}  // namespace velmora::bindings
