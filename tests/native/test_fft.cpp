// Native tests of the generators' own Fourier transform.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "common/errors.hpp"
#include "fft/fft.hpp"
#include "generators/multivariate/spectral.hpp"

namespace velmora {
namespace {

using namespace detail;

// Reference DFT in long double.
std::vector<std::complex<long double>> direct_dft(const std::vector<double>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<long double>> out(n);
  // The long double literal keeps the reference more precise than the double transform it checks.
  const long double pi = 3.141592653589793238462643383279502884L;
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<long double> s = 0;
    for (std::size_t j = 0; j < n; ++j) {
      // Reducing j*k modulo n keeps the angle within one turn. This keeps cos and sin accurate for
      // large n and stops j*k from growing large.
      const long double ang = -2.0L * pi * static_cast<long double>((j * k) % n) / n;
      s += static_cast<long double>(x[j]) * std::complex<long double>(std::cos(ang), std::sin(ang));
    }
    out[k] = s;
  }
  return out;
}

TEST(FftReal, ThreePointsMatchTheDirectTransform) {
  const std::vector<double> x{1.0, 2.0, 3.0};
  const std::vector<Complex> y = fft_real(x);
  ASSERT_EQ(y.size(), 3u);
  // Worked result for x={1,2,3}: X1 = 1 + 2(-1/2 - ih) + 3(-1/2 + ih) = -1.5 + ih. X2 is its
  // conjugate because the input is real.
  const double h = std::sqrt(3.0) / 2.0;
  EXPECT_NEAR(y[0].re, 6.0, 1e-13);
  EXPECT_NEAR(y[0].im, 0.0, 1e-13);
  EXPECT_NEAR(y[1].re, -1.5, 1e-13);
  EXPECT_NEAR(y[1].im, h, 1e-13);
  EXPECT_NEAR(y[2].re, -1.5, 1e-13);
  EXPECT_NEAR(y[2].im, -h, 1e-13);
}

class FftRealLength : public ::testing::TestWithParam<std::size_t> {};

// Both paths (radix-2 and Bluestein) against the direct sum.
TEST_P(FftRealLength, MatchesDirectDft) {
  const std::size_t n = GetParam();
  std::vector<double> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = std::sin(0.7 * j) + 0.25 * static_cast<double>(j % 5) - 0.3;
  const std::vector<Complex> y = fft_real(x);
  const auto ref = direct_dft(x);
  ASSERT_EQ(y.size(), n);
  // The tolerance grows linearly with n, because each bin sums n rounded terms.
  const double tol = 1e-12 * static_cast<double>(n);
  for (std::size_t k = 0; k < n; ++k) {
    EXPECT_NEAR(y[k].re, static_cast<double>(ref[k].real()), tol) << "k=" << k;
    EXPECT_NEAR(y[k].im, static_cast<double>(ref[k].imag()), tol) << "k=" << k;
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FftRealLength,
                         ::testing::Values(2, 3, 5, 6, 7, 8, 12, 16, 31, 33, 100, 128, 257));

TEST(FftRadix2, InverseUndoesForwardAndScalesByOneOverN) {
  for (std::size_t n : {2u, 4u, 64u, 1024u}) {
    std::vector<Complex> x(n);
    for (std::size_t j = 0; j < n; ++j) x[j] = Complex{std::cos(0.3 * j) + 1.0, std::sin(1.1 * j)};
    std::vector<Complex> y = x;
    fft_radix2(y, false);
    // Forward is unscaled: bin 0 is the plain sum.
    double sum_re = 0.0;
    for (const Complex& v : x) sum_re += v.re;
    // The tolerance on the sum is scaled by n, since the sum has n terms.
    EXPECT_NEAR(y[0].re, sum_re, 1e-12 * n);
    // The inverse applies the 1/n factor, so the round trip returns x to within 1e-13.
    fft_radix2(y, true);
    for (std::size_t j = 0; j < n; ++j) {
      EXPECT_NEAR(y[j].re, x[j].re, 1e-13) << "n=" << n;
      EXPECT_NEAR(y[j].im, x[j].im, 1e-13) << "n=" << n;
    }
  }
}

TEST(FftRadix2, RefusesLengthsThatAreNotPowersOfTwo) {
  // Lengths 0 and 1 must also throw, not only non-powers of two.
  for (std::size_t n : {0u, 1u, 3u, 6u, 12u}) {
    std::vector<Complex> x(n);
    EXPECT_THROW(fft_radix2(x, false), StatusError) << "n=" << n;
  }
}

TEST(CirculantSize, DoublesTheNextPowerOfTwo) {
  const std::pair<std::size_t, std::size_t> cases[] = {
      {0, 2}, {1, 2}, {2, 4}, {3, 8}, {5, 16}, {8, 16}, {9, 32}, {1000, 2048}};
  for (auto [length, m] : cases) EXPECT_EQ(circulant_size(length), m) << "length=" << length;
}

}  // namespace
}  // namespace velmora
