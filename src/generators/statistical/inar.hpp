// Integer-valued autoregression of order p: binomially thinned past counts
// plus Poisson or negative-binomial innovations.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/statistical/generated/inar_params.hpp"

namespace velmora {

// A non-negative order with a thinning coefficient for every lag.
Status inar_check(const InarParams& p);

// Whole counts; innov_type 0 is Poisson, anything else negative binomial.
// Inputs failing inar_check abort internally.
void inar_series(std::span<double> out, const InarParams& p, uint64_t seed);

}  // namespace velmora
