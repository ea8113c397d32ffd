// Gaussian and Student's t copulas with a choice of marginal; one series of
// the first latent variable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "generators/multivariate/generated/copula_params.hpp"

namespace velmora {

// The correlation matrix must hold n_variables^2 values (n_variables >= 1);
// checked before any work.
Status copula_check(const CopulaParams& p);

// Requires a passing copula_check.
void copula_series(std::span<double> out, const CopulaParams& p, uint64_t seed);

}  // namespace velmora
