/*
 * Builds a calendar-aware structural series. Once structural_check accepts the parameters,
 * structural_series writes a trend into out and gathers seasonal harmonics plus weekday and
 * holiday effects in a separate buffer. It combines the two additively or multiplicatively,
 * optionally scales monthly values by month length, then applies noise. Draws happen in a fixed
 * order: changepoint positions, slope changes, harmonic coefficients, then one noise draw per
 * step. The calendar helpers count days from 1970-01-01 under Gregorian leap rules.
 */
#include "generators/structural/structural.hpp"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <string>
#include <vector>

#include "common/numeric.hpp"
#include "rng/rng.hpp"

namespace velmora {

using namespace detail;

// Counts years from March so a leap day falls at the end of the year, then splits them into
// 400-year eras of 146097 days. For 1970-01-01 the shifted year 1969 gives era 4 and day-of-era
// 135080, and the result is 0.
int64_t detail::days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

int32_t detail::weekday_of(int64_t days) {
  // 1970-01-01 was a Thursday (3).
  const int64_t w = (days + 3) % 7;
  return static_cast<int32_t>(w < 0 ? w + 7 : w);
}

namespace {

bool leap(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t month_days(int64_t y, int64_t m) {
  static constexpr int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return kDays[m - 1] + (m == 2 && leap(y) ? 1 : 0);
}

// Year of a day count (days since 1970-01-01), and the day of that year (1 …).
void year_and_day(int64_t days, int64_t& year, int32_t& day_of_year) {
  // The guess is only a starting point; the two loops move it to the year whose 1 January is the
  // last one not after days. For example, days = 365 ends at 1971, day 1.
  int64_t y = 1970 + days / 366;
  while (days_from_civil(y + 1, 1, 1) <= days) ++y;
  while (days_from_civil(y, 1, 1) > days) --y;
  year = y;
  day_of_year = static_cast<int32_t>(days - days_from_civil(y, 1, 1) + 1);
}

// NaN fails every comparison and is rejected.
bool whole_in(double v, double lo, double hi) { return v >= lo && v <= hi && v == std::trunc(v); }

// A seasonal profile: the sum of its harmonics. An integer period no longer
// than the series is tabulated over one cycle (the same values every cycle).
struct Season {
  std::vector<double> a, b, omega;
  std::vector<double> table;  // empty: evaluated at every step

  // Evaluates the scaled harmonics at step td. With an integer period P, every omega times P is a
  // multiple of 2π, which is what lets a table of P values repeat.
  double sum(double td) const {
    double v = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      const double phase = omega[k] * td;
      v = v + (a[k] * std::cos(phase) + b[k] * std::sin(phase));
    }
    return v;
  }
};

}  // namespace

// These bounds are what structural_series relies on. Harmonic counts are whole so the int cast is
// exact, holiday days index a 367-bit set, a 7-entry weekly profile is indexed by weekday 0..6,
// and start year and month feed days_from_civil.
Status structural_check(const StructuralParams& p) {
  if (p.trend < kStructuralTrendNone || p.trend > kStructuralTrendLogistic) {
    return Status::error("trend must be 0, 1, 2 or 3, got " + std::to_string(p.trend));
  }
  if (p.noise_type < kStructuralNoiseNormal || p.noise_type > kStructuralNoiseWeibull) {
    return Status::error("noise_type must be 0, 1 or 2, got " + std::to_string(p.noise_type));
  }
  if (p.step < kCalendarStepHour || p.step > kCalendarStepMonth) {
    return Status::error("step must be 0, 1 or 2, got " + std::to_string(p.step));
  }
  if (p.seasonal_mode != kSeasonalModeAdditive && p.seasonal_mode != kSeasonalModeMultiplicative) return Status::error("seasonal_mode must be 0 or 1");
  if (p.changepoints < 0 || p.changepoints > kStructuralMaxChangepoints) {
    return Status::error("changepoints must be in [0, 1000]");
  }
  for (double v : {p.level, p.slope, p.capacity, p.midpoint, p.holiday_effect}) {
    if (!std::isfinite(v)) return Status::error("level, slope, capacity, midpoint and holiday_effect must be finite");
  }
  if (!(p.slope_change_std >= 0.0 && std::isfinite(p.slope_change_std))) {
    return Status::error("slope_change_std must be finite and >= 0");
  }
  if (!(p.damping > 0.0 && p.damping <= 1.0)) return Status::error("damping must be in (0, 1]");
  if (!(p.harmonic_decay >= 0.0 && p.harmonic_decay <= 8.0)) return Status::error("harmonic_decay must be in [0, 8]");
  if (!(p.noise_scale >= 0.0 && p.noise_scale <= 10.0)) return Status::error("noise_scale must be in [0, 10]");
  if (!(p.weibull_shape >= 0.1 && p.weibull_shape <= 1000.0)) return Status::error("weibull_shape must be in [0.1, 1000]");
  if (p.start_year < 1 || p.start_year > 9999) return Status::error("start_year must be in [1, 9999]");
  if (p.start_month < 1 || p.start_month > 12) return Status::error("start_month must be in [1, 12]");
  const std::size_t k = p.periods.size();
  if (p.harmonics.size() != k || p.amplitudes.size() != k) {
    return Status::error("periods, harmonics and amplitudes must have the same size");
  }
  if (k > kStructuralMaxSeasons) return Status::error("at most 16 seasonal periods");
  for (std::size_t i = 0; i < k; ++i) {
    if (!(p.periods[i] > 1.0 && p.periods[i] <= 1e9)) return Status::error("periods must be in (1, 1e9]");
    if (!whole_in(p.harmonics[i], 1.0, 64.0)) return Status::error("harmonics must be whole numbers in [1, 64]");
    if (!(p.amplitudes[i] >= 0.0 && std::isfinite(p.amplitudes[i]))) {
      return Status::error("amplitudes must be finite and >= 0");
    }
  }
  if (!p.weekly_profile.empty() && p.weekly_profile.size() != 7) {
    return Status::error("weekly_profile must hold 7 values or none");
  }
  for (double v : p.weekly_profile) {
    if (!std::isfinite(v)) return Status::error("weekly_profile must be finite");
  }
  if (p.holiday_days.size() > 366) return Status::error("holiday_days must hold at most 366 days");
  for (double v : p.holiday_days) {
    if (!whole_in(v, 1.0, 366.0)) return Status::error("holiday_days must be whole numbers in [1, 366]");
  }
  return Status::ok();
}

void structural_series(std::span<double> out, const StructuralParams& p, uint64_t seed) {
  const std::size_t n = out.size();
  if (n == 0) return;
  Rng rng(seed);
  const double nd = static_cast<double>(n);

  // Trend draws: changepoints in order of position.
  std::vector<double> knots;
  std::vector<double> changes;
  if (p.trend == kStructuralTrendPiecewise) {
    // Knot positions are uniform over [0, n) and are sorted before their slope changes are drawn,
    // so each change pairs with a knot in position order.
    knots.resize(static_cast<std::size_t>(p.changepoints));
    for (double& v : knots) v = rng.uniform01() * nd;
    std::sort(knots.begin(), knots.end());
    changes.resize(knots.size());
    for (double& v : changes) v = p.slope_change_std * rng.standard_normal();
  }

  // Seasonal profiles: coefficients drawn, then scaled to the amplitude.
  std::vector<Season> seasons(p.periods.size());
  for (std::size_t i = 0; i < seasons.size(); ++i) {
    Season& s = seasons[i];
    const int32_t count = static_cast<int32_t>(p.harmonics[i]);
    double power = 0.0;
    for (int32_t k = 1; k <= count; ++k) {
      // Harmonic k has standard deviation k^-harmonic_decay, so a decay of 0 weights all harmonics
      // equally.
      const double sd = std::pow(static_cast<double>(k), -p.harmonic_decay);
      const double a = sd * rng.standard_normal();
      const double b = sd * rng.standard_normal();
      // Half of a² + b² is the mean square of one harmonic over a full cycle. The scale below
      // therefore gives the profile an RMS equal to its amplitude, and all-zero draws leave it
      // flat.
      power += 0.5 * (a * a + b * b);
      s.a.push_back(a);
      s.b.push_back(b);
      s.omega.push_back(2.0 * kPi * static_cast<double>(k) / p.periods[i]);
    }
    const double scale = power > 0.0 ? p.amplitudes[i] / std::sqrt(power) : 0.0;
    for (std::size_t k = 0; k < s.a.size(); ++k) {
      s.a[k] = s.a[k] * scale;
      s.b[k] = s.b[k] * scale;
    }
    const double period = p.periods[i];
    // Only an integer period no longer than the series is tabulated; a period of 7.5, or one above
    // n, is evaluated at every step.
    if (period == std::trunc(period) && period <= nd) {
      s.table.resize(static_cast<std::size_t>(period));
      for (std::size_t t = 0; t < s.table.size(); ++t) s.table[t] = s.sum(static_cast<double>(t));
    }
  }

  const bool hourly = p.step == kCalendarStepHour;
  const bool monthly = p.step == kCalendarStepMonth;
  const bool weekly = !p.weekly_profile.empty() && !monthly;
  // Monthly steps get no weekday or holiday effect, and a zero holiday_effect skips the holiday
  // pass.
  const bool holidays = !p.holiday_days.empty() && !monthly && p.holiday_effect != 0.0;
  std::bitset<367> holiday;
  for (double v : p.holiday_days) holiday.set(static_cast<std::size_t>(v));
  const int64_t start = days_from_civil(p.start_year, p.start_month, 1);
  const bool multiplicative = p.seasonal_mode == kSeasonalModeMultiplicative;

  // In passes over the series, each with its own tight loop: the trend into out, the seasons and
  // calendar effects into `season`, their combination, then the noise (drawn in step order).
  switch (p.trend) {
    case kStructuralTrendPiecewise: {
      // level + slope t + the sum over passed knots of change (t - knot)
      std::size_t passed = 0;
      double change_sum = 0.0;
      double change_moment = 0.0;
      for (std::size_t t = 0; t < n; ++t) {
        const double td = static_cast<double>(t);
        // A knot counts once it lies strictly before t. Keeping change_sum and change_moment gives
        // the sum of change · (t - knot) without rescanning: knot 3.5 with change 2 adds 2·5 - 7 =
        // 3 at t = 5.
        while (passed < knots.size() && knots[passed] < td) {
          change_sum += changes[passed];
          change_moment += changes[passed] * knots[passed];
          ++passed;
        }
        out[t] = p.level + (p.slope + change_sum) * td - change_moment;
      }
      break;
    }
    case kStructuralTrendDamped: {
      double level = p.level;
      double step = p.slope;
      for (std::size_t t = 0; t < n; ++t) {
        // The value is written before the update, and the slope is damped before it is added, so
        // out[1] = level + slope · damping.
        out[t] = level;
        step = step * p.damping;
        level = level + step;
      }
      break;
    }
    case kStructuralTrendLogistic:
      for (std::size_t t = 0; t < n; ++t) {
        // midpoint is a fraction of the series length: 0.5 with n = 100 centres the curve at step
        // 50.
        out[t] = p.level + p.capacity / (1.0 + std::exp(-p.slope * (static_cast<double>(t) - p.midpoint * nd)));
      }
      break;
    default:
      for (std::size_t t = 0; t < n; ++t) out[t] = p.level;
  }

  std::vector<double> season(n, 0.0);
  for (const Season& s : seasons) {
    if (s.table.empty()) {
      for (std::size_t t = 0; t < n; ++t) season[t] = season[t] + s.sum(static_cast<double>(t));
      continue;
    }
    const std::size_t cycle = s.table.size();
    // Each block adds up to one full table; the last block is cut to the steps that remain.
    for (std::size_t t0 = 0; t0 < n; t0 += cycle) {
      const std::size_t stop = std::min(n - t0, cycle);
      for (std::size_t j = 0; j < stop; ++j) season[t0 + j] = season[t0 + j] + s.table[j];
    }
  }
  if (weekly || holidays) {
    const std::size_t per_day = hourly ? 24 : 1;
    int32_t day_of_year = 0;
    int64_t year = 0;
    // Hourly series share one day's effect across 24 steps, while daily ones use one step per day.
    // The day number is start plus the whole days elapsed.
    for (std::size_t t0 = 0; t0 < n; t0 += per_day) {
      const int64_t day = start + static_cast<int64_t>(t0 / per_day);
      double effect = 0.0;
      if (weekly) effect = effect + p.weekly_profile[static_cast<std::size_t>(weekday_of(day))];
      if (holidays) {
        // Day 366 exists only in leap years, so a holiday set on 366 never fires in other years.
        year_and_day(day, year, day_of_year);
        if (holiday.test(static_cast<std::size_t>(day_of_year))) effect = effect + p.holiday_effect;
      }
      const std::size_t stop = std::min(n, t0 + per_day);
      for (std::size_t t = t0; t < stop; ++t) season[t] = season[t] + effect;
    }
  }
  if (multiplicative) {
    for (std::size_t t = 0; t < n; ++t) out[t] = out[t] * (1.0 + season[t]);
  } else {
    for (std::size_t t = 0; t < n; ++t) out[t] = out[t] + season[t];
  }
  if (monthly && p.month_length) {
    for (std::size_t t = 0; t < n; ++t) {
      // m counts months from January of start_year: start_month 11 at t = 3 gives m = 13, which is
      // February of the next year.
      const int64_t m = (p.start_month - 1) + static_cast<int64_t>(t);
      out[t] = out[t] * (month_days(p.start_year + m / 12, m % 12 + 1) / 30.4375);
    }
  }

  if (p.noise_type == kStructuralNoiseNormal) {
    for (std::size_t t = 0; t < n; ++t) out[t] = out[t] + p.noise_scale * rng.standard_normal();
  } else if (p.noise_type == kStructuralNoiseLognormal) {
    // Subtracting s²/2 gives the lognormal multiplier a mean of 1.
    const double shift = 0.5 * p.noise_scale * p.noise_scale;
    for (std::size_t t = 0; t < n; ++t) out[t] = out[t] * std::exp(p.noise_scale * rng.standard_normal() - shift);
  } else {
    // Gamma(1 + 1/shape) is the mean of a unit-scale Weibull, and E^(1/shape), with E standard
    // exponential, is such a Weibull draw, so dividing by it gives a multiplier with mean 1.
    const double weibull_mean = std::tgamma(1.0 + 1.0 / p.weibull_shape);
    const double inv_shape = 1.0 / p.weibull_shape;
    for (std::size_t t = 0; t < n; ++t) {
      out[t] = out[t] * (std::pow(rng.standard_exponential(), inv_shape) / weibull_mean);
    }
  }
}

}  // namespace velmora
