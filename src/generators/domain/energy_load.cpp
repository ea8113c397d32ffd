/*
 * Simulates an electricity load: a daily shape chosen by load_type plus weekly, yearly,
 * temperature, holiday and extreme-weather effects form a base load, and Gaussian noise is added
 * in a last pass. Per-call tables cache the periodic terms for non-negative clock indices, and the
 * direct formulas serve negative ones. When enabled, temperatures are written into `out` by a
 * first pass and read back by the load pass, so the passes must keep their order, both for the
 * results and for the random draw sequence.
 */
#include <array>
#include <cmath>

#include "common/generated/codes.hpp"
#include "common/numeric.hpp"
#include "generators/domain/energy_load.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

// (a - b)^2 in 32-bit arithmetic; wraps instead of overflowing for extreme
// peak hours so the result stays defined.
double int32_square_of_difference(int32_t a, int32_t b) {
  const uint32_t d = static_cast<uint32_t>(a) - static_cast<uint32_t>(b);
  return static_cast<double>(static_cast<int32_t>(d * d));
}

// Residential load has two Gaussian bumps, each 2 hours from its peak at exp(-0.5), about 0.61 of
// the amplitude; commercial peaks at hour 14, industrial dips at hour 3, and any other type is
// flat.
double daily_profile(const EnergyLoadParams& p, int32_t h) {
  switch (p.load_type) {
    case kLoadResidential:
      return p.peak_amplitude * std::exp(-int32_square_of_difference(h, p.morning_peak_hour) * 0.125) +
             p.peak_amplitude * std::exp(-int32_square_of_difference(h, p.evening_peak_hour) * 0.125);
    case kLoadCommercial:
      return p.daily_amplitude * std::exp(-int32_square_of_difference(h, 14) / 50.0);
    case kLoadIndustrial:
      return -p.daily_amplitude * std::exp(-int32_square_of_difference(h, 3) / 20.0);
    default:
      return 0.0;
  }
}

double hour_cos(int64_t h) { return std::cos((static_cast<double>(h) * kTwoPi) / 24.0); }
double year_cos(int64_t y) { return std::cos((static_cast<double>(y) * kTwoPi) / 365.0); }
double week_sin(int64_t w) { return std::sin((static_cast<double>(w) * kTwoPi) / 7.0); }

struct Clock {
  int64_t hour;  // 0..23 for non-negative hour counts
  int64_t weekday;
  int64_t yearday;
};

// For example, step 1.5 with i = 20 gives hour count 30, which is hour 6, weekday 1 and yearday 1;
// a negative step gives negative remainders, which is why the fallbacks exist.
Clock clock_at(std::size_t i, double step_hours) {
  const int64_t c = saturating_cast<int64_t>(static_cast<double>(i) * step_hours);
  const int64_t day = c / 24;
  return {c % 24, day % 7, day % 365};
}

// Per-call lookup tables of the periodic terms. Indices are non-negative
// whenever step_hours is; the direct formulas cover the rest.
struct PeriodicTerms {
  std::array<double, 24> profile{};
  std::array<double, 24> hcos{};
  std::array<double, 365> ycos{};
  std::array<double, 7> wsin{};
  std::array<bool, 365> holiday{};

  explicit PeriodicTerms(const EnergyLoadParams& p) {
    for (int32_t h = 0; h < 24; ++h) {
      profile[h] = daily_profile(p, h);
      hcos[h] = hour_cos(h);
    }
    for (int32_t y = 0; y < 365; ++y) ycos[y] = year_cos(y);
    for (int32_t w = 0; w < 7; ++w) wsin[w] = week_sin(w);
    // Days outside 0..364 are left out of the table; is_holiday finds them by scanning the list.
    for (int32_t d : p.holiday_days) {
      if (d >= 0 && d < 365) holiday[d] = true;
    }
  }
};

bool is_holiday(const PeriodicTerms& terms, const EnergyLoadParams& p, int64_t y) {
  if (y >= 0 && y < 365) return terms.holiday[y];
  for (int32_t d : p.holiday_days) {
    if (d == y) return true;
  }
  return false;
}

}  // namespace

void energy_load_series(std::span<double> series, const EnergyLoadParams& p, uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  if (length == 0) return;
  Rng rng(seed);
  const PeriodicTerms terms(p);
  auto profile = [&](int64_t h) {
    return h >= 0 ? terms.profile[h] : daily_profile(p, static_cast<int32_t>(h));
  };
  auto hcos = [&](int64_t h) { return h >= 0 ? terms.hcos[h] : hour_cos(h); };
  auto ycos = [&](int64_t y) { return y >= 0 ? terms.ycos[y] : year_cos(y); };
  auto wsin = [&](int64_t w) { return w >= 0 ? terms.wsin[w] : week_sin(w); };

  // The temperatures are parked in `out` until the load pass reads them.
  if (p.temperature_sensitive) {
    for (std::size_t i = 0; i < length; ++i) {
      const double z = rng.standard_normal();
      const Clock t = clock_at(i, p.step_hours);
      // The temperature is lowest at hour 0 and yearday 0, 15 below base before the noise term 2z.
      out[i] = (2.0 * z + 0.0) +
               ((p.base_temperature - 5.0 * hcos(t.hour)) + (-10.0 * ycos(t.yearday)));
    }
  }

  // Residential and commercial loads drop on weekdays 5 and 6, while other types follow a weekly
  // sine.
  const bool weekend_drop = p.load_type == kLoadResidential || p.load_type == kLoadCommercial;
  for (std::size_t i = 0; i < length; ++i) {
    const Clock t = clock_at(i, p.step_hours);
    double b = p.daily_pattern ? profile(t.hour) + p.base_load : p.base_load;
    if (p.weekly_pattern) {
      if (weekend_drop) {
        if (t.weekday == 5 || t.weekday == 6) b = b - p.weekly_amplitude;
      } else {
        b = b + p.weekly_amplitude * wsin(t.weekday);
      }
    }
    if (p.yearly_pattern) b = b + (ycos(t.yearday) + 1.0) * p.yearly_amplitude;
    if (p.temperature_sensitive) {
      // Load rises with distance from the base temperature in either direction: 10 degrees away at
      // sensitivity 2 adds 20.
      b = b + std::fabs(out[i] - p.base_temperature) * p.temperature_sensitivity;
    }
    if (is_holiday(terms, p, t.yearday)) b = b * (1.0 - p.holiday_effect);
    // One uniform is drawn every step, whatever the probability, so the draw sequence is the same
    // for any settings.
    const double u = rng.uniform01();
    if (u < p.extreme_weather_prob) b = p.extreme_weather_impact * b;
    out[i] = fmax_nan(b, 0.0);
  }

  for (std::size_t i = 0; i < length; ++i) {
    // Noise is added after the first clamp, so the result is clamped at zero a second time.
    out[i] = fmax_nan(rng.normal(0.0, p.noise_std) + out[i], 0.0);
  }
}

}  // namespace velmora
