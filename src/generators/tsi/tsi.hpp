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

namespace velmora {

// Scalar layout (23 values). Pairs (lower, upper) use the lower value with
// no draw unless lower < upper.
namespace tsi_scalar {
inline constexpr std::size_t kTrendMagnitudeMin = 0;
inline constexpr std::size_t kTrendMagnitudeMax = 1;
inline constexpr std::size_t kGrowthRateMin = 2;
inline constexpr std::size_t kGrowthRateMax = 3;
inline constexpr std::size_t kKnotsMin = 4;
inline constexpr std::size_t kKnotsMax = 5;
inline constexpr std::size_t kLevelMin = 6;
inline constexpr std::size_t kLevelMax = 7;
inline constexpr std::size_t kSeasonalCountMin = 8;
inline constexpr std::size_t kSeasonalCountMax = 9;
inline constexpr std::size_t kSeasonalAmplitudeMin = 10;
inline constexpr std::size_t kSeasonalAmplitudeMax = 11;
inline constexpr std::size_t kAmplitudeModulationProb = 12;
inline constexpr std::size_t kHarmonicProb = 13;
inline constexpr std::size_t kNoiseRatioMin = 14;
inline constexpr std::size_t kNoiseRatioMax = 15;
inline constexpr std::size_t kArCoefMin = 16;
inline constexpr std::size_t kArCoefMax = 17;
inline constexpr std::size_t kTDfMin = 18;
inline constexpr std::size_t kTDfMax = 19;
inline constexpr std::size_t kMultiplicativeProb = 20;
inline constexpr std::size_t kScaleMin = 21;
inline constexpr std::size_t kScaleMax = 22;
inline constexpr std::size_t kCount = 23;
}  // namespace tsi_scalar

inline constexpr int kTsiAttempts = 8;

// Trend codes; any other code is a flat trend.
inline constexpr int32_t kTsiTrendLinear = 1;
inline constexpr int32_t kTsiTrendExponential = 2;
inline constexpr int32_t kTsiTrendLogistic = 3;
inline constexpr int32_t kTsiTrendPiecewise = 4;
inline constexpr int32_t kTsiTrendSaturating = 5;

// Irregular codes; any other code is Gaussian.
inline constexpr int32_t kTsiIrregularAr1 = 1;
inline constexpr int32_t kTsiIrregularGarch = 2;
inline constexpr int32_t kTsiIrregularStudentT = 3;
inline constexpr int32_t kTsiIrregularLaplace = 4;

// Fills out[0..length); returns at once for length 0. Empty pools abort.
void generate_tsi(double* out, std::size_t length, std::span<const double> scalars,
                  std::span<const double> trend_types, std::span<const double> seasonal_periods,
                  std::span<const double> irregular_types, uint64_t seed);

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

}  // namespace velmora
