// Mean-reverting Ornstein-Uhlenbeck process (Euler-Maruyama steps).
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/stochastic/generated/ornstein_uhlenbeck_params.hpp"

namespace velmora {

// Element 0 is the initial value; each later one is a step from the previous.
void ornstein_uhlenbeck_series(std::span<double> out, const OrnsteinUhlenbeckParams& p, uint64_t seed);

}  // namespace velmora
