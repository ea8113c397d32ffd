// Python entries of the statistical submodule.
#include "bindings/generated/statistical_prologues.inc"
#include "bindings/tables.hpp"

namespace velmora::bindings {
namespace {

const frame::FunctionRow kRows[] = {
#include "bindings/generated/statistical_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> statistical_rows() { return kRows; }

}  // namespace velmora::bindings
