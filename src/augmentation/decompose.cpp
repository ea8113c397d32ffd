/*
 * Splits a finite series additively into trend, seasonal and residual parts.
 * classical_decomposition first validates the input, then takes the trend as a centred moving
 * average over trend_window points, copying edge values from the nearest full window. When
 * seasonal_flag holds, it averages the detrended values per phase to get seasonal indices.
 * Whatever remains is the residual, so the three parts add back to x up to rounding.
 */
#include "augmentation/decompose.hpp"

#include <cmath>

#include "common/moments.hpp"

namespace velmora {
namespace {

// One step of Kahan-compensated summation.
struct KahanSum {
  double sum = 0.0;
  // comp holds the rounding error of the last addition; it is subtracted from the next value so
  // that low-order bits are not lost.
  double comp = 0.0;
  void add(double v) {
    const double y = v - comp;
    const double t = sum + y;
    comp = (t - sum) - y;
    sum = t;
  }
};

}  // namespace

Status check_decomposable(std::span<const double> x, std::optional<uint64_t> period) {
  if (x.size() < 3) return Status::error("values must contain at least 3 observations");
  for (double v : x) {
    if (!std::isfinite(v)) return Status::error("values must contain only finite observations");
  }
  if (period && *period < 2) return Status::error("period must be >= 2 when provided");
  return Status::ok();
}

bool seasonal_flag(std::size_t n, std::optional<uint64_t> period) {
  // The period must fit at least twice; for example, n = 12 accepts period 6 but not 7. This also
  // gives every phase at least two observations.
  return period.has_value() && *period <= n / 2;
}

std::size_t trend_window(std::size_t n, std::optional<uint64_t> period) {
  std::size_t window;
  if (seasonal_flag(n, period)) {
    const auto p = static_cast<std::size_t>(*period);
    // An even period gets p + 1 points for the 2 x p average. Without a seasonal period, the
    // window is about a tenth of n forced odd, with a minimum of 3; for example, n = 100 gives 11.
    window = (p % 2 == 1) ? p : p + 1;
  } else {
    const std::size_t q = (n / 10) | 1u;
    window = q >= 5 ? q : 3;
  }
  if (window > n) window = (n % 2 == 1) ? n : n - 1;
  return window;
}

Status classical_decomposition(std::span<const double> x, std::optional<uint64_t> period,
                               Decomposition& out) {
  if (Status s = check_decomposable(x, period); !s) return s;
  const std::size_t n = x.size();
  const bool seasonal = seasonal_flag(n, period);
  const std::size_t window = trend_window(n, period);
  const std::size_t half = (window - 1) / 2;
  // The 2 x p centred average: end points at half weight, divided by p.
  const bool half_ends = seasonal && (*period % 2 == 0);
  // For example, p = 4 gives a window of 5 with weights 0.5, 1, 1, 1, 0.5, divided by 4.
  const double divisor = half_ends ? static_cast<double>(*period) : static_cast<double>(window);

  out.trend.assign(n, 0.0);
  out.seasonal.assign(n, 0.0);
  out.residual.assign(n, 0.0);
  std::vector<double>& trend = out.trend;

  // Shifting by x_0 keeps the running sum small for series far from zero.
  const double x0 = x[0];
  KahanSum window_sum;
  for (std::size_t i = 0; i < window; ++i) window_sum.add(x[i] - x0);
  const std::size_t last_centre = n - 1 - half;
  // The sum slides one step per centre, dropping x[c - half - 1] and adding x[c + half]. Only
  // centres with a full window get a computed trend value.
  for (std::size_t c = half; c <= last_centre; ++c) {
    if (c > half) {
      window_sum.add(-(x[c - half - 1] - x0));
      window_sum.add(x[c + half] - x0);
    }
    double ends = 0.0;
    if (half_ends) ends = 0.5 * (x[c + half] - x0) + 0.5 * (x[c - half] - x0);
    trend[c] = (window_sum.sum - ends) / divisor + x0;
  }
  for (std::size_t k = 0; k < half; ++k) trend[k] = trend[half];
  for (std::size_t k = last_centre + 1; k < n; ++k) trend[k] = trend[last_centre];

  if (seasonal) {
    const auto p = static_cast<std::size_t>(*period);
    std::vector<double> indices(p, 0.0);
    for (std::size_t j = 0; j < p; ++j) {
      double sum = 0.0;
      std::size_t count = 0;
      for (std::size_t k = j; k < n; k += p) {
        sum += x[k] - trend[k];
        ++count;
      }
      indices[j] = sum / static_cast<double>(count);
    }
    const double centre = mean_of(indices.data(), p);
    // Subtracting the mean of the indices makes the seasonal indices sum to zero over one period.
    for (double& s : indices) s -= centre;
    for (std::size_t k = 0; k < n; ++k) out.seasonal[k] = indices[k % p];
  }
  for (std::size_t k = 0; k < n; ++k) out.residual[k] = x[k] - trend[k] - out.seasonal[k];
  return Status::ok();
}

}  // namespace velmora
