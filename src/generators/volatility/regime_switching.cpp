#include <cmath>

#include "generators/volatility/volatility.hpp"

namespace velmora {
namespace {

// First k whose running sum reaches u; the last regime when none does
// (probabilities are used as given, not normalised).
int32_t walk_cumulative(const double* probs, std::size_t count, double u, int32_t fallback) {
  double c = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    c += probs[k];
    if (c >= u) return static_cast<int32_t>(k);
  }
  return fallback;
}

}  // namespace

std::string regime_switching_layout_error(const RegimeSwitchingInputs& in) {
  if (in.n_regimes < 1) return "n_regimes must be > 0";
  const std::size_t k = static_cast<std::size_t>(in.n_regimes);
  if (in.means.size() < k) return "regime_means must have n_regimes entries";
  if (in.variances.size() < k) return "regime_variances must have n_regimes entries";
  if (in.ar_coeffs.size() < k) return "regime_ar_coeffs must have n_regimes entries";
  if (in.transition.size() < k * k) {
    return "transition_matrix must have n_regimes * n_regimes entries";
  }
  if (in.initial_regime >= in.n_regimes) return "initial_regime must be < n_regimes";
  return {};
}

void regime_switching_series(double* out, std::size_t length, const RegimeSwitchingInputs& in,
                             uint64_t seed, const InnovationSpec& spec) {
  Rng rng(seed);
  const std::size_t k_count = static_cast<std::size_t>(in.n_regimes);
  const int32_t last = in.n_regimes - 1;

  int32_t r = in.initial_regime;
  if (r < 0) {
    const double u = rng.uniform01();
    const std::size_t count = in.stationary.size() < k_count ? in.stationary.size() : k_count;
    r = walk_cumulative(in.stationary.data(), count, u, last);
  }

  double eps = draw_innovation(rng, 1.0, spec);
  double x = in.means[r] + std::sqrt(in.variances[r]) * eps;
  out[0] = x;
  for (std::size_t t = 1; t < length; ++t) {
    const double u = rng.uniform(0.0, 1.0);
    r = walk_cumulative(in.transition.data() + static_cast<std::size_t>(r) * k_count, k_count, u,
                        last);
    eps = draw_innovation(rng, 1.0, spec);
    const double mu = in.means[r];
    x = (((x - mu) * in.ar_coeffs[r]) + mu) + eps * std::sqrt(in.variances[r]);
    out[t] = x;
  }
}

}  // namespace velmora
