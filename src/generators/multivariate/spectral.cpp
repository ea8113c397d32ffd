/*
 * Samples stationary Gaussian series from an autocovariance sequence gamma by one of three routes.
 * Circulant embedding uses FFTs on a power-of-two size doubled; the Hosking recursion draws values
 * one by one from conditional means; a dense factor uses the full Toeplitz covariance.
 * gaussian_process_series and fbm_series build gamma from their kernel or Hurst exponent, choose a
 * route, and then add a mean or a running sum. Each seeds its own Rng, so the same inputs give the
 * same output.
 */
#include "generators/multivariate/spectral.hpp"

#include <cmath>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#include "common/numeric.hpp"
#include "fft/fft.hpp"
#include "generators/multivariate/fbm.hpp"
#include "generators/multivariate/gaussian_process.hpp"
#include "linalg/matrix.hpp"

namespace velmora {

using namespace detail;

// Example: length 1000 gives next_pow2 1024 and returns 2048; lengths 0 and 1 give 2. Doubling
// that would overflow throws bad_alloc instead.
std::size_t detail::circulant_size(std::size_t length) {
  if (length <= 1) return 2;
  const std::size_t p = next_pow2(length);
  if (p > std::numeric_limits<std::size_t>::max() / 2) throw std::bad_alloc();
  return 2 * p;
}

// Builds the first row of a symmetric circulant of size m, whose eigenvalues are the real parts of
// that row's FFT. gamma must hold m / 2 + 1 values.
std::vector<double> detail::circulant_eigenvalues(std::span<const double> gamma, std::size_t m) {
  const std::size_t half = m / 2;
  std::vector<Complex> buf(m);
  for (std::size_t k = 0; k <= half; ++k) buf[k] = Complex{gamma[k], 0.0};
  // Example m = 8: the row is g0 g1 g2 g3 g4 g3 g2 g1.
  for (std::size_t k = 1; k < half; ++k) buf[m - k] = Complex{gamma[k], 0.0};
  fft_radix2(buf, false);
  std::vector<double> eig(m);
  for (std::size_t k = 0; k < m; ++k) eig[k] = buf[k].re;
  return eig;
}

// The spectrum is built with Hermitian symmetry (entries 0 and half real, k and m - k conjugate),
// so the inverse transform is real. Only the first length of the m values are used.
void detail::circulant_draw(double* out, std::size_t length, std::span<const double> eig, Rng& rng) {
  const std::size_t m = eig.size();
  const std::size_t half = m / 2;
  // Negative eigenvalues are clipped to 0.
  auto lam = [&](std::size_t k) { return eig[k] < 0.0 ? 0.0 : eig[k]; };
  std::vector<Complex> buf(m);
  buf[0] = Complex{std::sqrt(lam(0)) * rng.standard_normal(), 0.0};
  buf[half] = Complex{std::sqrt(lam(half)) * rng.standard_normal(), 0.0};
  for (std::size_t k = 1; k < half; ++k) {
    const double za = rng.standard_normal();
    const double zb = rng.standard_normal();
    const double s = std::sqrt(lam(k) * 0.5);
    buf[k] = Complex{za * s, zb * s};
    buf[m - k] = Complex{za * s, -(zb * s)};
  }
  fft_radix2(buf, true);
  const double root_m = std::sqrt(static_cast<double>(m));
  for (std::size_t j = 0; j < length; ++j) out[j] = root_m * buf[j].re;
}

void detail::circulant_embedding_sample(double* out, std::size_t length, std::span<const double> gamma,
                                Rng& rng) {
  const std::size_t m = circulant_size(length);
  const std::vector<double> eig = circulant_eigenvalues(gamma, m);
  circulant_draw(out, length, eig, rng);
}

namespace {

// Any id not listed, including unknown ones, gets the squared-exponential exp(-r^2 / (2 l^2))
// scaled by sigma2.
double kernel_value(int32_t kernel_id, double r, double length_scale, double sigma2,
                    double period) {
  switch (kernel_id) {
    case 1:
      return sigma2 * std::exp(-r / length_scale);
    case 2: {
      const double t = 1.7320508075688772 * r / length_scale;
      return sigma2 * (1.0 + t) * std::exp(-t);
    }
    case 3: {
      const double t = 2.23606797749979 * r / length_scale;
      return sigma2 * (1.0 + t + t * t / 3.0) * std::exp(-t);
    }
    case kKernelPeriodic: {
      const double a = std::sin(kPi * r / period) / length_scale;
      return sigma2 * std::exp(-2.0 * (a * a));
    }
    default: {
      const double q = r / length_scale;
      return sigma2 * std::exp(-0.5 * (q * q));
    }
  }
}

// Fractional Gaussian noise autocovariance at lag k.
double fgn_autocov(std::size_t k, double two_h, double sigma2) {
  // Example H = 0.5 (two_h = 1): lag 0 gives sigma2 and lag 1 gives 0.5 * sigma2 * (2 - 2 + 0) =
  // 0, which is white noise.
  const double kd = static_cast<double>(k);
  return 0.5 * sigma2 *
         (std::pow(std::fabs(kd + 1.0), two_h) - 2.0 * std::pow(std::fabs(kd), two_h) +
          std::pow(std::fabs(kd - 1.0), two_h));
}

// out = mean + F * z for the factor of the Toeplitz matrix T(i, j) = gamma[|i - j|]
// (plus `diagonal_extra` on the diagonal), with n normals drawn in order.
void dense_gaussian(double* out, std::size_t n, const std::vector<double>& gamma,
                    double diagonal_extra, double mean, Rng& rng) {
  // Uses n * n memory, so this route suits only short series.
  Matrix t(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) t(i, j) = gamma[i > j ? i - j : j - i];
    // diagonal_extra adds independent noise variance to each point.
    t(i, i) = t(i, i) + diagonal_extra;
  }
  const Matrix f = covariance_factor(t);
  std::vector<double> z(n);
  for (double& v : z) v = rng.standard_normal();
  mat_vec(f, z.data(), out);
  for (std::size_t i = 0; i < n; ++i) out[i] = mean + out[i];
}

// Each x[k] is drawn from its conditional mean given x[0..k) and the innovation variance v, both
// updated by the Durbin-Levinson recursion on gamma.
void hosking(double* x, std::size_t n, const std::vector<double>& gamma, Rng& rng) {
  if (n == 0) return;
  double v = gamma[0];
  x[0] = std::sqrt(v) * rng.standard_normal();
  // phi_prev[j] = phi_{k-1, j}, phi_cur[j] = phi_{k, j}, j = 1..k.
  std::vector<double> phi_prev(n);
  std::vector<double> phi_cur(n);
  for (std::size_t k = 1; k < n; ++k) {
    double acc = 0.0;
    for (std::size_t j = 1; j < k; ++j) acc += phi_prev[j] * gamma[k - j];
    const double phi_kk = (gamma[k] - acc) / v;
    for (std::size_t j = 1; j < k; ++j) phi_cur[j] = phi_prev[j] - phi_kk * phi_prev[k - j];
    phi_cur[k] = phi_kk;
    v = (1.0 - phi_kk * phi_kk) * v;
    double mean = 0.0;
    for (std::size_t j = 1; j <= k; ++j) mean += phi_cur[j] * x[k - j];
    // Rounding can push v slightly below zero; the clamp keeps the square root defined.
    x[k] = mean + std::sqrt(fmax_nan(v, 0.0)) * rng.standard_normal();
    // Swapping instead of copying makes this step's coefficients the previous ones for the next
    // step.
    std::swap(phi_prev, phi_cur);
  }
}

}  // namespace

