// Python entries of the multivariate submodule.
#include "bindings/tables.hpp"

namespace velmora::bindings {

std::span<const frame::FunctionRow> multivariate_rows() { return {}; }

}  // namespace velmora::bindings
