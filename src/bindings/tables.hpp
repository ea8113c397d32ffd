// The function tables of the nine submodules, one per binding file.
#pragma once

#include <span>

#include "frame/frame.hpp"

namespace velmora::bindings {

std::span<const frame::FunctionRow> augmentation_rows();
std::span<const frame::FunctionRow> pattern_injection_rows();
std::span<const frame::FunctionRow> distributions_rows();
std::span<const frame::FunctionRow> statistical_rows();
std::span<const frame::FunctionRow> stochastic_rows();
std::span<const frame::FunctionRow> volatility_rows();
std::span<const frame::FunctionRow> multivariate_rows();
std::span<const frame::FunctionRow> domain_rows();
std::span<const frame::FunctionRow> batch_rows();

}  // namespace velmora::bindings
