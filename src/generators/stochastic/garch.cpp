#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "generators/stochastic/garch.hpp"
#include "rng/rng.hpp"

namespace velmora {

static void garch_path(double* out, std::size_t n, std::size_t p, std::size_t q, double omega,
                const double* alpha, const double* beta, double mu, double initial_variance,
                uint64_t seed, const InnovationSpec& spec) {
  // n + burn-in must not wrap; the frame reports this as MemoryError.
  if (n > std::vector<double>().max_size() - kGarchBurnIn) throw std::length_error("garch: too long");
  Rng rng(seed);
  const std::size_t total = n + kGarchBurnIn;
  // Entries before the first computed step are the pre-sample history.
  std::vector<double> variance(total, initial_variance);
  std::vector<double> shock(total, 0.0);
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.0;
  for (std::size_t t = std::max(p, q); t < total; ++t) {
    double v = omega;
    for (std::size_t j = 0; j < q; ++j) v = v + (shock[t - 1 - j] * shock[t - 1 - j]) * alpha[j];
    for (std::size_t j = 0; j < p; ++j) v = v + beta[j] * variance[t - 1 - j];
    variance[t] = v;
    const double z = draw_innovation(rng, 1.0, spec);
    shock[t] = std::sqrt(v) * z;
    if (t >= kGarchBurnIn) out[t - kGarchBurnIn] = shock[t] + mu;
  }
}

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
  garch_path(out.data(), out.size(), static_cast<std::size_t>(g.p), static_cast<std::size_t>(g.q), g.omega,
             g.alpha_arr.data(), g.beta_arr.data(), g.mu, g.initial_variance, seed, g.innov);
}

}  // namespace velmora
