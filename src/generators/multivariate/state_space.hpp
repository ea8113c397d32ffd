// First observation of a linear Gaussian state-space model.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/multivariate/generated/state_space_params.hpp"

namespace velmora {

// Array sizes against state_dim and obs_dim (obs_dim >= 1). The dimensions
// are sizes, as wide as the batch path reads them.
Status state_space_check(const StateSpaceParams& p);

// Requires a passing state_space_check.
void state_space_series(std::span<double> out, const StateSpaceParams& p, uint64_t seed);

}  // namespace velmora
