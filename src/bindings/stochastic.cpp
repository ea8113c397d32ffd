// Python entries of the stochastic submodule.
#include "bindings/generated/stochastic_prologues.inc"
#include "bindings/tables.hpp"

namespace velmora::bindings {
namespace {

const frame::FunctionRow kRows[] = {
#include "bindings/generated/stochastic_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> stochastic_rows() { return kRows; }

}  // namespace velmora::bindings
