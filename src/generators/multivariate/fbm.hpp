// Fractional Gaussian noise or fractional Brownian motion.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/multivariate/generated/fbm_params.hpp"
#include "generators/multivariate/spectral.hpp"

namespace velmora {

// Accepts an empty span.
void fbm_series(std::span<double> out, const FbmParams& p, uint64_t seed);

}  // namespace velmora
