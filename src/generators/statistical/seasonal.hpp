// Sine seasonality plus linear trend plus noise.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/statistical/generated/seasonal_params.hpp"

namespace velmora {

// Accepts an empty span.
void seasonal_series(std::span<double> out, const SeasonalParams& p, uint64_t seed);

}  // namespace velmora
