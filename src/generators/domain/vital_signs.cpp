/*
 * Builds a per-minute vital sign in successive passes over the output. The passes are a
 * random-walk drift anchored so index 0 equals a per-patient baseline, a daily circadian wave, HRV
 * oscillations, two optional event passes, white noise and a final clamp. All passes share one Rng
 * in this order, so enabling any component shifts every later draw. Every noise scale is a
 * multiple of baseline_std. The scratch event buffer is filled by draw_events and reused by the
 * coupled pass.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/numeric.hpp"
#include "generators/domain/vital_signs.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

// One pass of event starts over `buf` (zeroed here): per element one
// uniform, and for an event its kind, duration and amplitude.
void draw_events(Rng& rng, std::vector<double>& buf, double probability) {
  const std::size_t n = buf.size();
  std::fill(buf.begin(), buf.end(), 0.0);
  for (std::size_t m = 0; m < n; ++m) {
    const double u = rng.uniform01();
    // Written as a negated comparison, so a NaN probability never starts an event.
    if (!(probability > u)) continue;
    const int32_t kind = rng.int_range(0, 3);
    const std::size_t duration = static_cast<std::size_t>(rng.int_range(5, 30));
    // An event is cut off at the series end. Overlapping events add up.
    const std::size_t end = std::min(n, m + duration);
    if (kind == 0) {
      const double a = rng.uniform(0.5, 2.0);
      const std::size_t d = end - m;
      for (std::size_t j = 0; j < d; ++j) {
        // A half-sine bump over d steps. Example with d = 4: factors 0, 0.707, 1, 0.707 of a.
        buf[m + j] += std::sin((static_cast<double>(j) * kPi) / static_cast<double>(d)) * a;
      }
    } else if (kind == 1) {
      const double a = rng.uniform(-1.5, -0.5);
      for (std::size_t j = m; j < end; ++j) buf[j] += a;
    } else {
      buf[m] += rng.uniform(1.0, 3.0);
    }
  }
}

}  // namespace

Status vital_signs_bounds_check(const VitalSignsParams& p) {
  if (!(p.min_val <= p.max_val)) return Status::error("min_val must be <= max_val and neither may be NaN");
  return Status::ok();
}

void vital_signs_series(std::span<double> series, const VitalSignsParams& p, uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  Rng rng(seed);
  const std::size_t n = length;
  const double sd = p.baseline_std;
  // The three noise scales are finite exactly when sd is, so the check of
  // the first normal draw covers all of them before anything is produced.
  const double patient_scale = 0.3 * sd;
  const double drift_scale = 0.05 * sd;
  const double noise_scale = 0.2 * sd;

  const double baseline = p.baseline_mean + rng.normal(0.0, patient_scale);

  double r = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    r = r + rng.normal(0.0, drift_scale);
    out[k] = r;
  }
  // Reading out[0] is why the span must not be empty. Subtracting it makes index 0 exactly the
  // baseline.
  const double r0 = out[0];
  for (std::size_t k = 0; k < n; ++k) out[k] = (out[k] - r0) + baseline;

  if (p.include_circadian) {
    for (std::size_t k = 0; k < n; ++k) {
      // One full cycle per 1440 minutes. Since sin(l - pi/2) = -cos(l), minute 0 sits at
      // -circadian_magnitude plus the second harmonic's 0.
      const double l = (static_cast<double>(k) * kTwoPi) / 1440.0;
      out[k] = ((std::sin(2.0 * l) * 0.3) + std::sin(l - kPi / 2.0)) * p.circadian_magnitude + out[k];
    }
  }

  // HRV is added only for vital_sign_type values below 3. phi1 and phi2 are drawn per series, and
  // z adds a per-minute normal term weighted 0.2.
  if (p.include_hrv && p.vital_sign_type < 3) {
    const double phi1 = rng.uniform(0.0, kTwoPi);
    const double phi2 = rng.uniform(0.0, kTwoPi);
    const double hrv_scale = 0.5 * sd;
    for (std::size_t k = 0; k < n; ++k) {
      const double z = rng.standard_normal();
      const double t = static_cast<double>(k);
      const double h = (0.2 * z + 0.0) + ((0.3 * std::sin(7.539822368615504 * t) +
                                           0.4 * std::sin(37.69911184307752 * t + phi1)) +
                                          0.3 * std::sin(94.24777960769379 * t + phi2));
      out[k] = hrv_scale * h + out[k];
    }
  }

  std::vector<double> events;
  // The buffer is sized only when a pass will use it.
  if (p.include_events || p.vital_sign_type > 0) events.resize(n);
  if (p.include_events) {
    draw_events(rng, events, p.event_probability);
    // First-pass events are scaled by baseline_std.
    for (std::size_t k = 0; k < n; ++k) out[k] = events[k] * sd + out[k];
  }

  if (p.vital_sign_type > 0) {
    // An independent second pass, not scaled by sd. An event value of 1 gives coupled 8, which
    // becomes +2.4, +1.6, +1.2 or -0.4 for types 1 to 4.
    draw_events(rng, events, p.event_probability);
    for (std::size_t k = 0; k < n; ++k) {
      const double coupled = 8.0 * events[k];
      switch (p.vital_sign_type) {
        case 1: out[k] = out[k] + 0.3 * coupled; break;
        case 2: out[k] = out[k] + 0.2 * coupled; break;
        case 3: out[k] = out[k] + 0.15 * coupled; break;
        case 4: out[k] = out[k] - 0.05 * fmax_nan(coupled, 0.0); break;
        default: break;  // drawn but not added
      }
    }
  }

  // Measurement noise is drawn last, after all event draws.
  for (std::size_t k = 0; k < n; ++k) out[k] = rng.normal(0.0, noise_scale) + out[k];

  for (std::size_t k = 0; k < n; ++k) {
    // The order of fmax then fmin means max_val wins if min_val > max_val.
    // vital_signs_bounds_check rules that out.
    out[k] = fmin_nan(p.max_val, fmax_nan(p.min_val, out[k]));
  }
}

}  // namespace velmora
