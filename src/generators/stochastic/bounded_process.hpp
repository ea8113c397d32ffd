// Series confined to [lower, upper]: beta autoregression or logit-normal AR(1).
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "generators/stochastic/generated/bounded_process_params.hpp"

namespace velmora {

// The interval of the Python entry: lower < upper. The batch path has never
// asked for it.
Status bounded_process_bounds_check(const BoundedProcessParams& p);

// Accepts an empty span.
void bounded_process_series(std::span<double> out, const BoundedProcessParams& p, uint64_t seed);

}  // namespace velmora
