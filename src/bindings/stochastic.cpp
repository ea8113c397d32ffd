// Python entries of the stochastic submodule.
#include "bindings/tables.hpp"

namespace velmora::bindings {

std::span<const frame::FunctionRow> stochastic_rows() { return {}; }

}  // namespace velmora::bindings
