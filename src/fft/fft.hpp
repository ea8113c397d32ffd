// The generators' own Fourier transform. Their output depends on its exact
// rounding, so the butterflies, the running twiddles and the Bluestein chirp
// follow one fixed arithmetic; no external FFT library is used for it (the
// Eigen-based real_fft.hpp beside it serves only the feature code).
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace velmora {

struct Complex {
  double re = 0.0;
  double im = 0.0;
};

inline Complex cmul(Complex a, Complex b) {
  return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re};
}
inline Complex cadd(Complex a, Complex b) { return {a.re + b.re, a.im + b.im}; }
inline Complex csub(Complex a, Complex b) { return {a.re - b.re, a.im - b.im}; }
inline Complex conj(Complex a) { return {a.re, -a.im}; }

// In place, iterative decimation in time. The length must be a power of two
// (at least 2). The inverse is scaled by 1/n, the forward is not.
void fft_radix2(std::span<Complex> buffer, bool inverse);

// Unnormalised forward DFT of a real sequence of any length (Bluestein's
// chirp-z when the length is not a power of two).
std::vector<Complex> fft_real(std::span<const double> values);

// Smallest power of two >= n (n >= 1); throws std::bad_alloc when it would
// not fit in a size_t.
std::size_t next_pow2(std::size_t n);

}  // namespace velmora
