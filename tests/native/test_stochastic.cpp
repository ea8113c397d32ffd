// Native tests of the stochastic-process cores: the Lorenz step-count rule
// and the draw orders that the Python suite cannot observe (swapping two
// draws of the same kind keeps every distribution but breaks
// reproducibility). Expected values come from a twin Rng with the same seed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "common/numeric.hpp"
#include "generators/stochastic/bounded_process.hpp"
#include "generators/stochastic/chaotic_system.hpp"
#include "generators/stochastic/cyclic.hpp"
#include "generators/stochastic/hawkes_process.hpp"
#include "generators/stochastic/levy_process.hpp"
#include "generators/stochastic/poisson_process.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

using namespace detail;

// kInf and kNaN feed the step-count table below, where every non-finite dt falls to the
// single-step floor alongside negative dt.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Positive dt gives floor(1 / dt) steps, capped at 100000: 0.3 gives floor(3.33) = 3, 0.7 gives
// floor(1.43) = 1, and 1e-9 and +0.0 hit the cap. Negative dt, NaN and both infinities give 1
// step, and so does -0.0. The table thus tells -0.0 apart from +0.0.
TEST(Lorenz, StepsPerSample) {
  const struct {
    double dt;
    int64_t steps;
  } cases[] = {
      {0.01, 100}, {0.5, 2},  {0.3, 3},  {0.0, 100000}, {1e-9, 100000}, {0.7, 1},
      {1.0, 1},    {-0.2, 1}, {-0.0, 1}, {kNaN, 1},     {kInf, 1},      {-kInf, 1},
      // 1 / dt rounds below the integer here, and the floor keeps it.
      {1e-5, 99999}, {2e-5, 49999},
  };
  for (const auto& c : cases) EXPECT_EQ(lorenz_steps_per_sample(c.dt), c.steps) << c.dt;
}

// The first field selects the system, and the fifth, the step size, is 0.0 here. The state
// therefore never moves, and every sample is the start value plus observation noise.
TEST(Lorenz, ZeroStepLeavesStartAndDrawsOnlyTheStart) {
  std::vector<double> out(3);
  chaotic_system_series(
      out, ChaoticSystemParams{0, 10.0, 28.0, 8.0 / 3.0, 0.0, 3.9, 0.2, 0.1, 10.0, 17, 0.5, 0.25}, 11);
  // The twin draws the x start as 1.0 plus 0.25 times a normal. It then discards the two normals
  // the core consumes before its first sample. The zero-size steps themselves draw nothing.
  Rng twin(11);
  const double x0 = twin.standard_normal() * 0.25 + 1.0;
  twin.standard_normal();
  twin.standard_normal();
  // Exact equality shows that integrating with a zero step leaves x0 bit-for-bit unchanged. Each
  // sample adds a fresh normal scaled by 0.5.
  for (double v : out) EXPECT_EQ(v, (twin.standard_normal() * 0.5 + 0.0) + x0);
}

// The cases cover alpha exactly 2, alpha at 1 and at 1 + 5e-11 (inside the 1e-10 tolerance), and
// alphas on both sides of 1 with betas of both signs.
TEST(StableDraw, DrawOrder) {
  const struct {
    double alpha, beta;
  } cases[] = {{2.0, 0.7}, {1.0, 0.4}, {1.0 + 5e-11, -1.0}, {1.3, -0.6}, {0.6, 0.9}};
  for (const auto& c : cases) {
    Rng rng(99), twin(99);
    for (int i = 0; i < 200; ++i) {
      const double got = stable_draw(rng, c.alpha, c.beta);
      double want;
      if (c.alpha == 2.0) {
        want = twin.standard_normal() * 1.4142135623730951;
      } else {
        // Outside the alpha == 2 branch, each draw takes one uniform angle v and then one standard
        // exponential w. Swapping the two would keep the distribution but change every value.
        const double v = twin.uniform(-1.5707963267948966, 1.5707963267948966);
        const double w = twin.standard_exponential();
        if (std::fabs(c.alpha - 1.0) < 1e-10) {
          const double q = v * c.beta + 1.5707963267948966;
          const double cc = (std::cos(v) * (w * 1.5707963267948966)) / q;
          // cc is floored at 1e-300 before the log, so a zero or negative ratio still yields a
          // finite value.
          want = (std::tan(v) * q - std::log(std::fmax(cc, 1e-300)) * c.beta) *
                 0.6366197723675814;
        } else {
          const double a = (kPi * c.alpha) * 0.5;
          const double b = std::atan(std::tan(a) * c.beta) / c.alpha;
          const double s = std::pow((std::tan(a) * std::tan(a)) * (c.beta * c.beta) + 1.0,
                                    1.0 / (c.alpha + c.alpha));
          const double theta = (b + v) * c.alpha;
          want = ((std::sin(theta) * s) / std::pow(std::cos(v), 1.0 / c.alpha)) *
                 std::pow(std::cos(v - theta) / w, (1.0 - c.alpha) / c.alpha);
        }
      }
      ASSERT_EQ(got, want) << c.alpha << " " << c.beta << " draw " << i;
    }
  }
}