bool gaussian_process_is_dense(int32_t kernel_id) { return kernel_id == kKernelPeriodic; }

bool fbm_is_dense(int32_t method) { return method != kFbmHosking && method != kFbmDaviesHarte; }

void gaussian_process_series(std::span<double> series, const GaussianProcessParams& p, uint64_t seed) {
  double* const out = series.data();
  const std::size_t length = series.size();
  Rng rng(seed);
  const double sigma2 = p.amplitude * p.amplitude;
  // The periodic kernel takes the dense Toeplitz route; every other kernel uses circulant
  // embedding.
  if (p.kernel_id == kKernelPeriodic) {
    std::vector<double> gamma(length);
    for (std::size_t r = 0; r < length; ++r) {
      gamma[r] = kernel_value(p.kernel_id, static_cast<double>(r), p.length_scale, sigma2, p.period);
    }
    dense_gaussian(out, length, gamma, p.noise_variance, p.mean, rng);
    return;
  }
  const std::size_t half = circulant_size(length) / 2;
  std::vector<double> gamma(half + 1);
  for (std::size_t r = 0; r <= half; ++r) {
    gamma[r] = kernel_value(p.kernel_id, static_cast<double>(r), p.length_scale, sigma2, p.period);
  }
  // Noise variance is added at lag 0 only, which is independent white noise on each point.
  gamma[0] = gamma[0] + p.noise_variance;
  circulant_embedding_sample(out, length, gamma, rng);
  for (std::size_t j = 0; j < length; ++j) out[j] = p.mean + out[j];
}

void fbm_series(std::span<double> series, const FbmParams& p, uint64_t seed) {
  double* const out = series.data();
  const std::size_t length = series.size();
  const int32_t method = p.method;
  Rng rng(seed);
  const double two_h = 2.0 * p.hurst;
  const double sigma2 = p.sigma * p.sigma;
  // Davies-Harte needs gamma up to half the circulant size; the other routes need one value per
  // output.
  const std::size_t lags = method == kFbmDaviesHarte ? circulant_size(length) / 2 + 1 : length;
  std::vector<double> gamma(lags);
  for (std::size_t k = 0; k < lags; ++k) gamma[k] = fgn_autocov(k, two_h, sigma2);

  if (method == kFbmHosking) {
    hosking(out, length, gamma, rng);
  } else if (method == kFbmDaviesHarte) {
    circulant_embedding_sample(out, length, gamma, rng);
  } else {
    dense_gaussian(out, length, gamma, 0.0, 0.0, rng);
  }

  // Turns the increments into a path; for example, increments 1 and -2 with initial_value 5 give 6
  // and 4.
  if (p.cumulative) {
    double sum = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
      sum += out[i];
      out[i] = p.initial_value + sum;
    }
  }
}

}  // namespace velmora
