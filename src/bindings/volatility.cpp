// Python entries of the volatility submodule.
#include "bindings/generated/volatility_prologues.inc"
#include "bindings/tables.hpp"

namespace velmora::bindings {
namespace {

const frame::FunctionRow kRows[] = {
#include "bindings/generated/volatility_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> volatility_rows() { return kRows; }

}  // namespace velmora::bindings
