#include "generators/stochastic/garch.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace velmora {

void garch_path(double* out, std::size_t n, std::size_t p, std::size_t q, double omega,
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

}  // namespace velmora
