// Native tests of the MAR generator's arithmetic: the Durbin-Levinson
// conversion, the seasonal polynomial product, the sampled configuration's
// draw order, and the simulation against a plain dense reference (which the
// sparse lag runs and the sliding work window must match bit for bit).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "batch/registry.hpp"
#include "common/memory_budget.hpp"
#include "generators/mar/mar.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

using namespace detail;

// Inverse of Durbin-Levinson (step-down): recovers the partial
// autocorrelations; all of them inside (-1, 1) means a stationary AR(p).
std::vector<double> step_down(std::vector<double> phi) {
  const std::size_t p = phi.size();
  std::vector<double> r(p);
  for (std::size_t k = p; k >= 1; --k) {
    const double rk = phi[k - 1];
    r[k - 1] = rk;
    std::vector<double> prev(k - 1);
    for (std::size_t j = 1; j < k; ++j) {
      prev[j - 1] = (phi[j - 1] + rk * phi[k - j - 1]) / (1.0 - rk * rk);
    }
    phi = prev;
  }
  return r;
}

TEST(DurbinLevinson, SmallOrdersInClosedForm) {
  const double r[] = {0.6, -0.3};
  double phi[2];
  double scratch[2];
  durbin_levinson(r, 1, phi, scratch);
  EXPECT_EQ(phi[0], 0.6);
  durbin_levinson(r, 2, phi, scratch);
  EXPECT_EQ(phi[0], 0.6 - (-0.3) * 0.6);
  EXPECT_EQ(phi[1], -0.3);
}

TEST(DurbinLevinson, StepDownRecoversPartialAutocorrelations) {
  Rng rng(7);
  for (std::size_t p : {3u, 8u, 20u}) {
    std::vector<double> r(p);
    for (double& v : r) v = rng.uniform(-0.9, 0.9);
    std::vector<double> phi(p);
    std::vector<double> scratch(p);
    durbin_levinson(r.data(), p, phi.data(), scratch.data());
    const std::vector<double> back = step_down(phi);
    for (std::size_t k = 0; k < p; ++k) EXPECT_NEAR(back[k], r[k], 1e-9) << "p=" << p << " k=" << k;
  }
}

// Dense product of (1 - sum phi_j B^j) and (1 - coef B^d), as AR coefficients.
std::vector<double> dense_product(const std::vector<double>& phi, std::size_t d, double coef) {
  const std::size_t p = phi.size();
  std::vector<double> a(p + 1), b(d + 1, 0.0), c(p + d + 1, 0.0);
  a[0] = 1.0;
  for (std::size_t j = 0; j < p; ++j) a[j + 1] = -phi[j];
  b[0] = 1.0;
  b[d] = -coef;
  for (std::size_t i = 0; i <= p; ++i) {
    for (std::size_t j = 0; j <= d; ++j) c[i + j] += a[i] * b[j];
  }
  std::vector<double> ar(p + d);
  for (std::size_t k = 1; k <= p + d; ++k) ar[k - 1] = -c[k];
  return ar;
}

TEST(SeasonalArProduct, MatchesDenseConvolution) {
  struct Case {
    std::vector<double> phi;
    std::size_t d;
    bool split;  // a gap between the two runs
  };
  const Case cases[] = {
      {{0.5}, 1, false},             // overlapping runs
      {{0.5, -0.2, 0.1}, 2, false},  // d < p
      {{0.5, -0.2, 0.1}, 4, false},  // d = p + 1: runs touch
      {{0.5, -0.2, 0.1}, 5, true},
      {{0.7}, 12, true},
      {{0.3, 0.2}, 1000, true},
  };
  for (const Case& c : cases) {
    MarConfig cfg;
    cfg.coefficients = {9.0};  // runs are appended after existing data
    cfg.components.push_back(append_seasonal_ar(c.phi.data(), c.phi.size(), c.d, -0.45, cfg.coefficients));
    const MarComponent& comp = cfg.components[0];
    EXPECT_EQ(comp.order(), c.phi.size() + c.d);
    EXPECT_EQ(comp.tail_count != 0, c.split) << "d=" << c.d;
    EXPECT_EQ(comp.head_offset, 1u);
    EXPECT_EQ(cfg.dense_coefficients(0), dense_product(c.phi, c.d, -0.45)) << "d=" << c.d;
  }
}

