/*
 * Simulates hourly web traffic in place: a random-walk log level drives Poisson session counts
 * shaped by hour and weekday profiles, optional bot traffic with short bursts is added, and each
 * hour's sessions are split into bounces, page views and conversions before the quantity picked by
 * output_type overwrites the slot. `out` serves first as storage for the levels and then for the
 * session counts, so the passes must run in this order. Every draw comes from one Rng seeded once,
 * so a seed fixes the whole draw sequence and any reordering changes the output.
 */
#include <cmath>
#include <cstdint>
#include <vector>

#include "common/generated/codes.hpp"
#include "common/numeric.hpp"
#include "generators/domain/clickstream.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

// Hour-of-day weights normalised to mean 1; the exact doubles are part of
// the output (most are one ulp above w * 24 / 173 evaluated in float64).
constexpr double kHourProfile[24] = {
    0.41618497109826597, 0.277456647398844,  0.20809248554913298, 0.138728323699422,
    0.138728323699422,   0.20809248554913298, 0.41618497109826597, 0.6936416184971099,
    0.9710982658959538,  1.248554913294798,  1.3872832369942198,  1.526011560693642,
    1.3872832369942198,  1.317919075144509,  1.248554913294798,   1.1791907514450868,
    1.248554913294798,   1.3872832369942198, 1.526011560693642,   1.6647398843930639,
    1.803468208092486,   1.6647398843930639, 1.248554913294798,   0.6936416184971099,
};

// The seven weights 9, 10, 10, 10, 11, 12 and 11 sum to 73, so scaling by 7/73 makes the day
// profile average 1; for example, weight 9 gives 0.863.
constexpr double day_weight(double v) { return (7.0 * v) / 73.0; }
constexpr double kDayProfile[7] = {day_weight(9),  day_weight(10), day_weight(10), day_weight(10),
                                   day_weight(11), day_weight(12), day_weight(11)};

}  // namespace

void clickstream_series(std::span<double> series, const ClickstreamParams& p, uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  Rng rng(seed);
  const std::size_t n = length;

  // Log level, parked in `out`.
  const double a = rng.uniform(-0.0005, 0.001);
  double level = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    level = level + (((rng.standard_normal() * 0.002) + 0.0) + a);
    out[k] = level;
  }

  // Session counts replace the levels in `out` (exact as doubles).
  const double level0 = out[0];
  // Growth is measured relative to the first level, so the first hour has growth exactly 1.
  for (std::size_t k = 0; k < n; ++k) {
    const double growth = std::exp(out[k] - level0);
    double season = 1.0;
    if (p.include_seasonality) {
      // The amplitude blends between flat (0) and the full hour-by-day product (1); for example,
      // hour 0 of day 0 gives 0.416 * 0.863 = 0.359, so amplitude 0.5 yields a factor of about
      // 0.68.
      season = (kHourProfile[k % 24] * kDayProfile[(k / 24) % 7] - 1.0) * p.seasonality_amp + 1.0;
    }
    // The 0.1 floor keeps the Poisson mean positive even when an amplitude above 1 pushes the
    // seasonal factor below zero.
    out[k] = static_cast<double>(rng.poisson(fmax_nan((season * p.base_sessions) * growth, 0.1)));
  }

  std::vector<double> bots;
  std::vector<int32_t> bot_sessions;
  if (p.include_bots) {
    bots.resize(n);
    bot_sessions.resize(n);
    const double f = p.bot_fraction;
    for (std::size_t k = 0; k < n; ++k) {
      const double u = rng.uniform01();
      // The term out*f/(1-f) makes bots a fraction f of all traffic (f = 0.2 with 100 sessions
      // gives 25), then a uniform factor between 0.8 and 1.2 jitters it.
      bots[k] = ((out[k] * f) / (1.0 - f)) * (u * 0.4 + 0.8);
    }
    const std::size_t per100 = n / 100;
    // The upper bound for the burst count is n/100 but at least 1; for example, n = 1000 gives c =
    // 10.
    const int32_t c = static_cast<int32_t>(per100 > 1 ? per100 : 1);
    const int32_t bursts = rng.int_range(0, c + 1);
    for (int32_t burst = 0; burst < bursts; ++burst) {
      const std::size_t start = static_cast<std::size_t>(rng.int_range(0, static_cast<int32_t>(n)));
      const std::size_t len = static_cast<std::size_t>(rng.int_range(1, 6));
      const double factor = rng.uniform(2.0, 10.0);
      // Bursts that start near the end are clipped to the series length.
      const std::size_t end = start + len < n ? start + len : n;
      for (std::size_t k = start; k < end; ++k) bots[k] = bots[k] * factor;
    }
    // Sessions and bounce rate add these saturated whole bot counts, while page views use the
    // unrounded bot values.
    for (std::size_t k = 0; k < n; ++k) bot_sessions[k] = saturating_cast<int32_t>(bots[k]);
  }

  const double p_bounce = fmin_nan(fmax_nan(p.bounce_rate * p.bounce_mult, 0.0), 1.0);
  const double p_conv = fmin_nan(fmax_nan(p.conversion_rate * p.conversion_mult, 0.0), 1.0);
  const double depth = p.depth_mult * p.avg_session_depth;

  for (std::size_t k = 0; k < n; ++k) {
    const int32_t sessions = saturating_cast<int32_t>(out[k]);
    const int32_t bounces = rng.binomial(sessions, p_bounce);
    const int32_t staying = sessions - bounces;
    int64_t extra = 0;
    // When nobody stays, the negative binomial draw is skipped, so that hour consumes one fewer
    // random number.
    if (staying != 0) extra = rng.negative_binomial(static_cast<double>(staying), 1.0 / depth);
    const int64_t page_views = static_cast<int64_t>(staying) + extra;
    const int32_t conversions = rng.binomial(staying, p_conv);

    const double bot_value = p.include_bots ? bots[k] : 0.0;
    const double bot_count = p.include_bots ? static_cast<double>(bot_sessions[k]) : 0.0;
    double value;
    switch (p.output_type) {
      case kClickstreamPageViews:
        value = static_cast<double>(page_views + bounces) + 5.0 * bot_value;
        break;
      case kClickstreamConversions:
        value = static_cast<double>(conversions);
        break;
      case kClickstreamBounceRate: {
        const double total = static_cast<double>(sessions) + bot_count;
        // Totals below one give a rate of 0 instead of dividing by zero.
        value = total < 1.0 ? 0.0 : static_cast<double>(bounces) / total;
        break;
      }
      // Sessions (output code 0) and any unrecognised code both yield sessions plus bot count.
      default:
        value = static_cast<double>(sessions) + bot_count;
        break;
    }
    out[k] = value;
  }
}

}  // namespace velmora
