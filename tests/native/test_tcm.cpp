// Native tests of the TCM generator: the companion-matrix radius estimate,
// the linear coefficient tensor, the AR(1) fallback, and the whole draw
// sequence for a one-node, one-lag model replayed by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "batch/registry.hpp"
#include "common/memory_budget.hpp"
#include "common/numeric.hpp"
#include "generators/tcm/tcm.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

using namespace detail;

// The flat layout through the registry, whose generated adapter reads the
// slots into the core's params struct.
void generate_tcm(double* out, std::size_t n, const std::vector<double>& s,
                  const std::vector<double>& a0, const std::vector<double>& a1, uint64_t seed) {
  // Registry id 29 is TCM. The scalar slots come from s, and the two array slots are the edge kind
  // pool and the noise type pool. Aborts arrive as a thrown StatusError, which the pool tests
  // catch.
  const Status st = generate_series(29, s, {a0, a1}, static_cast<int32_t>(n), seed, out);
  EXPECT_TRUE(st) << st.message();
}

// A holds L matrices of n by n, flattened, and expected is the largest eigenvalue modulus of their
// companion matrix.
struct RadiusCase {
  std::vector<double> A;
  std::size_t n, L;
  double expected;
};

TEST(SpectralRadiusEstimate, KnownCompanionMatrices) {
  // Larger root of z^2 - 0.5 z - 0.3, (0.5 + sqrt(1.45)) / 2, about 0.852.
  const double ar2_root = (0.5 + std::sqrt(0.25 + 4 * 0.3)) / 2;  // z^2 - 0.5 z - 0.3
  const RadiusCase cases[] = {
      {{0.5}, 1, 1, 0.5},
      {{-2.0}, 1, 1, 2.0},
      {{0.5, 0.3}, 1, 2, ar2_root},
      {{0.9, 0.0, 0.0, 0.3}, 2, 1, 0.9},
      {{0.0, 0.8, 0.0, 0.0}, 2, 1, 0.0},  // nilpotent: the iterate vanishes
      {{0.0, 0.0, 0.0, 0.0}, 1, 4, 0.0},
  };
  for (const RadiusCase& c : cases) {
    EXPECT_NEAR(spectral_radius_estimate(c.A.data(), c.n, c.L), c.expected, 1e-9)
        << "n=" << c.n << " L=" << c.L;
  }
}

TEST(LinearCoefficientTensor, SumsOnlyLinearSaturatingAndRectifiedEdges) {
  TcmModel m;
  m.n = 2;
  m.L = 2;
  auto edge = [](int32_t source, int32_t lag, double weight, int32_t kind) {
    return TcmEdge{weight, 1.0, 0.0, source, lag, 0, 1, kind};
  };
  // Target 0 gets edges of every kind; target 1 one linear edge.
  m.edges = {edge(0, 1, 0.5, 0), edge(1, 1, 0.25, 1), edge(1, 2, -0.75, 2), edge(0, 2, 9.0, 3),
             edge(1, 2, 9.0, 4), edge(0, 2, 9.0, 7), edge(0, 2, 2.0, 0)};
  // edge_begin is an offset list: target 0 owns edges 0 to 5 and target 1 owns edge 6, whose
  // kind-0 weight 2.0 lands at lag 2, target 1, source 0.
  m.edge_begin = {0, 6, 7};
  const std::vector<double> a = linear_coefficient_tensor(m);
  // A[l][target][source]
  const std::vector<double> expected = {0.5, 0.25, 0.0, 0.0,   // lag 1
                                        0.0, -0.75, 2.0, 0.0};  // lag 2
  // The three weight-9 edges of kinds 3, 4 and 7 contribute nothing, so the tensor keeps only
  // kinds 0, 1 and 2.
  EXPECT_EQ(a, expected);
}

TEST(TcmFallback, Ar1WithBurnIn) {
  for (std::size_t length : {1u, 2u, 7u}) {
    // burn_in = min(length, 200). For length 7 the reference draws 1 start, 6 burn-in and 7 output
    // normals, 14 in all.
    const std::size_t burn_in = std::min<std::size_t>(length, 200);
    Rng rng(42);
    std::vector<double> out(length);
    tcm_ar1_fallback(out.data(), length, burn_in, rng);
    Rng ref(42);
    double y = ref.standard_normal();
    if (length > 1) {
      for (std::size_t k = 1; k < burn_in; ++k) y = ref.standard_normal() + 0.7 * y;
    }
    for (std::size_t k = 0; k < length; ++k) {
      y = 0.7 * y + ref.standard_normal();
      EXPECT_EQ(out[k], y) << "length " << length << " k " << k;
    }
  }
}