// The twin expects this order: the deterministic trend 1.0 + 0.1 k, then period, amplitude and
// phase for each component in turn, then the phase walk, then the noise.
TEST(Cyclic, CycleParametersThenNoise) {
  const std::size_t n = 64;
  std::vector<double> out(n);
  const InnovationSpec spec{2, 0.0};
  cyclic_series({out.data(), n}, CyclicParams{1.0, 0.1, 9.0, 1.5, 2.0, 0.3, 2, 0.2, spec}, 5);

  Rng twin(5);
  std::vector<double> want(n);
  for (std::size_t k = 0; k < n; ++k) want[k] = static_cast<double>(k) * 0.1 + 1.0;
  double period[2], amplitude[2], phase[2];
  for (int j = 0; j < 2; ++j) {
    // The absolute value keeps a negative period draw from reversing the cycle.
    period[j] = std::fabs(twin.standard_normal() * 1.5 + 9.0);
    amplitude[j] = twin.standard_normal() * 0.3 + 2.0;
    phase[j] = twin.uniform(0.0, kTwoPi);
  }
  for (int j = 0; j < 2; ++j) {
    for (std::size_t k = 0; k < n; ++k) {
      // The instantaneous period wobbles by plus or minus 20 percent (0.2) around period[j], on a
      // sine whose own period is 2 * period[j]. The phase advances by 2 pi / p at each step.
      const double p =
          (std::sin((static_cast<double>(k) * kTwoPi) / (2.0 * period[j])) * 0.2 + 1.0) *
          period[j];
      phase[j] = phase[j] + kTwoPi / p;
      want[k] = std::sin(phase[j]) * amplitude[j] + want[k];
    }
  }
  // The noise draws come only after all six parameter draws, and the phase walk itself draws
  // nothing.
  for (std::size_t k = 0; k < n; ++k) want[k] = draw_innovation(twin, 0.2, spec) + want[k];
  for (std::size_t k = 0; k < n; ++k) ASSERT_EQ(out[k], want[k]) << k;
}

TEST(Bounded, BetaModelDrawsShapeThenComplement) {
  const std::size_t n = 200;
  std::vector<double> out(n);
  // The mean m = 0.7 x + 0.1 is clamped into [1e-6, 0.999999] and the concentration is 6. The
  // gamma of shape 6m is drawn before the one of shape 6(1 - m). x starts at 0.3 and is mapped to
  // 3x - 1.
  bounded_process_series({out.data(), n}, BoundedProcessParams{0, 0.7, 0.1, 6.0, 0.0, 0.3, -1.0, 2.0}, 8);
  Rng twin(8);
  double x = 0.3;
  for (std::size_t i = 0; i < n; ++i) {
    const double m = clamp_keep_nan(x * 0.7 + 0.1, 1e-6, 0.999999);
    const double g1 = twin.gamma(6.0 * m, 1.0);
    const double g2 = twin.gamma((1.0 - m) * 6.0, 1.0);
    x = clamp_keep_nan(g1 / (g2 + g1), 1e-10, 0.9999999999);
    ASSERT_EQ(out[i], 3.0 * x + -1.0) << i;
  }
}

// Without excitation the thinning reduces to: exponential step, horizon
// check, then one uniform per candidate inside the horizon.
TEST(Hawkes, ThinningDrawOrderWithoutExcitation) {
  const std::size_t n = 300;
  const double mu = 1.7;
  // With zero excitation the thinning bound is mu * 1.01 + 1e-10, so about 1 percent of candidates
  // are rejected. A cap of 0 draws nothing and leaves zeros, 25 stops early, and 100000 never
  // binds.
  for (const std::size_t max_events : {std::size_t{0}, std::size_t{25}, std::size_t{100000}}) {
    std::vector<double> out(n);
    hawkes_process_series(
        {out.data(), n},
        HawkesProcessParams{mu, 0.0, 1.0, 0, 1.5, 0, static_cast<int32_t>(max_events)}, 21);
    Rng twin(21);
    std::vector<double> want(n, 0.0);
    const double bound = mu * 1.01 + 1e-10;
    double s = 0.0;
    std::size_t events = 0;
    while (s < static_cast<double>(n) && events < max_events) {
      s = s + twin.standard_exponential() * (1.0 / bound);
      // A candidate past the horizon costs an exponential but no uniform.
      if (s >= static_cast<double>(n)) break;
      if (mu / bound >= twin.uniform(0.0, 1.0)) {
        // An accepted event at time s is counted in bin floor(s).
        want[static_cast<std::size_t>(s)] += 1.0;
        ++events;
      }
    }
    for (std::size_t j = 0; j < n; ++j) ASSERT_EQ(out[j], want[j]) << max_events << " " << j;
  }
}

TEST(Cores, EmptyOutputsAreUntouched) {
  // The batch engine hands zero-length series to the cores.
  const InnovationSpec spec{};
  // Each call gets an empty span and must return without throwing; reaching SUCCEED is the pass.
  cyclic_series({}, CyclicParams{0.0, 0.0, 5.0, 1.0, 1.0, 1.0, 3, 1.0, spec}, 1);
  bounded_process_series({}, BoundedProcessParams{0, 0.5, 0.2, 0.0, 0.1, 0.5, 0.0, 1.0}, 1);
  levy_process_series({}, LevyProcessParams{1.5, 0.0, 1.0, 0.0, true, 0.0}, 1);
  hawkes_process_series({}, HawkesProcessParams{1.0, 0.5, 1.0, 0, 1.5, 1, static_cast<int32_t>(100)}, 1);
  chaotic_system_series({}, ChaoticSystemParams{2, 0, 0, 0, 0.01, 0, 0.2, 0.1, 10.0, 17, 1.0, 0.1}, 1);
  poisson_process_series({}, PoissonProcessParams{3.0, true}, 1);
  SUCCEED();
}

TEST(MackeyGlass, NegativeDelayIsRefusedByTheCore) {
  std::vector<double> out(4);
  // A delay of -1 in the tenth field must make the core throw StatusError with no outer check in
  // front of it.
  const ChaoticSystemParams negative_delay{2, 0, 0, 0, 0.01, 0, 0.2, 0.1, 10.0, -1, 0.0, 0.1};
  EXPECT_THROW(chaotic_system_series(out, negative_delay, 1),
               StatusError);
}

}  // namespace
}  // namespace velmora
