// Python entries of the volatility submodule.
#include "bindings/prologue.hpp"
#include "bindings/tables.hpp"
#include "generators/volatility/regime_switching.hpp"
#include "generators/volatility/stochastic_volatility.hpp"

namespace velmora::bindings {
namespace {

#include "bindings/generated/volatility_prologues.inc"

const frame::FunctionRow kRows[] = {
#include "bindings/generated/volatility_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> volatility_rows() { return kRows; }

}  // namespace velmora::bindings
