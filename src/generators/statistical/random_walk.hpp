// Random walk with drift: x[t] = x[t-1] + (noise + drift).
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/statistical/generated/random_walk_params.hpp"

namespace velmora {

// Every combination is served.
Status random_walk_check(const RandomWalkParams& p);

// Accepts an empty span.
void random_walk_series(std::span<double> out, const RandomWalkParams& p, uint64_t seed);

}  // namespace velmora
