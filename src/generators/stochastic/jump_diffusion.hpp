// Merton jump diffusion: GBM with compound-Poisson jumps in the log price.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/stochastic/generated/jump_diffusion_params.hpp"

namespace velmora {

// Element 0 is the initial value; each later one is a step from the previous.
void jump_diffusion_series(std::span<double> out, const JumpDiffusionParams& p, uint64_t seed);

}  // namespace velmora
