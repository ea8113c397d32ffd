// Self-exciting Hawkes process on unit bins, simulated by Ogata thinning.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "generators/stochastic/generated/hawkes_process_params.hpp"

namespace velmora {


// Accepts an empty span.
void hawkes_process_series(std::span<double> out, const HawkesProcessParams& p, uint64_t seed);

}  // namespace velmora