// Random mode with weight concentration 1.5 and intercept scale 0.5.
MarParams random_mode(double max_k, double max_p, double period, double burn_in, double sigma_min,
                      double sigma_max, int innov_dist = 0, double innov_param = 0.0) {
  MarParams p;
  p.max_components = max_k;
  p.max_ar_order = max_p;
  p.seasonal_period = period;
  p.weight_concentration = 1.5;
  p.intercept_std = 0.5;
  p.sigma_min = sigma_min;
  p.sigma_max = sigma_max;
  p.burn_in = burn_in;
  p.innov_dist = innov_dist;
  p.innov_param = innov_param;
  return p;
}

TEST(SampleMarConfig, DrawOrderAndEqualSigmaBoundsConsumeNothing) {
  for (bool equal_bounds : {true, false}) {
    const MarParams s = random_mode(1.0, 1.0, 0.0, 0.0, 0.5, equal_bounds ? 0.5 : 2.0);
    Rng rng(99);
    const MarConfig cfg = sample_mar_config(s, rng);

    Rng ref(99);
    EXPECT_EQ(ref.int_range(1, 2), 1);      // K
    (void)ref.gamma(1.5, 1.0);              // the one weight, normalised to 1
    EXPECT_EQ(ref.int_range(1, 2), 1);      // p_0
    const double r1 = ref.uniform(-0.9, 0.9);
    const double mu = 0.5 * ref.standard_normal();
    const double sigma = equal_bounds ? 0.5 : std::exp(ref.uniform(std::log(0.5), std::log(2.0)));

    ASSERT_EQ(cfg.size(), 1u);
    EXPECT_EQ(cfg.weights[0], 1.0);
    EXPECT_EQ(cfg.dense_coefficients(0), std::vector<double>{r1});
    EXPECT_EQ(cfg.intercepts[0], mu);
    EXPECT_EQ(cfg.sigmas[0], sigma);
    EXPECT_EQ(rng.next_u64(), ref.next_u64()) << "equal_bounds=" << equal_bounds;
  }
}

// The simulation as written: one dense buffer of P + B + length values and
// the full lag sum of every component.
std::vector<double> reference_simulation(std::size_t length, const MarConfig& cfg, std::size_t burn_in,
                                         const InnovationSpec& spec, Rng& rng) {
  const std::size_t k = cfg.size();
  std::vector<std::vector<double>> dense(k);
  std::size_t p = 0;
  for (std::size_t i = 0; i < k; ++i) {
    dense[i] = cfg.dense_coefficients(i);
    p = std::max(p, dense[i].size());
  }
  std::vector<double> x(p + burn_in + length);
  for (std::size_t i = 0; i < p; ++i) x[i] = rng.standard_normal();
  for (std::size_t t = p; t < x.size(); ++t) {
    const double u = rng.uniform01();
    std::size_t chosen = k - 1;
    double cumulative = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
      cumulative = i == 0 ? cfg.weights[0] : cumulative + cfg.weights[i];
      if (u < cumulative) {
        chosen = i;
        break;
      }
    }
    double sum = 0.0;
    for (std::size_t j = 1; j <= dense[chosen].size(); ++j) sum += dense[chosen][j - 1] * x[t - j];
    x[t] = (sum + cfg.intercepts[chosen]) + draw_innovation(rng, cfg.sigmas[chosen], spec);
  }
  return std::vector<double>(x.end() - static_cast<std::ptrdiff_t>(length), x.end());
}

struct SimulationCase {
  double max_k, max_p, period;
  std::size_t burn_in, length;
  int innov_dist;
  double innov_param;
};

class MarSimulation : public ::testing::TestWithParam<SimulationCase> {};

