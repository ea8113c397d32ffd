// Trend plus quasi-periodic cycles with wobbling periods, plus noise.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/stochastic/generated/cyclic_params.hpp"

namespace velmora {

// Accepts an empty span.
void cyclic_series(std::span<double> out, const CyclicParams& p, uint64_t seed);

}  // namespace velmora
