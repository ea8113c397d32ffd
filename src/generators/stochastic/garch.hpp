// GARCH(p, q) returns with a 100-step burn-in that is discarded.
#pragma once

#include <cstddef>
#include <cstdint>

#include "rng/rng.hpp"

namespace velmora {

inline constexpr std::size_t kGarchBurnIn = 100;

// alpha must hold at least q values and beta at least p; not checked here.
void garch_path(double* out, std::size_t n, std::size_t p, std::size_t q, double omega,
                const double* alpha, const double* beta, double mu, double initial_variance,
                uint64_t seed, const InnovationSpec& spec);

}  // namespace velmora
