/*
 * Simulates one Euler path of a Heston-type or SABR-type price and volatility pair, and writes
 * into the caller's span the view that output_type selects: price, log return or volatility. One
 * Rng is seeded once, and each step draws two innovations from it; the second is mixed with the
 * first through the correlation. Each element is produced as soon as its step is taken, from the
 * current and previous price only, so the path itself is never stored.
 */
#include <cmath>

#include "common/generated/codes.hpp"
#include "common/numeric.hpp"
#include "generators/volatility/stochastic_volatility.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

// Result element of the chosen view; only the previous price is needed, so
// the path is streamed instead of stored.
double view(int32_t output_type, bool heston, double s, double s_prev, double v, bool first) {
  // Prices pass through unchanged.
  if (output_type == kStochasticVolPrice) return s;
  if (output_type == kStochasticVolLogReturns) {
    // The first element has no previous price, so its log return is defined as 0.
    if (first) return 0.0;
    // A non-positive price on either side gives 0 instead of the log of a non-positive ratio.
    return (s > 0.0 && s_prev > 0.0) ? std::log(s / s_prev) : 0.0;
  }
  // The Heston state is a variance, so its volatility is the square root of the variance floored
  // at 0; the SABR state is already the volatility.
  return heston ? std::sqrt(fmax_nan(v, 0.0)) : v;
}

}  // namespace

void stochastic_volatility_series(std::span<double> series, const StochasticVolatilityParams& p,
                                  uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  const InnovationSpec& spec = p.innov;
  Rng rng(seed);
  const bool heston = p.model_type == kStochasticVolHeston;
  double s = p.initial_price;
  // The SABR variance model reads initial_vol as a variance and keeps a volatility, e.g. 0.04
  // starts v at 0.2.
  double v = p.model_type == kStochasticVolSabrVariance ? std::sqrt(p.initial_vol) : p.initial_vol;
  // Written before any draw, so length must be at least 1.
  out[0] = view(p.output_type, heston, s, s, v, true);

  const double h = std::sqrt(p.dt);
  // With c = sqrt(1 - rho^2), w = h * (c * z2 + rho * z1) is correlated with b through rho.
  const double c = std::sqrt(1.0 - p.correlation * p.correlation);
  const double rho = p.correlation;
  for (std::size_t t = 1; t < length; ++t) {
    // The draw order fixes which innovation drives the price and which drives the volatility.
    const double z1 = draw_innovation(rng, 1.0, spec);
    const double z2 = draw_innovation(rng, 1.0, spec);
    const double b = h * z1;
    const double w = (z2 * c + z1 * rho) * h;
    const double s_prev = s;
    if (heston) {
      // The variance may go negative; only its uses are floored.
      const double g = fmax_nan(v, 0.0);
      const double root_g = std::sqrt(g);
      // s += s * sqrt(g) * dB + drift * s * dt, using the floored variance g.
      s = ((b * (s_prev * root_g)) + ((p.drift * s_prev) * p.dt)) + s_prev;
      // The reversion term pulls the floored g, not the raw v, towards mean_vol.
      v = ((w * (root_g * p.vol_of_vol)) + (((p.mean_vol - g) * p.vol_mean_reversion) * p.dt)) + v;
    } else {
      // Floors keep m positive and give pow a positive base, e.g. beta 0.5 and s = 4 give f = 2.
      const double m = fmax_nan(v, 1e-10);
      const double f = std::pow(fmax_nan(std::fabs(s_prev), 1e-10), p.beta_param);
      // The SABR price step has no drift term.
      s = b * (f * m) + s_prev;
      v = w * (m * p.vol_of_vol) + v;
    }
    out[t] = view(p.output_type, heston, s, s_prev, v, false);
  }
}

}  // namespace velmora
