// First variable of a VAR(p) with intercept and correlated innovations.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/multivariate/generated/var_process_params.hpp"

namespace velmora {

// Array sizes against n_variables and order (both >= 1).
Status var_process_check(const VarProcessParams& p);

// Requires a passing var_process_check.
void var_process_series(std::span<double> out, const VarProcessParams& p, uint64_t seed);

}  // namespace velmora