// One node, one lag, every bound pair fixed, one edge kind and noise code 0.
struct SmallModel {
  double saturation;
  double magnitude;
  double sigma;
  double radius_scale;
  double modulation_prob;
  double kind;
};

// The layout is: node and lag bounds of 1, a fixed 0.5 pair, the magnitude pair, radius scale,
// saturation, the sigma pair and the modulation probability.
std::vector<double> small_scalars(const SmallModel& m) {
  return {1, 1, 1, 1, 0.5, 0.5, m.magnitude, m.magnitude, m.radius_scale, m.saturation,
          m.sigma, m.sigma, m.modulation_prob};
}

// Replays every draw of generate_tcm for SmallModel.
std::vector<double> replay(const SmallModel& m, std::size_t length, uint64_t seed) {
  Rng r(seed);
  const std::size_t burn_in = std::min<std::size_t>(length, 200);
  // T = 1 + burn_in + length: x[0] is pure noise, then come the burn-in steps, then the kept
  // values. Length 300 gives T = 501.
  const std::size_t T = 1 + burn_in + length;
  std::vector<double> out(length);
  // The model is redrawn up to six times from the same stream. After six rejections the AR(1)
  // fallback continues on that stream.
  for (int attempt = 0; attempt < 6; ++attempt) {
    const double beta = r.uniform(0.4, 1.0);
    (void)r.standard_exponential();  // the single pool entry's probability
    (void)r.uniform01();             // kind pick
    const bool negative = r.uniform01() < 0.5;
    // With exponent 0 the power is 1, so w is plus or minus magnitude. The discarded draws around
    // it must still be taken to keep the stream aligned.
    double w = powi(beta, 0) * (negative ? -m.magnitude : m.magnitude);
    (void)r.uniform(-std::log(2.0), std::log(4.0));
    (void)r.standard_normal();
    (void)r.int_range(0, 1);
    (void)r.int_range(1, 2);
    const bool linear = m.kind == 0.0;
    if (linear) w = 1.0;
    (void)r.uniform(3.0, 10.0);
    const bool modulated = r.uniform01() < m.modulation_prob;
    const double period = r.uniform(50.0, 500.0);
    const double amplitude = r.uniform(0.3, 1.0);
    const double phase = r.uniform(0.0, kTwoPi);
    // Either branch takes two draws: a uniform01 picks the near-one range [0.95, 1) with
    // probability 0.22, otherwise [0.1, 0.6). The result is then scaled by radius_scale.
    double tau = r.uniform01() < 0.22 ? r.uniform(0.95, 1.0) : r.uniform(0.1, 0.6);
    tau = tau * m.radius_scale;
    // A linear edge has w = 1, so rho = 1. When rho exceeds tau, w shrinks to tau. Otherwise w
    // grows by at most a factor of 4 and is pulled back to tau if the new radius reaches
    // radius_scale.
    if (linear) {
      double a = w;
      const double rho = spectral_radius_estimate(&a, 1, 1);
      if (rho > tau) {
        w = w * powi(tau / rho, 1);
      } else if (rho > 1e-9) {
        w = w * std::fmin(tau / rho, 4.0);
        a = w;
        const double rho2 = spectral_radius_estimate(&a, 1, 1);
        if (rho2 >= m.radius_scale) w = w * powi(tau / rho2, 1);
      }
    }
    std::vector<double> noise(T);
    // All T noise values are drawn before the recursion, so the draw count per attempt does not
    // depend on the edge kind.
    for (std::size_t j = 0; j < T; ++j) {
      noise[j] = 0.0 + m.sigma * r.standard_normal();
      if (modulated) {
        noise[j] = noise[j] * std::exp(amplitude * std::sin((kTwoPi * static_cast<double>(j)) / period + phase));
      }
    }
    std::vector<double> x(T);
    x[0] = noise[0];
    for (std::size_t t = 1; t < T; ++t) {
      double v = noise[t];
      if (linear) v += w * x[t - 1];
      // A saturation of 0 turns v / 0 into an infinity, giving 0, or into NaN when v is 0; either
      // way the series is rejected.
      x[t] = m.saturation * std::tanh(v / m.saturation);
    }
    bool ok = true;
    double sum = 0.0;
    for (std::size_t k = 0; k < length; ++k) {
      out[k] = x[1 + burn_in + k];
      // An attempt is accepted only when every value is finite with magnitude below 1e8 and the
      // population standard deviation exceeds 1e-8. A single value always has deviation 0, so
      // length 1 always falls back.
      ok = ok && std::isfinite(out[k]) && std::fabs(out[k]) < 1e8;
      sum += out[k];
    }
    if (ok) {
      const double mean = sum / static_cast<double>(length);
      double squares = 0.0;
      for (double v : out) squares += (v - mean) * (v - mean);
      if (std::sqrt(squares / static_cast<double>(length)) > 1e-8) return out;
    }
  }
  tcm_ar1_fallback(out.data(), length, burn_in, r);
  return out;
}

