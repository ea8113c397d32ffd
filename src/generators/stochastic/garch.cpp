/*
 * Simulates GARCH(p, q) shocks over n plus burn-in steps and copies only the steps after the
 * burn-in into out, shifted by mu. garch_check must pass first, because the loop reads q alpha and
 * p beta entries through raw pointers.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "generators/stochastic/garch.hpp"
#include "rng/rng.hpp"

namespace velmora {

Status garch_check(const GarchParams& g) {
  if (g.p < 0 || g.q < 0) return Status::error("p and q must be >= 0");
  if (g.alpha_arr.size() < static_cast<std::size_t>(g.q)) {
    return Status::error("alpha_arr must have at least q entries");
  }
  if (g.beta_arr.size() < static_cast<std::size_t>(g.p)) {
    return Status::error("beta_arr must have at least p entries");
  }
  return Status::ok();
}

void garch_series(std::span<double> out, const GarchParams& g, uint64_t seed) {
  const std::size_t n = out.size();
  const std::size_t p = static_cast<std::size_t>(g.p);
  const std::size_t q = static_cast<std::size_t>(g.q);
  const double* const alpha = g.alpha_arr.data();
  const double* const beta = g.beta_arr.data();
  // n + burn-in must not wrap; the frame reports this as MemoryError.
  if (n > std::vector<double>().max_size() - kGarchBurnIn) throw std::length_error("garch: too long");
  Rng rng(seed);
  const std::size_t total = n + kGarchBurnIn;
  // Entries before the first computed step are the pre-sample history.
  std::vector<double> variance(total, g.initial_variance);
  std::vector<double> shock(total, 0.0);
  // Zeroed first because out is written only from step kGarchBurnIn on. With p = 150 the loop
  // starts at 150, so out[0..49] stay 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
  // Starting at max(p, q) keeps every t - 1 - j index in range. With p = q = 1, step 1 gets omega
  // + beta[0] · initial_variance, since shock[0] is 0.
  for (std::size_t t = std::max(p, q); t < total; ++t) {
    double v = g.omega;
    for (std::size_t j = 0; j < q; ++j) v = v + (shock[t - 1 - j] * shock[t - 1 - j]) * alpha[j];
    for (std::size_t j = 0; j < p; ++j) v = v + beta[j] * variance[t - 1 - j];
    variance[t] = v;
    const double z = draw_innovation(rng, 1.0, g.innov);
    shock[t] = std::sqrt(v) * z;
    if (t >= kGarchBurnIn) out[t - kGarchBurnIn] = shock[t] + g.mu;
  }
}

}  // namespace velmora
