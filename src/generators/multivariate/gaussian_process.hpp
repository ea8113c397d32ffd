// Gaussian-process sample on the integer grid with a chosen kernel.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/multivariate/generated/gaussian_process_params.hpp"
#include "generators/multivariate/spectral.hpp"

namespace velmora {

// Accepts an empty span.
void gaussian_process_series(std::span<double> out, const GaussianProcessParams& p, uint64_t seed);

}  // namespace velmora
