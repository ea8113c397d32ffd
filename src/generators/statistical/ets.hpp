// Exponential smoothing state-space model (error, trend, seasonal
// components, innovations form) with clamped states.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/statistical/generated/ets_params.hpp"

namespace velmora {

// The season layout: a positive period and, when initial factors are given
// for a seasonal model, at least one per position of the cycle.
Status ets_check(const EtsParams& p);

// Inputs failing ets_check abort internally.
void ets_series(std::span<double> out, const EtsParams& p, uint64_t seed);

}  // namespace velmora
