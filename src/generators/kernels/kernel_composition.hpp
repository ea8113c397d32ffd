// Gaussian-process samples of a composed kernel on the integer grid
// t = 0, 1, ..., n - 1: sums and products over a bank of six kernels with
// scikit-learn's meaning (DotProduct, RBF, ExpSineSquared, RationalQuadratic,
// ConstantKernel, WhiteKernel), each times its own variance.
//
// The composition is a postfix code array (kernel codes, then kAdd / kMul);
// an empty array draws a composition per series. The composed kernel is
// expanded into a sum of product terms, and each term is drawn independently
// (a sum of independent draws has the summed kernel):
// - a term c * (sigma_0^2 + s t)^L * g(|s - t|), with g the product of its
//   stationary factors, is sum_j sqrt(c C(L, j)) sigma_0^(L - j) t^j y_j(t)
//   with L + 1 independent draws y_j of g: the covariance is exact, so
//   linear factors never need a dense matrix;
// - g constant: y_j are scalar normals; g with a white factor: iid normals;
//   g purely periodic: the exact random Fourier series of exp(-2 sin^2 / l^2)
//   (Bessel weights); otherwise circulant embedding (spectral.hpp), doubled
//   up to kMaxDoublings times (while below kMaxDoubledEmbedding) as long as
//   an eigenvalue is clearly negative, and
//   the O(n^3) Cholesky (or eigen) factor of the Toeplitz matrix, with
//   kDenseJitter on its diagonal, as the fallback when n <= kDenseMaxLength
//   (beyond it, negative eigenvalues of the largest embedding are clipped).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "generators/kernels/generated/kernel_composition_params.hpp"
#include "rng/rng.hpp"

namespace velmora {

// Kernel codes of the bank (kCompositionKernel*) and the two operators of
// the postfix array (kCompositionOpAdd, kCompositionOpMultiply) are generated.
inline constexpr int kKernelBankSize = 6;
inline constexpr std::size_t kMaxCompositionTokens = 63;  // 32 kernels, 31 operators
inline constexpr std::size_t kMaxProductTerms = 256;      // after expanding products over sums
inline constexpr int kMaxDrawnKernels = 8;
// Below it the periodic kernel's Fourier series needs too many terms.
inline constexpr double kMinPeriodicLengthScale = 0.05;

Status kernel_composition_check(const KernelCompositionParams& p);
void kernel_composition_series(std::span<double> out, const KernelCompositionParams& p, uint64_t seed);

namespace detail {

inline constexpr int kMaxDoublings = 4;
// A doubling stops below this size (64 MiB of complex values), so long series keep the memory of fBm's embedding.
inline constexpr std::size_t kMaxDoubledEmbedding = std::size_t{1} << 22;
inline constexpr std::size_t kDenseMaxLength = 1024;
inline constexpr double kDenseJitter = 1e-10;  // relative to g(0), added to the diagonal

// One product term: how many times each bank kernel appears.
using KernelTerm = std::array<int32_t, kKernelBankSize>;

// The composition expanded into product terms (in a fixed order), or a
// refusal for an invalid postfix array.
Status expand_composition(std::span<const int32_t> postfix, std::vector<KernelTerm>& terms);

// Weights w_0, w_1, ... of exp(-2 sin^2(pi r / p) / l^2) = sum_k w_k cos(2 pi k r / p)
// (they sum to 1), cut where the rest is below 1e-17.
std::vector<double> periodic_weights(double length_scale);

// The stationary part g(r) of a term at lags 0..lags-1 (unit variances).
std::vector<double> stationary_part(const KernelTerm& term, const KernelCompositionParams& p, std::size_t lags);

}  // namespace detail
}  // namespace velmora
