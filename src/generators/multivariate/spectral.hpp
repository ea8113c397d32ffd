// Spectral synthesis: the circulant-embedding sampler shared by the Gaussian
// process and fractional Gaussian noise / fractional Brownian motion
// (gaussian_process.hpp, fbm.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "rng/rng.hpp"

namespace velmora {

namespace detail {

// Circulant size for a series of `length` values: 2 for length <= 1, else
// twice the smallest power of two >= length.
std::size_t circulant_size(std::size_t length);

// Writes out[0..length) with autocovariance gamma[0..M/2] (M = circulant_size),
// drawing M normals from rng in the documented order.
void circulant_embedding_sample(double* out, std::size_t length, std::span<const double> gamma,
                                Rng& rng);

}  // namespace detail

// Kernel and method codes: kKernel* and kFbm* of common/generated/codes.hpp.

// True when the call needs a dense length x length matrix (periodic kernel,
// Cholesky fBm): such requests are refused early when it cannot exist.
bool gaussian_process_is_dense(int32_t kernel_id);
bool fbm_is_dense(int32_t method);

}  // namespace velmora
