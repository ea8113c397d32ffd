// Markov regime-switching AR(1): a hidden regime chain picks mean, AR
// coefficient and variance.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/volatility/generated/regime_switching_params.hpp"

namespace velmora {

// The start distribution of the Python entry: with initial_regime < 0,
// stationary_probs must have n_regimes entries. The batch path reads what
// there is.
Status regime_switching_start_check(const RegimeSwitchingParams& p);

// What the core needs to stay inside the arrays: K = n_regimes >= 1,
// K means, variances and AR coefficients, K x K transitions, initial_regime < K.
Status regime_switching_check(const RegimeSwitchingParams& p);

// Requires at least one value and a passing regime_switching_check.
void regime_switching_series(std::span<double> out, const RegimeSwitchingParams& p, uint64_t seed);

}  // namespace velmora
