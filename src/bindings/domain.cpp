// Python entries of the domain submodule.
#include "bindings/tables.hpp"

namespace velmora::bindings {

std::span<const frame::FunctionRow> domain_rows() { return {}; }

}  // namespace velmora::bindings
