// Forward real-input DFT for the feature code, on Eigen's mixed-radix FFT
// with plans memoised per length.
//
// An Eigen FFT object keeps scratch buffers next to its twiddles, so a plan
// is leased to one thread at a time: each cached length keeps a small stack
// of idle plans, and a caller that finds none idle builds another one.
#pragma once

#include <complex>
#include <cstddef>
#include <vector>

#include "common/errors.hpp"

namespace velmora {

inline constexpr std::size_t kRealFftCacheLengths = 16;

// Unnormalised forward DFT of x[0..n), bins 0 .. n/2 written to out
// (resized to n/2 + 1). Failures are internal and read "real FFT failed: <reason>".
Status real_fft_forward(const double* x, std::size_t n, std::vector<std::complex<double>>& out);

// Introspection for tests: cached lengths from least to most recently used,
// and the number of idle plans kept for one length (0 when not cached).
std::vector<std::size_t> real_fft_cached_lengths();
std::size_t real_fft_idle_plans(std::size_t n);
void real_fft_clear_cache();

}  // namespace velmora
