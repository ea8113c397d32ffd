// Geometric Brownian motion (log-normal price path).
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/stochastic/generated/geometric_brownian_motion_params.hpp"

namespace velmora {

// Element 0 is the initial value; each later one is a step from the previous.
void geometric_brownian_motion_series(std::span<double> out, const GeometricBrownianMotionParams& p,
                                      uint64_t seed);

}  // namespace velmora
