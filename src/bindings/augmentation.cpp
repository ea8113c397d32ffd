// Python entries of the augmentation submodule.
#include "bindings/dtw.hpp"
#include "bindings/features.hpp"
#include "bindings/tables.hpp"

namespace velmora::bindings {
namespace {

const frame::FunctionRow kRows[] = {
#include "bindings/generated/augmentation_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> augmentation_rows() { return kRows; }

}  // namespace velmora::bindings
