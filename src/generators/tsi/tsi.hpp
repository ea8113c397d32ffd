// Trend-seasonal-irregular (TSI) composition: a trend of one of five shapes,
// any number of (optionally harmonic and amplitude-modulated) seasonal
// waves, additive or multiplicative combination, and one of five irregular
// kinds sized relative to the signal's spread, all times an output scale.
// A non-finite, huge or flat draw is retried; after 8 attempts the output is
// white noise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "generators/tsi/generated/tsi_params.hpp"

namespace velmora {

// Trend codes (kTsiTrend*, any other code is flat) and irregular codes
// (kTsiIrregular*, any other code is Gaussian) are generated.

// Every combination is served. Pairs (lower, upper) use the lower value with
// no draw unless lower < upper. Returns at once for an empty span; an empty
// pool is an internal abort.
void tsi_series(std::span<double> out, const TsiParams& p, uint64_t seed);

// Steps of tsi_series, exposed for their tests.
namespace detail {

inline constexpr int kTsiAttempts = 8;

// GARCH(1,1) irregular coefficients: scaled down to sum 0.98 when larger.
struct TsiGarchCoefficients {
  double alpha;
  double beta;
};
TsiGarchCoefficients tsi_garch_coefficients(double alpha, double beta);

// Piecewise-linear trend at tau through `count` knots with ascending
// positions: between knots j-1 and j for the first j >= 1 whose position is
// >= tau (the last pair when none); knot j-1's value when both share a
// position.
double knot_trend(const double* positions, const double* values, std::size_t count, double tau);

}  // namespace detail
}  // namespace velmora
