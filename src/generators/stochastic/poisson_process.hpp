// Independent Poisson counts per unit bin, optionally accumulated.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/stochastic/generated/poisson_process_params.hpp"

namespace velmora {

// Accepts an empty span.
void poisson_process_series(std::span<double> out, const PoissonProcessParams& p, uint64_t seed);

}  // namespace velmora
