/*
 * Simulates an exponential smoothing series in innovations form. Each step forms a one-step
 * forecast from the level, the trend and the current seasonal slot, applies an additive or
 * multiplicative error, and records the clamped observation. It then updates the trend, level and
 * season from that error. ets_series re-runs ets_check and aborts on failure. The seasonal factors
 * sit in a ring indexed by t mod period.
 */
#include "generators/statistical/ets.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/generated/codes.hpp"
#include "common/numeric.hpp"

namespace velmora {
namespace {

// One-step forecast; unknown codes fall back to the level.
double forecast(int32_t trend_type, int32_t seasonal_type, double l, double b, double phi,
                double s) {
  double base;
  // With no trend the seasonal code applies straight to the level: l = 10, s = 2 gives 12 additive
  // and 20 multiplicative.
  switch (trend_type) {
    case kEtsNone:
      if (seasonal_type == kEtsAdditive) return l + s;
      if (seasonal_type == kEtsMultiplicative) return l * s;
      return l;
    case kEtsAdditive:
      base = phi * b + l;
      break;
    case kEtsMultiplicative:
      // A multiplicative trend is damped by raising b to phi: b = 1.1, phi = 0.9 gives about 1.09
      // times the level.
      base = std::pow(b, phi) * l;
      break;
    default:
      return l;
  }
  switch (seasonal_type) {
    case kEtsNone:
      return base;
    case kEtsAdditive:
      return base + s;
    case kEtsMultiplicative:
      return base * s;
    default:
      // An unknown seasonal code drops the trend as well and returns the bare level.
      return l;
  }
}

}  // namespace

Status ets_check(const EtsParams& p) {
  if (p.seasonal_period < 1) return Status::error("seasonal_period must be > 0");
  const std::size_t given = p.seasonal_init.size();
  // An empty seasonal_init is accepted and means default factors; a non-seasonal model ignores its
  // length.
  if (p.seasonal_type != kEtsNone && given != 0 && given < static_cast<std::size_t>(p.seasonal_period)) {
    return Status::error("seasonal_init must have at least seasonal_period values when given");
  }
  return Status::ok();
}

void ets_series(std::span<double> series, const EtsParams& p, uint64_t seed) {
  const Status valid = ets_check(p);
  if (!valid) internal_abort("ets: " + valid.message());

  double* const out = series.data();
  const std::size_t length = series.size();
  const int32_t trend_type = p.trend_type;
  const int32_t seasonal_type = p.seasonal_type;
  const std::span<const double> seasonal_init = p.seasonal_init;
  const double beta_param = p.beta_param;
  const double gamma = p.gamma;
  Rng rng(seed);
  const std::size_t m = static_cast<std::size_t>(p.seasonal_period);
  // Only positions t mod m with t < length are ever touched, so a period
  // longer than the series needs no more than `length` slots.
  const std::size_t slots = std::min(m, length);
  std::vector<double> season(slots, 0.0);
  if (seasonal_type != kEtsNone && !seasonal_init.empty()) {
    // Only the first slots factors are read; ets_check guarantees at least that many when any are
    // given.
    std::copy_n(seasonal_init.begin(), slots, season.begin());
  } else if (seasonal_type == kEtsMultiplicative) {
    // Multiplicative factors start at one and additive ones at zero, so an unset season leaves the
    // forecast unchanged.
    std::fill(season.begin(), season.end(), 1.0);
  }

  // Any error code other than additive is treated as multiplicative, and then the level and
  // observation floors rise from -1e12 to 1e-6.
  const bool mult_error = p.error_type != kEtsErrorAdditive;
  const double level_lo = mult_error ? 1e-6 : -1e12;
  const double obs_lo = mult_error ? 1e-6 : -1e12;
  const double damping = p.damped ? p.phi : 1.0;

  double l = p.level;
  double b = p.trend_init;
  for (std::size_t t = 0; t < length; ++t) {
    const std::size_t i = t % m;
    const double s = season[i];
    const double yhat = forecast(trend_type, seasonal_type, l, b, damping, s);
    const double e = draw_innovation(rng, p.noise_std, p.innov);
    const double y = mult_error ? (1.0 + e) * yhat : yhat + e;
    out[t] = clamp_keep_nan(y, obs_lo, 1e12);

    // u puts the error in level units: a multiplicative e is relative, so e = 0.1 with yhat = 50
    // gives u = 5.
    const double u = mult_error ? e * yhat : e;
    // Under multiplicative seasonality the smoothing updates are divided by the seasonal factor,
    // and a zero factor is taken as 1 to avoid dividing by zero.
    const double a = (seasonal_type == kEtsMultiplicative && s != 0.0) ? s : 1.0;

    double l_base;
    if (trend_type == kEtsAdditive) {
      l_base = l + b * damping;
      b = clamp_keep_nan(beta_param * u / a + b * damping, -1e6, 1e6);
    } else if (trend_type == kEtsMultiplicative) {
      const double c = std::pow(b, damping);
      const double la = l * a;
      // A zero level times factor skips the trend correction instead of dividing by zero.
      const double dt = la != 0.0 ? beta_param * u / la : 0.0;
      b = clamp_keep_nan(dt + c, 0.01, 100.0);
      l_base = l * c;
    } else {
      l_base = l;
    }

    const double new_level = clamp_keep_nan(p.alpha * u / a + l_base, level_lo, 1e12);

    if (seasonal_type == kEtsAdditive) {
      season[i] = s + u * gamma;
    } else if (seasonal_type == kEtsMultiplicative) {
      // The seasonal correction is relative to the trended level, and a zero level leaves the
      // factor unchanged before clamping.
      const double ds = l_base != 0.0 ? u * gamma / l_base : 0.0;
      season[i] = clamp_keep_nan(s + ds, 0.01, 100.0);
    }
    l = new_level;
  }
}

}  // namespace velmora
