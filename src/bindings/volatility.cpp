// Python entries of the volatility submodule.
#include "bindings/tables.hpp"

namespace velmora::bindings {

std::span<const frame::FunctionRow> volatility_rows() { return {}; }

}  // namespace velmora::bindings
