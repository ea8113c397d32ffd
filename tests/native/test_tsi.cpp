// Native tests of the TSI generator: the GARCH coefficient rescaling, the
// piecewise-linear knot trend, and whole draw sequences replayed by hand for
// configurations whose every bound pair is fixed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "batch/registry.hpp"
#include "common/memory_budget.hpp"
#include "generators/tsi/tsi.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

using namespace detail;

// The flat layout through the registry, whose generated adapter reads the
// slots into the core's params struct.
void generate_tsi(double* out, std::size_t n, const std::vector<double>& s,
                  const std::vector<double>& a0, const std::vector<double>& a1,
                  const std::vector<double>& a2, uint64_t seed) {
  const Status st = generate_series(28, s, {a0, a1, a2}, static_cast<int32_t>(n), seed, out);
  EXPECT_TRUE(st) << st.message();
}

TEST(TsiGarchCoefficients, ScaledToTheStationarityCeiling) {
  const TsiGarchCoefficients big = tsi_garch_coefficients(0.25, 0.9);
  const double factor = 0.98 / (0.25 + 0.9);
  EXPECT_EQ(big.alpha, 0.25 * factor);
  EXPECT_EQ(big.beta, 0.9 * factor);
  EXPECT_NEAR(big.alpha, 0.2130434782608696, 1e-15);
  EXPECT_NEAR(big.beta, 0.7669565217391304, 1e-15);
  const TsiGarchCoefficients small = tsi_garch_coefficients(0.1, 0.5);
  EXPECT_EQ(small.alpha, 0.1);
  EXPECT_EQ(small.beta, 0.5);
}

