/*
 * Produces one reading per index. Each reading is a trend plus sine signal, with calibration
 * offset, a random-walk drift, measurement noise and optional battery ageing. A failure mode can
 * then replace the reading with NaN or a held value. The drift, the dropout flag, the failure
 * countdown and the stuck value carry over from one index to the next. The per-index order of
 * draws is fixed, so reordering it changes every series for a given seed.
 */
#include <cmath>
#include <limits>

#include "common/generated/codes.hpp"
#include "common/numeric.hpp"
#include "generators/domain/iot_sensor.hpp"
#include "rng/rng.hpp"

namespace velmora {

void iot_sensor_series(std::span<double> series, const IotSensorParams& p, uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  Rng rng(seed);
  const double sigma = p.measurement_noise;
  // 64-bit so a duration of INT32_MIN cannot overflow.
  const int64_t gap = static_cast<int64_t>(p.failure_duration) - 1;
  double drift = 0.0;
  bool failed = false;
  int64_t counter = 0;
  double stuck = 0.0;

  for (std::size_t i = 0; i < length; ++i) {
    const double t = static_cast<double>(i);
    double s = p.trend * t + p.base_value;
    if (p.period > 0.0) s = s + std::sin((t * kTwoPi) / p.period) * p.amplitude;
    s = s + p.calibration_offset;
    // Index 0 has zero drift and draws nothing for it.
    if (i >= 1) drift = drift + rng.normal(p.drift_rate, p.drift_noise);
    s = s + drift;

    double v = rng.normal(0.0, sigma) + s;

    if (p.battery_degradation && t >= p.battery_life) {
      const double e = (t - p.battery_life) * p.battery_degradation_rate;
      v = v + rng.normal(0.0, (e + 1.0) * sigma);
      // The factor 1 - 0.1e is floored at 0. Example: e = 5 halves the reading, and e >= 10 pins
      // it to 0.
      v = v * fmax_nan(e * (-0.1) + 1.0, 0.0);
    }

    switch (p.failure_mode) {
      case kSensorFailureDropout:
        // A dropout never recovers: every later reading is NaN.
        if (failed) {
          v = kNaN;
        } else if (p.failure_probability > rng.uniform01()) {
          v = kNaN;
          failed = true;
        }
        break;
      case kSensorFailureIntermittent:
        if (counter > 0) {
          --counter;
          v = kNaN;
        } else if (p.failure_probability > rng.uniform01()) {
          v = kNaN;
          counter = gap;
        }
        break;
      case kSensorFailureStuck:
        if (counter > 0) {
          --counter;
          v = stuck;
        } else if (p.failure_probability > rng.uniform01()) {
          // Without a configured stuck_value, the reading at the failure is held.
          stuck = p.stuck_value.has_value() ? *p.stuck_value : v;
          v = stuck;
          counter = gap;
        }
        break;
      default:
        break;
    }
    out[i] = v;
  }
}

}  // namespace velmora