struct ReplayCase {
  SmallModel model;
  std::size_t length;
};

class TcmReplay : public ::testing::TestWithParam<ReplayCase> {};

// Each case runs with seeds 1, 2 and 3. The kind pool is the single entry c.model.kind and the
// noise pool is {0}.
TEST_P(TcmReplay, MatchesHandReplayedDraws) {
  const ReplayCase& c = GetParam();
  const std::vector<double> s = small_scalars(c.model);
  const std::vector<double> kinds = {c.model.kind};
  const std::vector<double> noise_types = {0.0};
  for (uint64_t seed : {1u, 2u, 3u}) {
    std::vector<double> out(c.length);
    generate_tcm(out.data(), c.length, s, kinds, noise_types, seed);
    EXPECT_EQ(out, replay(c.model, c.length, seed)) << "seed " << seed;
  }
}

// Kind 7 is outside 0 to 2, and modulation probability 1.0 modulates every attempt. Radius scale
// 0.5 lowers tau below 1.
INSTANTIATE_TEST_SUITE_P(
    Models, TcmReplay,
    ::testing::Values(
        // Edges of an unknown kind have no effect: the output is S*tanh(noise/S).
        ReplayCase{{2.0, 0.8, 1.0, 1.0, 0.0, 7.0}, 300},
        ReplayCase{{2.0, 0.8, 1.0, 1.0, 1.0, 7.0}, 50},  // modulated noise
        // The lag-1 self edge is linear with weight 1 before rescaling.
        ReplayCase{{3.0, 0.8, 1.0, 1.0, 0.0, 0.0}, 120},
        ReplayCase{{3.0, 0.8, 1.0, 0.5, 0.0, 0.0}, 120},
        ReplayCase{{3.0, 0.8, 1.0, 1.0, 0.0, 0.0}, 1},  // one value never passes: fallback
        // Saturation 0 squashes everything to 0 (or NaN): fallback.
        ReplayCase{{0.0, 0.8, 1.0, 1.0, 0.0, 0.0}, 40}));

TEST(GenerateTcm, EmptyPoolsAbortOnlyWithOutput) {
  const std::vector<double> s = small_scalars({2.0, 0.8, 1.0, 1.0, 0.0, 0.0});
  const std::vector<double> one = {0.0};
  const std::vector<double> none;
  std::vector<double> out(4);
  // With zero length the empty pools are never read. With output, the kind pool is checked before
  // the noise pool, so supplying one kind reaches the second message.
  EXPECT_NO_THROW(generate_tcm(out.data(), 0, s, none, none, 1));
  try {
    generate_tcm(out.data(), 4, s, none, none, 1);
    FAIL() << "expected an abort";
  } catch (const StatusError& e) {
    EXPECT_STREQ(e.what(), "tcm: edge kind pool is empty");
  }
  try {
    generate_tcm(out.data(), 4, s, one, none, 1);
    FAIL() << "expected an abort";
  } catch (const StatusError& e) {
    EXPECT_STREQ(e.what(), "tcm: noise type pool is empty");
  }
}

TEST(GenerateTcm, OversizedModelIsBadAlloc) {
  // Under a 1 MiB budget the lag-sized buffer cannot be allocated, and generate_tcm lets
  // std::bad_alloc through instead of a StatusError.
  const ScopedMemoryBudget budget(std::size_t{1} << 20);
  std::vector<double> s = small_scalars({2.0, 0.8, 1.0, 1.0, 0.0, 0.0});
  s[2] = s[3] = 1e6;  // lag 1e6: a 16 MB value buffer
  const std::vector<double> pool = {0.0};
  std::vector<double> out(8);
  EXPECT_THROW(generate_tcm(out.data(), out.size(), s, pool, pool, 1), std::bad_alloc);
}

}  // namespace
}  // namespace velmora
