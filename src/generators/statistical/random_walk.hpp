// Random walk with drift: x[t] = x[t-1] + (noise + drift).
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/statistical/generated/random_walk_params.hpp"

namespace velmora {

// Accepts an empty span.
void random_walk_series(std::span<double> out, const RandomWalkParams& p, uint64_t seed);

}  // namespace velmora
