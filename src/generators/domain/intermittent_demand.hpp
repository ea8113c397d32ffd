// Sparse demand: an occurrence pattern times a demand-size distribution.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "generators/domain/generated/intermittent_demand_params.hpp"

namespace velmora {

// The seasonal pattern needs a non-zero seasonal_period (unless length is 0).
Status intermittent_demand_check(const IntermittentDemandParams& p, int32_t length);

// Accepts an empty span.
void intermittent_demand_series(std::span<double> out, const IntermittentDemandParams& p,
                                uint64_t seed);

}  // namespace velmora
