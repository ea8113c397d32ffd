/*
 * Computes discrete Fourier transforms with one fixed arithmetic. next_pow2 sizes buffers.
 * fft_radix2 transforms a power-of-two buffer in place. fft_real turns real input into complex
 * form. For a power-of-two length it calls fft_radix2 once. For any other length it makes three
 * calls (two forward, one inverse) inside a Bluestein convolution. No state is kept between calls.
 */
#include "fft/fft.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <utility>

#include "common/errors.hpp"
#include "common/numeric.hpp"

namespace velmora {

std::size_t next_pow2(std::size_t n) {
  std::size_t p = 1;
  while (p < n) {
    // The check comes before the doubling: once p is above half of SIZE_MAX, the shift would wrap
    // to zero and the loop would never end.
    if (p > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
    p <<= 1;
  }
  return p;
}

void fft_radix2(std::span<Complex> x, bool inverse) {
  const std::size_t n = x.size();
  if (n < 2 || (n & (n - 1)) != 0) internal_abort("fft_radix2: length must be a power of two >= 2");

  // Bit-reversal permutation by a carry-propagating reversed counter.
  std::size_t j = 0;
  // j holds i with its bits reversed, kept by adding one from the top bit down: leading set bits
  // are cleared and the first clear bit is set. For n=8, i=1 gives j=4, i=2 gives j=2 and i=3
  // gives j=6.
  for (std::size_t i = 1; i < n; ++i) {
    std::size_t mask = n >> 1;
    while (j & mask) {
      j &= ~mask;
      mask >>= 1;
    }
    j |= mask;
    // Swapping only when i < j exchanges each pair once; a second swap would undo the first.
    if (i < j) std::swap(x[i], x[j]);
  }

  for (std::size_t c = 2; c <= n; c <<= 1) {
    // c is the span of a butterfly group. w is exp(-2πi/c) for the forward transform and
    // exp(+2πi/c) for the inverse.
    const double theta = (inverse ? kTwoPi : -kTwoPi) / static_cast<double>(c);
    const Complex w{std::cos(theta), std::sin(theta)};
    const std::size_t half = c / 2;
    for (std::size_t s = 0; s < n; s += c) {
      Complex e{1.0, 0.0};
      for (std::size_t k = 0; k < half; ++k) {
        const Complex t = cmul(e, x[s + k + half]);
        x[s + k + half] = csub(x[s + k], t);
        x[s + k] = cadd(x[s + k], t);
        e = cmul(e, w);
      }
    }
  }

  if (inverse) {
    const double scale = 1.0 / static_cast<double>(n);
    for (Complex& v : x) {
      v.re = v.re * scale;
      v.im = v.im * scale;
    }
  }
}

std::vector<Complex> fft_real(std::span<const double> values) {
  const std::size_t n = values.size();
  if (n < 2) {
    std::vector<Complex> out(n);
    if (n == 1) out[0] = Complex{values[0], 0.0};
    return out;
  }
  if ((n & (n - 1)) == 0) {
    std::vector<Complex> buf(n);
    for (std::size_t j = 0; j < n; ++j) buf[j] = Complex{values[j], 0.0};
    fft_radix2(buf, false);
    return buf;
  }

  // Bluestein: X_k = w_k * sum_j (x_j w_j) conj(w_{k-j}), a circular
  // convolution of power-of-two length M >= 2n - 1.
  if (n > std::numeric_limits<std::size_t>::max() / 4) throw std::bad_alloc();
  // With n=3, 2n-1 is 5, so m is 8. The linear convolution of length 2n-1 then fits in m points
  // without wrapping onto itself.
  const std::size_t m = next_pow2(2 * n - 1);
  const unsigned __int128 two_n = static_cast<unsigned __int128>(2 * n);
  std::vector<Complex> chirp(n);
  for (std::size_t j = 0; j < n; ++j) {
    // Reduce j*j modulo 2n in integers so the angle stays small and exact.
    const auto sq = static_cast<std::size_t>((static_cast<unsigned __int128>(j) * j) % two_n);
    const double phi = -kPi * static_cast<double>(sq) / static_cast<double>(n);
    chirp[j] = Complex{std::cos(phi), std::sin(phi)};
  }
  std::vector<Complex> a(m);
  std::vector<Complex> b(m);
  for (std::size_t j = 0; j < n; ++j) a[j] = cmul(Complex{values[j], 0.0}, chirp[j]);
  // b holds the conjugated chirp at indices 0..n-1 and mirrored at m-k, so the circular
  // convolution also sees negative lags k-j. Because m >= 2n-1, the mirror never overlaps the
  // front, and the entries between them stay zero.
  b[0] = conj(chirp[0]);
  for (std::size_t k = 1; k < n; ++k) {
    b[k] = conj(chirp[k]);
    b[m - k] = conj(chirp[k]);
  }
  fft_radix2(a, false);
  fft_radix2(b, false);
  for (std::size_t k = 0; k < m; ++k) a[k] = cmul(a[k], b[k]);
  // The inverse scales by 1/m, which completes the circular convolution.
  fft_radix2(a, true);

  std::vector<Complex> out(n);
  // Only the first n convolution outputs are used; the rest come from padding.
  for (std::size_t k = 0; k < n; ++k) out[k] = cmul(chirp[k], a[k]);
  return out;
}

}  // namespace velmora
