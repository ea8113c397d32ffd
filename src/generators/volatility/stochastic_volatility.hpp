// Stochastic volatility: Heston- and SABR-type Euler paths of price and
// volatility.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/volatility/generated/stochastic_volatility_params.hpp"

namespace velmora {

// Requires at least one value.
void stochastic_volatility_series(std::span<double> out, const StochasticVolatilityParams& p,
                                  uint64_t seed);

}  // namespace velmora
