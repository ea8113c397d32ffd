// GARCH(p, q) returns with a 100-step burn-in that is discarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/stochastic/generated/garch_params.hpp"

namespace velmora {

inline constexpr std::size_t kGarchBurnIn = 100;

// Non-negative orders with at least q ARCH and p GARCH coefficients.
Status garch_check(const GarchParams& p);

// Requires a passing garch_check.
void garch_series(std::span<double> out, const GarchParams& p, uint64_t seed);

}  // namespace velmora