TEST_P(MarSimulation, MatchesDenseReferenceBitForBit) {
  const SimulationCase& c = GetParam();
  const MarParams s = random_mode(c.max_k, c.max_p, c.period, 0.0, 0.3, 1.5, c.innov_dist,
                                  c.innov_param);
  const InnovationSpec spec{c.innov_dist, c.innov_param};
  bool saw_gap = false;
  for (uint64_t seed = 1; seed <= 4; ++seed) {
    Rng config_rng(seed);
    const MarConfig cfg = sample_mar_config(s, config_rng);
    for (const MarComponent& comp : cfg.components) saw_gap = saw_gap || comp.tail_count != 0;

    Rng a(seed * 1000);
    Rng b(seed * 1000);
    MarWorkspace ws;
    std::vector<double> got(c.length);
    EXPECT_TRUE(simulate_mar(got.data(), c.length, cfg, c.burn_in, spec, a, ws));
    const std::vector<double> want = reference_simulation(c.length, cfg, c.burn_in, spec, b);
    ASSERT_EQ(got, want) << "seed " << seed;
    EXPECT_EQ(a.next_u64(), b.next_u64());
  }
  if (c.period > c.max_p + 1) {
    EXPECT_TRUE(saw_gap) << "no seasonal component drawn; pick other seeds";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Configurations, MarSimulation,
    ::testing::Values(SimulationCase{3, 3, 12, 50, 200, 0, 0.0},      // gapped seasonal lags
                      SimulationCase{2, 4, 2, 10, 100, 1, 5.0},       // overlapping, Student's t
                      SimulationCase{4, 2, 0, 100, 100, 4, 1.5},      // no seasonality, skew-normal
                      SimulationCase{20, 2, 7, 20, 300, 2, 0.0},      // many components (binary search)
                      SimulationCase{2, 3, 9, 150000, 500, 0, 0.0},   // burn-in slides the window
                      SimulationCase{1, 2, 0, 70000, 70000, 3, 0.0}));  // output longer than a window

TEST(SimulateMar, NonFiniteValuesAreReported) {
  MarConfig cfg;
  cfg.weights = {1.0};
  cfg.intercepts = {0.0};
  cfg.sigmas = {1.0};
  cfg.coefficients = {1e300};
  cfg.components.push_back(MarComponent{0, 1, 0, 0, 0});
  Rng rng(3);
  MarWorkspace ws;
  std::vector<double> out(10);
  EXPECT_FALSE(simulate_mar(out.data(), out.size(), cfg, 5, InnovationSpec{}, rng, ws));
}

TEST(MarSeries, OversizedWorkBufferIsAnError) {
  // A seasonal lag of 1e9 needs an 8 GB work buffer; with a small budget the
  // first attempt that draws the seasonal factor must fail cleanly.
  const ScopedMemoryBudget budget(std::size_t{1} << 24);
  std::vector<double> out(16);
  const Status st = mar_series(out, random_mode(1.0, 1.0, 1e9, 0.0, 1.0, 1.0), 5);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.kind(), Status::Kind::memory);
  EXPECT_EQ(st.message(), "not enough memory for the requested seasonal period, burn-in or AR orders");
  // The batch kind names itself in front of the core's message and keeps its kind.
  const std::vector<double> flat{1.0, 1.0, 1e9, 1.5, 0.5, 1.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const Status batch = generate_series(30, flat, {}, 16, 5, out.data());
  ASSERT_FALSE(batch);
  EXPECT_EQ(batch.kind(), Status::Kind::memory);
  EXPECT_EQ(batch.message(),
            "mar: not enough memory for the requested seasonal period, burn-in or AR orders");
}

TEST(MarSeries, LongBurnInFitsInASmallBudget) {
  // The work window does not grow with the burn-in.
  const ScopedMemoryBudget budget(std::size_t{1} << 22);
  std::vector<double> out(64);
  EXPECT_TRUE(mar_series(out, random_mode(2.0, 3.0, 0.0, 2e5, 0.5, 1.0), 11));
}

}  // namespace
}  // namespace velmora
