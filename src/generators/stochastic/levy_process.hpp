// Alpha-stable (Levy) increments, optionally accumulated into a path.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/stochastic/generated/levy_process_params.hpp"

namespace velmora {

class Rng;

namespace detail {

// One standard alpha-stable value (Chambers-Mallows-Stuck); exposed for its
// tests.
double stable_draw(Rng& rng, double alpha, double beta);

}  // namespace detail

// Accepts an empty span.
void levy_process_series(std::span<double> out, const LevyProcessParams& p, uint64_t seed);

}  // namespace velmora
