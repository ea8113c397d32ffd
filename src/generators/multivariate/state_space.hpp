// First observation of a linear Gaussian state-space model.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/multivariate/generated/state_space_params.hpp"
#include "generators/multivariate/linear.hpp"

namespace velmora {

// Array sizes against state_dim and obs_dim (both >= 1).
Status state_space_check(const StateSpaceParams& p);

// Requires a passing state_space_check.
void state_space_series(std::span<double> out, const StateSpaceParams& p, uint64_t seed);

}  // namespace velmora
