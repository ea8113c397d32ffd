// Chaotic systems with a randomised start and optional observation noise:
// Lorenz (RK4), the logistic map and the Mackey-Glass delay equation.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

inline constexpr int32_t kChaoticLogistic = 1;
inline constexpr int32_t kChaoticMackeyGlass = 2;  // any other system_id: Lorenz

// Runge-Kutta steps between two recorded Lorenz samples.
int64_t lorenz_steps_per_sample(double dt);

// mg_tau must be >= 0 for Mackey-Glass (callers reject negative delays).
void chaotic_series(double* out, std::size_t n, int32_t system_id, double sigma, double rho,
                    double beta, double dt, double logistic_r, double mg_beta, double mg_gamma,
                    double mg_n, int32_t mg_tau, double observation_noise,
                    double initial_perturbation, uint64_t seed);

}  // namespace velmora
