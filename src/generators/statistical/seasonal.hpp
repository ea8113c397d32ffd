// Sine seasonality plus linear trend plus noise.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/statistical/generated/seasonal_params.hpp"

namespace velmora {

// Every combination is served (seasonality_period > 0 is a rule of the
// Python entry).
Status seasonal_check(const SeasonalParams& p);

// Accepts an empty span.
void seasonal_series(std::span<double> out, const SeasonalParams& p, uint64_t seed);

}  // namespace velmora
