// Chaotic systems with a randomised start and optional observation noise:
// Lorenz (RK4), the logistic map and the Mackey-Glass delay equation.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "generators/stochastic/generated/chaotic_system_params.hpp"

namespace velmora {

namespace detail {

// Runge-Kutta steps between two recorded Lorenz samples; exposed for its
// tests.
int64_t lorenz_steps_per_sample(double dt);

}  // namespace detail

// Mackey-Glass needs a non-negative delay mg_tau.
Status chaotic_system_check(const ChaoticSystemParams& p);

// Accepts an empty span; a failing chaotic_system_check aborts internally.
void chaotic_system_series(std::span<double> out, const ChaoticSystemParams& p, uint64_t seed);

}  // namespace velmora
