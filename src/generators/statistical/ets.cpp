#include "generators/statistical/ets.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numeric.hpp"

namespace velmora {
namespace {

constexpr int32_t kNone = 0;
constexpr int32_t kAdditive = 1;
constexpr int32_t kMultiplicative = 2;

// One-step forecast; unknown codes fall back to the level.
double forecast(int32_t trend_type, int32_t seasonal_type, double l, double b, double phi,
                double s) {
  double base;
  switch (trend_type) {
    case kNone:
      if (seasonal_type == kAdditive) return l + s;
      if (seasonal_type == kMultiplicative) return l * s;
      return l;
    case kAdditive:
      base = phi * b + l;
      break;
    case kMultiplicative:
      base = std::pow(b, phi) * l;
      break;
    default:
      return l;
  }
  switch (seasonal_type) {
    case kNone:
      return base;
    case kAdditive:
      return base + s;
    case kMultiplicative:
      return base * s;
    default:
      return l;
  }
}

}  // namespace

static Status ets_check(int32_t seasonal_type, int32_t seasonal_period, std::size_t seasonal_init_size) {
  if (seasonal_period < 1) return Status::error("seasonal_period must be > 0");
  if (seasonal_type != kNone && seasonal_init_size != 0 &&
      seasonal_init_size < static_cast<std::size_t>(seasonal_period)) {
    return Status::error("seasonal_init must have at least seasonal_period values when given");
  }
  return Status::ok();
}

static void ets_series(double* out, std::size_t length, int32_t error_type, int32_t trend_type,
                int32_t seasonal_type, int32_t seasonal_period, double level, double trend_init,
                std::span<const double> seasonal_init, double alpha, double beta_param,
                double gamma, double phi, bool damped, double noise_std, uint64_t seed,
                const InnovationSpec& spec) {
  const Status valid = ets_check(seasonal_type, seasonal_period, seasonal_init.size());
  if (!valid) internal_abort("ets: " + valid.message());

  Rng rng(seed);
  const std::size_t m = static_cast<std::size_t>(seasonal_period);
  // Only positions t mod m with t < length are ever touched, so a period
  // longer than the series needs no more than `length` slots.
  const std::size_t slots = std::min(m, length);
  std::vector<double> season(slots, 0.0);
  if (seasonal_type != kNone && !seasonal_init.empty()) {
    std::copy_n(seasonal_init.begin(), slots, season.begin());
  } else if (seasonal_type == kMultiplicative) {
    std::fill(season.begin(), season.end(), 1.0);
  }

  const bool mult_error = error_type != 0;
  const double level_lo = mult_error ? 1e-6 : -1e12;
  const double obs_lo = mult_error ? 1e-6 : -1e12;
  const double damping = damped ? phi : 1.0;

  double l = level;
  double b = trend_init;
  for (std::size_t t = 0; t < length; ++t) {
    const std::size_t i = t % m;
    const double s = season[i];
    const double yhat = forecast(trend_type, seasonal_type, l, b, damping, s);
    const double e = draw_innovation(rng, noise_std, spec);
    const double y = mult_error ? (1.0 + e) * yhat : yhat + e;
    out[t] = clamp_keep_nan(y, obs_lo, 1e12);

    const double u = mult_error ? e * yhat : e;
    const double a = (seasonal_type == kMultiplicative && s != 0.0) ? s : 1.0;

    double l_base;
    if (trend_type == kAdditive) {
      l_base = l + b * damping;
      b = clamp_keep_nan(beta_param * u / a + b * damping, -1e6, 1e6);
    } else if (trend_type == kMultiplicative) {
      const double c = std::pow(b, damping);
      const double la = l * a;
      const double dt = la != 0.0 ? beta_param * u / la : 0.0;
      b = clamp_keep_nan(dt + c, 0.01, 100.0);
      l_base = l * c;
    } else {
      l_base = l;
    }

    const double new_level = clamp_keep_nan(alpha * u / a + l_base, level_lo, 1e12);

    if (seasonal_type == kAdditive) {
      season[i] = s + u * gamma;
    } else if (seasonal_type == kMultiplicative) {
      const double ds = l_base != 0.0 ? u * gamma / l_base : 0.0;
      season[i] = clamp_keep_nan(s + ds, 0.01, 100.0);
    }
    l = new_level;
  }
}

Status ets_check(const EtsParams& p) {
  return ets_check(p.seasonal_type, p.seasonal_period, p.seasonal_init.size());
}

void ets_series(std::span<double> out, const EtsParams& p, uint64_t seed) {
  ets_series(out.data(), out.size(), p.error_type, p.trend_type, p.seasonal_type, p.seasonal_period,
             p.level, p.trend_init, p.seasonal_init, p.alpha, p.beta_param, p.gamma, p.phi, p.damped,
             p.noise_std, seed, p.innov);
}

}  // namespace velmora
