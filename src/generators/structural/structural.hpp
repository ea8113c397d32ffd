// Structural series: trend (piecewise linear with drawn changepoints, damped
// or logistic), seasonal profiles of K harmonics with drawn Fourier
// coefficients (several periods at once, additive or multiplicative),
// calendar effects (weekday profile, month length, recurring holidays) and
// additive Gaussian or multiplicative log-normal / Weibull noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "generators/structural/generated/structural_params.hpp"

namespace velmora {

// Trend, seasonal-mode, noise and calendar-step codes (kStructuralTrend*,
// kSeasonalMode*, kStructuralNoise*, kCalendarStep*) are generated.
inline constexpr std::size_t kStructuralMaxSeasons = 16;
inline constexpr int kStructuralMaxChangepoints = 1000;

Status structural_check(const StructuralParams& p);
void structural_series(std::span<double> out, const StructuralParams& p, uint64_t seed);

namespace detail {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, int64_t m, int64_t d);
// 0 Monday … 6 Sunday.
int32_t weekday_of(int64_t days);

}  // namespace detail
}  // namespace velmora
