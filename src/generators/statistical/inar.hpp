// Integer-valued autoregression of order p: binomially thinned past counts
// plus Poisson or negative-binomial innovations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/errors.hpp"

namespace velmora {

// A non-negative order with a thinning coefficient for every lag.
Status inar_check(int32_t p, std::size_t alpha_size);

// Fills out[0..length) with whole counts. alpha[j] thins lag j + 1;
// innov_type 0 is Poisson, anything else negative binomial. Inputs failing
// inar_check abort internally.
void inar_series(double* out, std::size_t length, int32_t p, std::span<const double> alpha,
                 int32_t innov_type, double innov_mean, double innov_dispersion, uint64_t seed);

}  // namespace velmora
