/*
 * Generates daily active users from compound growth per whole day, an optional weekend factor and
 * event boosts that add to the level and then decay geometrically, marking each step where an
 * event fires.
 */
#include <cmath>

#include "common/numeric.hpp"
#include "generators/domain/daily_active_users.hpp"
#include "rng/rng.hpp"

namespace velmora {

void daily_active_users_series(std::span<double> series, std::span<int32_t> events,
                               const DailyActiveUsersParams& p, uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  Rng rng(seed);
  double boost = 0.0;
  for (std::size_t i = 0; i < length; ++i) {
    const int64_t hours = saturating_cast<int64_t>(static_cast<double>(i) * p.step_hours);
    // The day is a 32-bit count (wraps only for absurd step sizes).
    const int32_t day = static_cast<int32_t>(hours / 24);
    // For example, growth 0.01 on day 7 gives base_users * 1.0721.
    double trend = powi(p.growth_rate + 1.0, day) * p.base_users;
    if (p.weekly_pattern && day % 7 >= 5) trend = p.weekend_factor * trend;

    const double u = rng.uniform01();
    const bool event = p.event_probability > u;
    events[i] = event ? 1 : 0;
    if (event) {
      const double q = rng.uniform(p.event_impact_min, p.event_impact_max);
      // The boost is measured in users: impact 1.5 on a trend of 1000 adds 500.
      boost = boost + (q - 1.0) * trend;
    }

    const double level = trend + boost;
    const double value = level + rng.normal(0.0, p.noise_std * level);
    out[i] = fmax_nan(value, 0.0);
    // Decay is applied after the value is written, so an event's full boost appears on its own
    // step.
    boost = boost * (1.0 - p.event_decay_rate);
  }
}

}  // namespace velmora
