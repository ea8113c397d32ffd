/*
 * Simulates an INAR(p) count series. Each new count sums binomial thinnings of the previous p
 * counts by their alpha coefficients, plus a Poisson innovation or a gamma-mixed Poisson one.
 * Every slot starts at the stationary mean, cast into int32. The first 100 simulated points are
 * discarded and the rest are copied out as doubles.
 */
#include "generators/statistical/inar.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "common/generated/codes.hpp"
#include "common/numeric.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

constexpr std::size_t kBurnIn = 100;
constexpr int64_t kMaxCount = std::numeric_limits<int32_t>::max();

}  // namespace

Status inar_check(const InarParams& p) {
  if (p.p < 0) return Status::error("p must be >= 0");
  if (static_cast<std::size_t>(p.p) > p.alpha_arr.size()) {
    return Status::error("alpha_arr must have at least p values");
  }
  return Status::ok();
}

void inar_series(std::span<double> out, const InarParams& p, uint64_t seed) {
  const Status valid = inar_check(p);
  if (!valid) internal_abort("inar: " + valid.message());

  const std::size_t length = out.size();
  const std::span<const double> alpha = p.alpha_arr;
  const double innov_mean = p.innov_mean;
  const double innov_dispersion = p.innov_dispersion;
  Rng rng(seed);
  const std::size_t lags = static_cast<std::size_t>(p.p);
  double sum = 0.0;
  for (std::size_t j = 0; j < lags; ++j) sum = sum + alpha[j];
  // When the alphas sum below 1 the start is the stationary mean: mean 2 with alphas summing to
  // 0.5 starts at 4. Otherwise the innovation mean is used as is.
  double start = sum < 1.0 ? innov_mean / (1.0 - sum) : innov_mean;
  start = fmax_nan(start, 0.0);
  const int32_t x0 = saturating_cast<int32_t>(start);

  const std::size_t total = length + kBurnIn;
  std::vector<int32_t> x(total, x0);

  const double g = innov_dispersion / (innov_mean + innov_dispersion);
  // theta works out to innov_mean / innov_dispersion: mean 4 with dispersion 2 gives g = 1/3 and
  // theta = 2.
  const double theta = (1.0 - g) / g;

  for (std::size_t t = lags; t < total; ++t) {
    int64_t count = 0;
    for (std::size_t j = 0; j < lags; ++j) {
      const int32_t n = x[t - 1 - j];
      // Zero counts and non-positive alphas skip their binomial draw, so they consume nothing from
      // the stream.
      if (n <= 0) continue;
      const double a = alpha[j];
      if (a > 0.0) count += rng.binomial(n, a);
    }
    if (p.innov_type == kInarPoisson) {
      count += rng.poisson(innov_mean);
    } else {
      const double lambda = rng.gamma(innov_dispersion, theta);
      count += rng.poisson(fmax_nan(lambda, 0.0));
    }
    // Counts are 32-bit: saturate rather than wrap when thinned lags add up.
    x[t] = static_cast<int32_t>(std::min(count, kMaxCount));
  }

  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<double>(x[kBurnIn + i]);
}

}  // namespace velmora
