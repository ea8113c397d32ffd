/*
 * Generates sparse demand in two passes over the output buffer. First, occurrence_mask writes a
 * 0/1 mask into the buffer. Then every 1 is replaced by a size drawn from the chosen distribution
 * and floored at min_demand. One Rng seeded once serves both passes, so the size draws depend on
 * how many mask draws came before them. The seasonal pattern needs intermittent_demand_check to
 * reject period 0 before the series is built.
 */
#include <cmath>

#include "common/numeric.hpp"
#include "generators/domain/intermittent_demand.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

// Occurrence mask (0/1) written into `mask`; all mask draws precede all
// size draws.
void occurrence_mask(Rng& rng, double* mask, std::size_t n, const IntermittentDemandParams& p) {
  const double prob = p.demand_probability;
  // Zeroing first matters because the clustered walk only ever writes ones, and an unknown pattern
  // code leaves the whole series at zero.
  for (std::size_t t = 0; t < n; ++t) mask[t] = 0.0;
  switch (p.intermittent_pattern) {
    case kDemandPatternIndependent:
      for (std::size_t t = 0; t < n; ++t) mask[t] = rng.bernoulli(prob) ? 1.0 : 0.0;
      break;
    case kDemandPatternSeasonal: {
      const int32_t period = p.seasonal_period;
      const double span = p.seasonal_peak_prob - prob;
      for (std::size_t t = 0; t < n; ++t) {
        // A period of 0 would make this modulo undefined, which is why intermittent_demand_check
        // refuses it.
        const int32_t phase = static_cast<int32_t>(t) % period;
        const double angle = (static_cast<double>(phase) * kTwoPi) / static_cast<double>(period);
        // At phase 0, cos is 1 and q is the peak. Half a period later, cos is -1 and q is the
        // base. Example with prob 0.1, peak 0.5, period 4: phases 0..3 give q = 0.5, 0.3, 0.1,
        // 0.3.
        const double q = ((std::cos(angle) + 1.0) * span) * 0.5 + prob;
        // The clamp keeps q a valid probability when the peak lies outside [0, 1].
        mask[t] = rng.bernoulli(clamp_keep_nan(q, 0.0, 1.0)) ? 1.0 : 0.0;
      }
      break;
    }
    case kDemandPatternClustered: {
      uint64_t w = 0;
      // A cluster_size below 1 becomes 0, so the walk only advances by gaps and marks nothing.
      const uint64_t cluster = p.cluster_size >= 1 ? static_cast<uint64_t>(p.cluster_size) : 0;
      while (w < n) {
        const uint64_t gap = rng.geometric(prob);
        // Saturating: p = 0 yields a gap of 2^64 - 1, which must end the
        // walk rather than wrap around.
        w = gap >= UINT64_MAX - w - 1 ? UINT64_MAX : w + gap + 1;
        if (cluster == 0) continue;
        // The cluster is cut off at the series end.
        for (uint64_t j = w; j < n && j - w < cluster; ++j) mask[j] = 1.0;
        w = cluster >= UINT64_MAX - w ? UINT64_MAX : w + cluster;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace

Status intermittent_demand_check(const IntermittentDemandParams& p, int32_t length) {
  // An empty series has always been served whatever the pattern.
  if (length == 0) return Status::ok();
  if (p.intermittent_pattern == kDemandPatternSeasonal && p.seasonal_period == 0) {
    return Status::error("seasonal_period must be non-zero for the seasonal pattern");
  }
  return Status::ok();
}

void intermittent_demand_series(std::span<double> series, const IntermittentDemandParams& p,
                                uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  // An empty span returns before any Rng is built.
  if (length == 0) return;
  Rng rng(seed);
  occurrence_mask(rng, out, length, p);

  const double mu = p.demand_mean;
  const double s = p.demand_std;
  const double var = s * s;
  const double mu2 = mu * mu;
  // Moment matching for the lognormal: sigma^2 = ln(1 + var/mu^2). Example with mu = 2, s = 2:
  // log_sigma = sqrt(ln 2) ≈ 0.833 and log_mu = ln(4/sqrt 8) ≈ 0.347.
  const double log_sigma = std::sqrt(std::log(var / mu2 + 1.0));
  const double log_mu = std::log(mu2 / std::sqrt(mu2 + var));
  const double ratio = mu / s;
  // Shape (mu/s)^2 and scale var/mu give mean mu and variance var. Example with mu = 2, s = 2:
  // shape 1, scale 2.
  const double gamma_shape = ratio * ratio;
  const double gamma_scale = var / mu;
  // These values are read only when var > mu. A Poisson mixed over gamma(r, (1-p)/p) then has mean
  // mu and variance var. Example with mu = 2, var = 4: p 0.5, r 2, scale 1, variance 2 + 4/2 = 4.
  const double nb_p = mu / var;
  const double nb_r = (mu * nb_p) / (1.0 - nb_p);
  const double nb_scale = (1.0 - nb_p) / nb_p;
  // When var <= mu, the negative binomial case falls back to a plain Poisson(mu).
  const bool overdispersed = var > mu;

  for (std::size_t t = 0; t < length; ++t) {
    // Zeros of the mask stay zero and consume no draw.
    if (out[t] == 0.0) continue;
    double x;
    switch (p.demand_distribution) {
      case kDemandDistNegativeBinomial:
        if (overdispersed) {
          const double lambda = rng.gamma(nb_r, nb_scale);
          // A non-positive lambda gives 0 without a Poisson draw.
          x = lambda <= 0.0 ? 0.0 : static_cast<double>(rng.poisson(lambda));
        } else {
          x = static_cast<double>(rng.poisson(mu));
        }
        break;
      case kDemandDistLognormal:
        x = rng.lognormal(log_mu, log_sigma);
        break;
      case kDemandDistGamma:
        x = rng.gamma(gamma_shape, gamma_scale);
        break;
      default:
        // An unknown distribution code samples Poisson(mu).
        x = static_cast<double>(rng.poisson(mu));
        break;
    }
    out[t] = fmax_nan(x, p.min_demand);
  }
}

}  // namespace velmora
