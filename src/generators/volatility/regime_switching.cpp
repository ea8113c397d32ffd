/*
 * Simulates a Markov regime-switching AR(1) series. The first regime comes from initial_regime or,
 * when that is negative, from stationary_probs. Each later step draws the next regime from the
 * current row of transition_matrix, then moves toward that regime's mean with its own AR
 * coefficient plus noise scaled by the square root of its variance. The check functions test that
 * the vectors are long enough for the indexing regime_switching_series does.
 */
#include <cmath>

#include "generators/volatility/regime_switching.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

// First k whose running sum reaches u; the last regime when none does
// (probabilities are used as given, not normalised).
int32_t walk_cumulative(const double* probs, std::size_t count, double u, int32_t fallback) {
  // E.g. probs {0.2, 0.5}: u = 0.6 returns 1, while u = 0.9 never reaches the sum and returns
  // fallback.
  double c = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    c += probs[k];
    if (c >= u) return static_cast<int32_t>(k);
  }
  return fallback;
}

}  // namespace

Status regime_switching_start_check(const RegimeSwitchingParams& p) {
  // stationary_probs is read only when initial_regime is negative.
  if (p.initial_regime < 0 && p.stationary_probs.size() < static_cast<std::size_t>(p.n_regimes)) {
    return Status::error("stationary_probs must have n_regimes entries when initial_regime < 0");
  }
  return Status::ok();
}

Status regime_switching_check(const RegimeSwitchingParams& p) {
  if (p.n_regimes < 1) return Status::error("n_regimes must be > 0");
  const std::size_t k = static_cast<std::size_t>(p.n_regimes);
  if (p.regime_means.size() < k) return Status::error("regime_means must have n_regimes entries");
  if (p.regime_variances.size() < k) return Status::error("regime_variances must have n_regimes entries");
  if (p.regime_ar_coeffs.size() < k) return Status::error("regime_ar_coeffs must have n_regimes entries");
  if (p.transition_matrix.size() < k * k) {
    return Status::error("transition_matrix must have n_regimes * n_regimes entries");
  }
  if (p.initial_regime >= p.n_regimes) return Status::error("initial_regime must be < n_regimes");
  return Status::ok();
}

void regime_switching_series(std::span<double> series, const RegimeSwitchingParams& p, uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  const InnovationSpec& spec = p.innov;
  Rng rng(seed);
  const std::size_t k_count = static_cast<std::size_t>(p.n_regimes);
  const int32_t last = p.n_regimes - 1;

  int32_t r = p.initial_regime;
  if (r < 0) {
    const double u = rng.uniform01();
    const std::size_t count = p.stationary_probs.size() < k_count ? p.stationary_probs.size() : k_count;
    r = walk_cumulative(p.stationary_probs.data(), count, u, last);
  }

  double eps = draw_innovation(rng, 1.0, spec);
  // The first value has no AR term; it is drawn straight from the regime's mean and variance.
  double x = p.regime_means[r] + std::sqrt(p.regime_variances[r]) * eps;
  out[0] = x;
  for (std::size_t t = 1; t < length; ++t) {
    const double u = rng.uniform(0.0, 1.0);
    // Row r of the row-major transition matrix starts at r * n_regimes.
    r = walk_cumulative(p.transition_matrix.data() + static_cast<std::size_t>(r) * k_count, k_count, u,
                        last);
    eps = draw_innovation(rng, 1.0, spec);
    const double mu = p.regime_means[r];
    // The deviation from the new regime's mean shrinks by its coefficient, e.g. mean 2,
    // coefficient 0.5 and x = 4 give 3 plus noise.
    x = (((x - mu) * p.regime_ar_coeffs[r]) + mu) + eps * std::sqrt(p.regime_variances[r]);
    out[t] = x;
  }
}

}  // namespace velmora