TEST(KnotTrend, InterpolatesBetweenTheFirstKnotAtOrAfterTau) {
  const double pos[] = {0.0, 0.25, 0.25, 0.6, 1.0};
  const double val[] = {1.0, 3.0, -5.0, 0.0, 2.0};
  struct Case {
    double tau, expected;
  };
  const Case cases[] = {
      {0.0, 1.0},      // first pair, at its left end
      {0.125, 2.0},    // halfway to the second knot
      {0.25, 3.0},     // j = 1: the first knot at or after tau
      {0.6, 0.0},      // j = 3, at its right end
      {0.8, 1.0},      // halfway along the last pair
      {1.0, 2.0},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(knot_trend(pos, val, 5, c.tau), c.expected) << c.tau;
  // A pair of knots at one position gives the left knot's value, not 0/0.
  const double twin_pos[] = {0.0, 0.0, 1.0};
  const double twin_val[] = {4.0, 8.0, 0.0};
  EXPECT_EQ(knot_trend(twin_pos, twin_val, 3, 0.0), 4.0);
}

struct Fixed {
  double level = 2.0;
  double magnitude = 3.0;
  double growth = 0.5;
  double ratio = 0.25;
  double scale = 1.5;
};

// Every pair fixed; no seasonal components.
std::vector<double> fixed_scalars(const Fixed& f) {
  return {f.magnitude, f.magnitude, f.growth, f.growth, 1, 1, f.level, f.level, 0, 0, 1, 1, 0, 0,
          f.ratio, f.ratio, 0.5, 0.5, 5, 5, 0, f.scale, f.scale};
}

TEST(GenerateTsi, FlatTrendIsLevelPlusScaledGaussianNoise) {
  const Fixed f;
  const std::vector<double> s = fixed_scalars(f);
  const std::vector<double> flat = {0.0}, periods = {12.0}, gaussian = {0.0};
  for (std::size_t n : {1u, 2u, 60u}) {
    std::vector<double> out(n);
    generate_tsi(out.data(), n, s, flat, periods, gaussian, 8);
    // No draw until the noise: s_y = 0, so the irregular scale is the ratio.
    Rng ref(8);
    for (std::size_t t = 0; t < n; ++t) {
      EXPECT_EQ(out[t], (f.level + ref.standard_normal() * f.ratio) * f.scale) << "n=" << n;
    }
  }
}

TEST(GenerateTsi, ZeroGrowthRateFallsBackToWhiteNoise) {
  Fixed f;
  f.growth = 0.0;
  const std::vector<double> s = fixed_scalars(f);
  const std::vector<double> exponential = {2.0}, periods = {12.0}, gaussian = {0.0};
  const std::size_t n = 25;
  std::vector<double> out(n);
  generate_tsi(out.data(), n, s, exponential, periods, gaussian, 21);
  Rng ref(21);
  for (int attempt = 0; attempt < 8; ++attempt) {
    (void)ref.uniform01();  // sign of r
    for (std::size_t t = 0; t < n; ++t) (void)ref.standard_normal();  // irregular at NaN scale
  }
  for (std::size_t t = 0; t < n; ++t) EXPECT_EQ(out[t], ref.standard_normal());
}

TEST(GenerateTsi, LinearTrendWithLaplaceIrregular) {
  const Fixed f;
  const std::vector<double> s = fixed_scalars(f);
  const std::vector<double> linear = {1.0}, periods = {12.0}, laplace = {4.0};
  const std::size_t n = 40;
  std::vector<double> out(n);
  generate_tsi(out.data(), n, s, linear, periods, laplace, 4);

  std::vector<double> y(n);
  double sum = 0.0;
  for (std::size_t t = 0; t < n; ++t) {
    y[t] = f.magnitude * (static_cast<double>(t) / static_cast<double>(n - 1)) + f.level;
    sum += y[t];
  }
  const double mean = sum / n;
  double squares = 0.0;
  for (double v : y) squares += (v - mean) * (v - mean);
  const double noise_scale = std::sqrt(squares / n) * f.ratio;
  Rng ref(4);
  for (std::size_t t = 0; t < n; ++t) {
    const double e1 = ref.standard_exponential();
    const double e2 = ref.standard_exponential();
    const double e = ((e1 - e2) * noise_scale) / std::sqrt(2.0);
    EXPECT_EQ(out[t], (y[t] + 0.0 + e) * f.scale) << t;
  }
}

TEST(GenerateTsi, MultiplicativeHarmonicSeason) {
  // One harmonic component, always multiplied onto a linear trend; with a
  // negative level the trend is first shifted above zero.
  for (double level : {2.0, -2.0}) {
    Fixed f;
    f.level = level;
    f.ratio = 0.1;
    std::vector<double> s = fixed_scalars(f);
    s[8] = s[9] = 1;       // one seasonal component
    s[10] = s[11] = 1.5;   // amplitude
    s[12] = 0.0;           // never modulated
    s[13] = 1.0;           // always harmonic
    s[20] = 1.0;           // always multiplicative
    const std::vector<double> linear = {1.0}, periods = {12.0}, gaussian = {0.0};
    const std::size_t n = 48;
    std::vector<double> out(n);
    generate_tsi(out.data(), n, s, linear, periods, gaussian, 77);

    Rng ref(77);
    const double phase = ref.uniform(0.0, 2 * M_PI);
    (void)ref.uniform01();  // shape draw: harmonic
    (void)ref.uniform01();  // modulation draw: none
    std::vector<double> trend(n), season(n);
    double season_peak = 0.0, trend_peak = 0.0, trend_min = INFINITY;
    for (std::size_t t = 0; t < n; ++t) {
      trend[t] = f.magnitude * (static_cast<double>(t) / static_cast<double>(n - 1)) + level;
      const double theta = (2 * M_PI * static_cast<double>(t)) / 12.0 + phase;
      season[t] = 0.0 + 1.5 * ((std::sin(theta) + 0.4 * std::sin(2.0 * theta)) + 0.2 * std::sin(3.0 * theta));
      season_peak = std::fmax(season_peak, std::fabs(season[t]));
      trend_peak = std::fmax(trend_peak, std::fabs(trend[t]));
      trend_min = std::fmin(trend_min, trend[t]);
    }
    EXPECT_LT(ref.uniform01(), 1.0);  // composition draw
    const double d = std::fmax(1.25 * season_peak, 1.0);
    const double shift = trend_min <= 0.0 ? 0.1 * (trend_peak + 1.0) - trend_min : 0.0;
    EXPECT_EQ(shift != 0.0, level < 0.0);
    std::vector<double> y(n);
    double sum = 0.0;
    for (std::size_t t = 0; t < n; ++t) {
      y[t] = (season[t] / d + 1.0) * (trend[t] + shift);
      sum += y[t];
    }
    const double mean = sum / n;
    double squares = 0.0;
    for (double v : y) squares += (v - mean) * (v - mean);
    const double noise_scale = std::sqrt(squares / n) * f.ratio;
    for (std::size_t t = 0; t < n; ++t) {
      EXPECT_EQ(out[t], (y[t] + ref.standard_normal() * noise_scale) * f.scale) << t;
    }
  }
}

TEST(GenerateTsi, EmptyPoolsAbortInOrder) {
  const std::vector<double> s = fixed_scalars(Fixed{});
  const std::vector<double> one = {0.0}, none;
  std::vector<double> out(3);
  EXPECT_NO_THROW(generate_tsi(out.data(), 0, s, none, none, none, 1));
  struct Case {
    const std::vector<double>* trend;
    const std::vector<double>* periods;
    const std::vector<double>* irregular;
    const char* message;
  };
  const Case cases[] = {{&none, &none, &none, "tsi: trend type pool is empty"},
                        {&one, &none, &none, "tsi: seasonal period pool is empty"},
                        {&one, &one, &none, "tsi: irregular type pool is empty"}};
  for (const Case& c : cases) {
    try {
      generate_tsi(out.data(), 3, s, *c.trend, *c.periods, *c.irregular, 1);
      ADD_FAILURE() << "expected " << c.message;
    } catch (const StatusError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(GenerateTsi, OversizedKnotCountIsBadAlloc) {
  const ScopedMemoryBudget budget(std::size_t{1} << 20);
  std::vector<double> s = fixed_scalars(Fixed{});
  s[4] = s[5] = 2e9;
  const std::vector<double> piecewise = {4.0}, periods = {12.0}, gaussian = {0.0};
  std::vector<double> out(8);
  EXPECT_THROW(generate_tsi(out.data(), out.size(), s, piecewise, periods, gaussian, 1),
               std::bad_alloc);
}

}  // namespace
}  // namespace velmora
