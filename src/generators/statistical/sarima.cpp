#include "generators/statistical/sarima.hpp"

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr int64_t kMaxIndex = std::numeric_limits<int32_t>::max();

// Lag counts are compared with 32-bit positions only, so a longer
// polynomial behaves like one of INT32_MAX terms.
int32_t lag_count(std::size_t n) {
  return n > static_cast<std::size_t>(kMaxIndex) ? static_cast<int32_t>(kMaxIndex)
                                                  : static_cast<int32_t>(n);
}

// Points consumed by differencing plus the burn-in; int64 so that no
// intermediate overflows before the range checks.
int64_t warm_up(int32_t d, int32_t seasonal_d, int32_t seasonal_period, int32_t burn_in) {
  return static_cast<int64_t>(seasonal_period) * seasonal_d + d + burn_in;
}

}  // namespace

Status sarima_check(int32_t length, int32_t d, int32_t seasonal_d, int32_t seasonal_period,
                    int32_t burn_in) {
  if (d < 0) return Status::error("d must be >= 0");
  if (seasonal_d < 0) return Status::error("seasonal_d must be >= 0");
  if (seasonal_d > 0 && seasonal_period < 1) {
    return Status::error("seasonal_period must be > 0 when seasonal_d > 0");
  }
  const int64_t offset = warm_up(d, seasonal_d, seasonal_period, burn_in);
  // A negative offset would read before the first simulated point.
  if (offset < 0) return Status::error("burn_in + seasonal_period * seasonal_d + d must be >= 0");
  if (offset + length > kMaxIndex) {
    return Status::error("length + burn_in + seasonal_period * seasonal_d + d must be <= " +
                         std::to_string(kMaxIndex));
  }
  return Status::ok();
}

void sarima_series(double* out, int32_t length, std::span<const double> ar,
                   std::span<const double> ma, int32_t d, int32_t seasonal_d,
                   int32_t seasonal_period, double mean, double drift_val, double noise_std,
                   int32_t burn_in, uint64_t seed, const InnovationSpec& spec) {
  if (length < 0) internal_abort("sarima: length must be >= 0");
  const Status valid = sarima_check(length, d, seasonal_d, seasonal_period, burn_in);
  if (!valid) internal_abort("sarima: " + valid.message());

  Rng rng(seed);
  const int32_t offset = static_cast<int32_t>(warm_up(d, seasonal_d, seasonal_period, burn_in));
  const int32_t n = offset + length;
  std::vector<double> e(static_cast<std::size_t>(n));
  std::vector<double> w(static_cast<std::size_t>(n));
  fill_innovations(rng, e.data(), e.size(), noise_std, spec);

  // MA then AR in one pass: u[t] is finished before the AR terms are added,
  // and w[t-k] are final by then, so this equals two separate filters.
  const int32_t q = lag_count(ma.size());
  const int32_t p = lag_count(ar.size());
  const double* theta = ma.data();
  const double* phi = ar.data();
  for (int32_t t = 0; t < n; ++t) {
    double u = e[t];
    const int32_t kq = t < q ? t : q;
    for (int32_t k = 1; k <= kq; ++k) u = u + theta[k - 1] * e[t - k];
    double x = u;
    const int32_t kp = t < p ? t : p;
    for (int32_t k = 1; k <= kp; ++k) x = x + phi[k - 1] * w[t - k];
    w[t] = x;
  }

  if (d >= 1 || seasonal_d >= 1) {
    for (int32_t t = 0; t < n; ++t) w[t] = w[t] + drift_val;
    if (d > 0 && n != 1) {
      for (int32_t r = 0; r < d; ++r) {
        for (int32_t t = 1; t < n; ++t) w[t] = w[t - 1] + w[t];
      }
    }
    if (seasonal_d > 0) {
      const int32_t s = seasonal_period;
      for (int32_t r = 0; r < seasonal_d; ++r) {
        for (int32_t t = s; t < n; ++t) w[t] = w[t - s] + w[t];
      }
    }
  } else {
    for (int32_t t = 0; t < n; ++t) w[t] = w[t] + mean;
  }

  for (int32_t i = 0; i < length; ++i) out[i] = w[offset + i];
}

}  // namespace velmora
