// Python entries of the statistical submodule.
#include "bindings/prologue.hpp"
#include "bindings/tables.hpp"
#include "generators/statistical/ets.hpp"
#include "generators/statistical/inar.hpp"
#include "generators/statistical/random_walk.hpp"
#include "generators/statistical/sarima.hpp"
#include "generators/statistical/seasonal.hpp"

namespace velmora::bindings {
namespace {

#include "bindings/generated/statistical_prologues.inc"

const frame::FunctionRow kRows[] = {
#include "bindings/generated/statistical_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> statistical_rows() { return kRows; }

}  // namespace velmora::bindings
