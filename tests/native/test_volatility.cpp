// Draw-order pins of the volatility cores: each case is reproduced from a
// fresh Rng stream, so a skipped, extra or reordered draw fails bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/numeric.hpp"
#include "generators/volatility/regime_switching.hpp"
#include "generators/volatility/stochastic_volatility.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

constexpr uint64_t kSeed = 20240611;

TEST(StochasticVolatility, HestonWithoutVolOfVolUsesEveryOtherNormal) {
  // V stays at theta, so each price step is mu*S*dt plus b*S*sqrt(theta)
  // with b from the first of the two normals drawn per step.
  StochasticVolatilityParams p;
  p.model_type = 0;
  p.initial_price = 100.0;
  p.initial_vol = 0.04;
  p.mean_vol = 0.04;
  p.drift = 0.05;
  p.vol_mean_reversion = 3.0;
  p.vol_of_vol = 0.0;
  p.correlation = -0.7;
  p.dt = 1.0 / 252.0;
  // Each series is generated twice from the same seed, once with output_type 0 for prices and once
  // with 2 for volatility, so both outputs must come from the same draw sequence for the checks
  // below to line up.
  const std::size_t n = 400;
  std::vector<double> prices(n), vols(n);
  p.output_type = 0;
  stochastic_volatility_series(prices, p, kSeed);
  p.output_type = 2;
  stochastic_volatility_series(vols, p, kSeed);

  Rng rng(kSeed);
  const double h = std::sqrt(p.dt);
  double s = p.initial_price;
  ASSERT_EQ(prices[0], s);
  for (std::size_t t = 1; t < n; ++t) {
    const double z1 = rng.standard_normal();
    (void)rng.standard_normal();
    // ASSERT_EQ compares exactly, so the sum keeps this grouping. Regrouping the additions can
    // change the last bit.
    s = (((h * z1) * (s * std::sqrt(0.04))) + ((p.drift * s) * p.dt)) + s;
    ASSERT_EQ(prices[t], s) << "t=" << t;
    // V never leaves 0.04, so the volatility output is sqrt(0.04) = 0.2 at every step.
    ASSERT_EQ(vols[t], std::sqrt(0.04)) << "t=" << t;
  }
}

TEST(StochasticVolatility, SabrStepsUseTheInnovationCode) {
  // Laplace innovations: two draws of the code per step, b from the first.
  StochasticVolatilityParams p;
  p.model_type = 1;
  p.initial_price = 1.0;
  p.initial_vol = 0.09;
  p.vol_of_vol = 0.5;
  p.correlation = 0.3;
  p.beta_param = 0.5;
  p.dt = 0.01;
  const InnovationSpec spec{2, 0.0};
  p.innov = spec;
  std::vector<double> prices(3), vols(3);
  stochastic_volatility_series(prices, p, kSeed);
  p.output_type = 2;
  stochastic_volatility_series(vols, p, kSeed);

  Rng rng(kSeed);
  const double h = std::sqrt(0.01);
  // c = sqrt(1 - 0.09) = sqrt(0.91), about 0.954. It mixes z2 with 0.3 * z1 to give the volatility
  // shock its correlation with the price shock.
  const double c = std::sqrt(1.0 - 0.3 * 0.3);
  double s = 1.0;
  double v = std::sqrt(0.09);
  for (std::size_t t = 1; t < 3; ++t) {
    const double z1 = draw_innovation(rng, 1.0, spec);
    const double z2 = draw_innovation(rng, 1.0, spec);
    const double m = fmax_nan(v, 1e-10);
    // With beta_param 0.5 the price factor is |s|^0.5. At the start s = 1, so f = 1.
    const double f = std::pow(fmax_nan(std::fabs(s), 1e-10), 0.5);
    s = (h * z1) * (f * m) + s;
    // The volatility step reuses z1 and the floored m, and is scaled by vol_of_vol 0.5. It runs
    // after s is updated but does not read s.
    v = ((z2 * c + z1 * 0.3) * h) * (m * 0.5) + v;
    EXPECT_EQ(prices[t], s) << "t=" << t;
    EXPECT_EQ(vols[t], v) << "t=" << t;
  }
}

TEST(RegimeSwitching, SingleRegimeIsAr1WithUniformPerStep) {
  const std::vector<double> mu{2.0}, var{0.25}, phi{0.6}, trans{1.0};
  RegimeSwitchingParams in{1, mu, var, phi, trans, {}, 0};
  const std::size_t n = 300;
  std::vector<double> out(n);
  regime_switching_series(out, in, kSeed);

  Rng rng(kSeed);
  // Here the initial regime is fixed at 0, so the first value takes one normal and no uniform: 2 +
  // 0.5 * z.
  double x = 2.0 + std::sqrt(0.25) * rng.standard_normal();
  ASSERT_EQ(out[0], x);
  for (std::size_t t = 1; t < n; ++t) {
    (void)rng.uniform(0.0, 1.0);
    const double e = rng.standard_normal();
    // AR(1) about the mean. For example, x = 3 gives (3 - 2) * 0.6 + 2 = 2.6 before noise.
    x = (((x - 2.0) * 0.6) + 2.0) + e * std::sqrt(0.25);
    ASSERT_EQ(out[t], x) << "t=" << t;
  }
}

TEST(RegimeSwitching, StartingRegimeDrawPrecedesFirstInnovation) {
  // pi = [0, 1] starts in regime 1 after one uniform01.
  const std::vector<double> mu{-5.0, 5.0}, var{1.0, 1.0}, phi{0.0, 0.0};
  const std::vector<double> trans{1.0, 0.0, 0.0, 1.0}, pi{0.0, 1.0};
  // An initial_regime of -1 makes the series pick its starting regime from pi, which takes one
  // uniform01 before any innovation.
  RegimeSwitchingParams in{2, mu, var, phi, trans, pi, -1};
  std::vector<double> out(1);
  regime_switching_series({out.data(), 1}, in, kSeed);
  Rng rng(kSeed);
  (void)rng.uniform01();
  // Mean 5 with phi 0 and variance 1 shows regime 1 was chosen.
  EXPECT_EQ(out[0], 5.0 + 1.0 * rng.standard_normal());
}

TEST(RegimeSwitching, LayoutErrorsCoverEveryIndexedArray) {
  const std::vector<double> two{0.0, 0.0}, one{0.0}, four{0.5, 0.5, 0.5, 0.5};
  struct Case {
    RegimeSwitchingParams in;
    const char* message;
  };
  // Each case breaks exactly one array length or index, so each message is pinned to the field it
  // names.
  const Case cases[] = {
      {{0, two, two, two, four, {}, 0}, "n_regimes must be > 0"},
      {{2, one, two, two, four, {}, 0}, "regime_means must have n_regimes entries"},
      {{2, two, one, two, four, {}, 0}, "regime_variances must have n_regimes entries"},
      {{2, two, two, one, four, {}, 0}, "regime_ar_coeffs must have n_regimes entries"},
      {{2, two, two, two, two, {}, 0}, "transition_matrix must have n_regimes * n_regimes entries"},
      {{2, two, two, two, four, {}, 2}, "initial_regime must be < n_regimes"},
      {{2, two, two, two, four, {}, -1}, ""},  // short pi is walked only as far as it goes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(regime_switching_check(c.in).message(), c.message) << c.message;
  }
}

}  // namespace
}  // namespace velmora
