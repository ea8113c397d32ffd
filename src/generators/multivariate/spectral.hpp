// Spectral synthesis: the circulant-embedding sampler shared by the Gaussian
// process and fractional Gaussian noise / fractional Brownian motion
// (gaussian_process.hpp, fbm.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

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

// The two steps of circulant_embedding_sample, for callers that draw several
// series from one embedding or choose a larger one. circulant_eigenvalues:
// the m eigenvalues (m a power of two >= 2) of the circulant whose first row
// is gamma[0..m/2] mirrored, unclipped. circulant_draw: out[0..length) from
// those eigenvalues (negative ones taken as 0), m normals drawn in order.
std::vector<double> circulant_eigenvalues(std::span<const double> gamma, std::size_t m);
void circulant_draw(double* out, std::size_t length, std::span<const double> eigenvalues, Rng& rng);

}  // namespace detail

// Kernel and method codes: kKernel* and kFbm* of common/generated/codes.hpp.

// True when the call needs a dense length x length matrix (periodic kernel,
// Cholesky fBm): such requests are refused early when it cannot exist.
bool gaussian_process_is_dense(int32_t kernel_id);
bool fbm_is_dense(int32_t method);

}  // namespace velmora
