// Linear multivariate generators: vector autoregression and the linear
// Gaussian state-space model. Both return the first component only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "common/errors.hpp"
#include "rng/rng.hpp"

namespace velmora {

// Size checks shared by the Python entries and the batch adapter: an array
// whose length does not match its dimensions fails here, before any work,
// with a message naming the argument and the expected size.
Status check_var_sizes(std::size_t k, std::size_t p, std::size_t coef_size,
                       std::size_t intercept_size, std::size_t cov_size);

struct StateSpaceArrays {
  std::span<const double> f_mat, h_mat, q_mat, r_mat, initial_state, initial_state_cov;
};

Status check_state_space_sizes(std::size_t s, std::size_t m, const StateSpaceArrays& a);

// out[0..length) = first component of y_{100+i}; sizes as check_var_sizes.
void generate_var(double* out, std::size_t length, std::size_t k, std::size_t p,
                  const double* coefficients, const double* intercept, const double* covariance,
                  uint64_t seed, const InnovationSpec& spec);

// out[0..length) = first observation component; sizes as
// check_state_space_sizes with m >= 1.
void generate_state_space(double* out, std::size_t length, std::size_t s, std::size_t m,
                          const StateSpaceArrays& a, uint64_t seed, const InnovationSpec& spec);

}  // namespace velmora
