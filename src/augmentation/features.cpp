/*
 * Computes four basic features of a series: normalised spectral entropy, strength of trend and of
 * seasonality from a decomposition, and lag-1 autocorrelation. basic_features decomposes the
 * series and then calls basic_features_of, which combines the separate measures. Degenerate input
 * gives 0 rather than an error; only the FFT or the decomposition returns a failing status.
 */
#include "augmentation/features.hpp"

#include <cmath>
#include <complex>
#include <vector>

#include "fft/real_fft.hpp"
#include "common/moments.hpp"
#include "common/numeric.hpp"

namespace velmora {

double clamp_unit(double v) { return clamp_keep_nan(v, 0.0, 1.0); }

Status spectral_entropy(std::span<const double> x, double& out) {
  out = 0.0;
  const std::size_t n = x.size();
  // Fewer than four values, or a near-constant series, give entropy 0.
  if (n < 4) return Status::ok();
  const double mean = mean_of(x.data(), n);
  std::vector<double> y(n);
  for (std::size_t k = 0; k < n; ++k) y[k] = x[k] - mean;
  if (population_variance_of(y.data(), n) <= kFeatureEps) return Status::ok();

  std::vector<std::complex<double>> bins;
  if (Status s = real_fft_forward(y.data(), n, bins); !s) return s;
  const std::size_t half = n / 2;
  std::vector<double> power(half + 1, 0.0);
  double total = 0.0;
  // Bin 0 is skipped, and bins 1 to n/2 form the distribution, so n = 4 uses two bins.
  for (std::size_t k = 1; k <= half; ++k) {
    const double re = bins[k].real();
    const double im = bins[k].imag();
    power[k] = re * re + im * im;
    total += power[k];
  }
  if (total <= kFeatureEps) return Status::ok();
  double entropy = 0.0;
  for (std::size_t k = 1; k <= half; ++k) {
    const double p = power[k] / total;
    if (p == 0.0) continue;
    entropy -= p * std::log(p);
  }
  // Dividing by log(half) maps the entropy to [0, 1]: all power in one bin gives 0, and equal
  // power in every bin gives 1. half is at least 2 here, so the divisor is positive; the clamp
  // catches rounding outside the range.
  out = clamp_unit(entropy / std::log(static_cast<double>(half)));
  return Status::ok();
}

double trend_strength(const Decomposition& d) {
  const std::size_t n = d.trend.size();
  const double* t = d.trend.data();
  const double* r = d.residual.data();
  // Strength is 1 - var(residual) / var(trend + residual), clamped to [0, 1]; a near-zero
  // denominator gives 0.
  const double v = population_variance_of(n, [t, r](std::size_t k) { return t[k] + r[k]; });
  if (v <= kFeatureEps) return 0.0;
  return clamp_unit(1.0 - population_variance_of(r, n) / v);
}

double seasonal_strength(const Decomposition& d, bool seasonal) {
  if (!seasonal) return 0.0;
  bool all_zero = true;
  for (double s : d.seasonal) {
    if (s != 0.0) {
      all_zero = false;
      break;
    }
  }
  // No seasonal estimate, or one that is zero everywhere, gives 0.
  if (all_zero) return 0.0;
  const std::size_t n = d.seasonal.size();
  const double* s = d.seasonal.data();
  const double* r = d.residual.data();
  const double v = population_variance_of(n, [s, r](std::size_t k) { return s[k] + r[k]; });
  if (v <= kFeatureEps) return 0.0;
  return clamp_unit(1.0 - population_variance_of(r, n) / v);
}

double acf1(std::span<const double> x) {
  const std::size_t n = x.size();
  const double mean = mean_of(x.data(), n);
  const double var = population_variance_of(x.data(), n);
  if (var == 0.0) return 0.0;
  double lagged = 0.0;
  for (std::size_t k = 0; k + 1 < n; ++k) lagged += (x[k] - mean) * (x[k + 1] - mean);
  // Dividing the lagged sum by n and then by the population variance equals dividing it by the
  // total squared deviation.
  return (lagged / static_cast<double>(n)) / var;
}

Status basic_features_of(std::span<const double> x, std::optional<uint64_t> period,
                         const Decomposition& d, BasicFeatures& out) {
  double entropy;
  if (Status s = spectral_entropy(x, entropy); !s) return s;
  out.spectral_entropy = entropy;
  out.trend_strength = trend_strength(d);
  // seasonal_flag decides from the length and period whether seasonal strength is measured or set
  // to 0.
  out.seasonal_strength = seasonal_strength(d, seasonal_flag(x.size(), period));
  out.acf1 = acf1(x);
  return Status::ok();
}

Status basic_features(std::span<const double> x, std::optional<uint64_t> period, BasicFeatures& out) {
  Decomposition d;
  if (Status s = classical_decomposition(x, period, d); !s) return s;
  return basic_features_of(x, period, d, out);
}

}  // namespace velmora
