/*
 * Checks the lower bounds and the early-stopping DTW run against the banded DTW cost. The envelope
 * is compared with a brute-force window max and min, LB_Kim and LB_Keogh must never exceed the
 * cost of any kernel, and a cut-off run must either match the plain cost bit for bit or stop only
 * when the cost is above its limit. The file also checks the overflow guard on series profiles.
 * Each cost is taken from every kernel in kernels(), and the helpers supply test series and an
 * exact bit comparison.
 */
#include "augmentation/dtw_bounds.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "augmentation/dtw.hpp"
#include "augmentation/neighbors.hpp"

namespace velmora::augmentation {
namespace {

// Used as the limit argument of lb_keogh, which no finite sum can reach.
constexpr double kNever = std::numeric_limits<double>::infinity();

std::vector<detail::DtwKernel> kernels() {
  std::vector<detail::DtwKernel> k = {detail::DtwKernel::Auto, detail::DtwKernel::Scalar,
                                      detail::DtwKernel::Blocked};
  // The AVX2 kernel is listed only when the CPU reports it, and Auto stays in the list next to the
  // explicit kernels.
  if (detail::avx2_available()) k.push_back(detail::DtwKernel::BlockedAvx2);
  return k;
}

// memcmp compares the bit patterns, so 0.0 and -0.0 count as different; this is stricter than ==.
bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

// Random walks, or small integers where bounds and costs tie exactly.
std::vector<double> series(std::mt19937_64& gen, std::size_t n, bool grid) {
  std::normal_distribution<double> step(0.0, 1.0);
  std::uniform_int_distribution<int> small(0, 3);
  std::vector<double> x(n);
  double level = 0.0;
  // In grid mode each value is an independent integer from 0 to 3. Otherwise level adds one
  // standard normal step per element, so the series is a random walk.
  for (double& v : x) v = grid ? small(gen) : (level += step(gen));
  return x;
}

TEST(DtwEnvelope, MatchesWindowMaxAndMin) {
  std::mt19937_64 gen(7);
  for (std::size_t n : {1, 2, 5, 13, 40}) {
    for (uint64_t w : {uint64_t{0}, uint64_t{1}, uint64_t{3}, uint64_t{12}, uint64_t{100},
                       std::numeric_limits<uint64_t>::max()}) {
      // Even lengths get grid values and odd lengths get random walks.
      const std::vector<double> x = series(gen, n, n % 2 == 0);
      std::vector<double> up(n), lo(n);
      dtw_envelope(x, w, up.data(), lo.data());
      for (std::size_t t = 0; t < n; ++t) {
        // The window [t-w, t+w] is clamped to [0, n). Testing w >= n - t avoids computing t + w +
        // 1, which overflows when w is the uint64 maximum. Example: n=5, t=1, w=3 gives s0=0 and
        // s1=5.
        const std::size_t s0 = t > w ? t - w : 0;
        const std::size_t s1 = w >= n - t ? n : t + w + 1;
        ASSERT_EQ(up[t], *std::max_element(x.begin() + s0, x.begin() + s1)) << n << " " << w << " " << t;
        ASSERT_EQ(lo[t], *std::min_element(x.begin() + s0, x.begin() + s1)) << n << " " << w << " " << t;
      }
    }
  }
}

// Every bound stays at or below the cost each kernel returns, bit for bit,
// for equal and unequal lengths, narrow and full bands.
TEST(DtwBounds, NeverExceedTheCost) {
  std::mt19937_64 gen(2024);
  std::uniform_int_distribution<std::size_t> len(1, 40);
  for (int trial = 0; trial < 1500; ++trial) {
    const bool grid = trial % 3 == 0;
    const std::size_t n = len(gen);
    // Even trials use equal lengths, which is the only case where LB_Keogh is computed below.
    const std::size_t m = trial % 2 == 0 ? n : len(gen);
    const std::vector<double> a = series(gen, n, grid), b = series(gen, m, grid);
    // The band fraction cycles through four values, and 1e-9 gives the narrowest band
    // neighbor_band yields.
    const double wf = std::vector<double>{1e-9, 0.1, 0.3, 1.0}[trial % 4];
    const uint64_t w = neighbor_band(n, m, wf);
    const double kim = lb_kim(profile_of(a), profile_of(b), n, m);
    std::vector<double> bounds = {kim};
    // LB_Keogh is taken in both directions: a against b's envelope, and b against a's envelope.
    if (n == m) {
      std::vector<double> ua(n), la(n), ub(n), lb(n);
      dtw_envelope(a, w, ua.data(), la.data());
      dtw_envelope(b, w, ub.data(), lb.data());
      bounds.push_back(lb_keogh(a, ub.data(), lb.data(), kNever, nullptr));
      bounds.push_back(lb_keogh(b, ua.data(), la.data(), kNever, nullptr));
    }
    for (detail::DtwKernel k : kernels()) {
      const double cost = detail::banded_dtw_cost_with(k, a, b, w, nullptr);
      for (double bound : bounds) ASSERT_LE(bound, cost) << n << "x" << m << " trial " << trial;
    }
  }
}

// A cut-off run either completes with the bits of the plain run, or stops
// only when the cost really exceeds the limit; at or above the cost it never
// stops. The tail is LB_Keogh's per-row terms summed from the end.
TEST(DtwCutoff, StopsOnlyAboveTheLimit) {
  std::mt19937_64 gen(99);
  std::uniform_int_distribution<std::size_t> len(1, 70);
  int stopped = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const bool grid = trial % 4 == 0;
    const std::size_t n = len(gen);
    const std::size_t m = trial % 3 == 0 ? len(gen) : n;
    const std::vector<double> a = series(gen, n, grid), b = series(gen, m, grid);
    const uint64_t w = neighbor_band(n, m, trial % 2 == 0 ? 0.1 : 0.5);
    // tail[r] holds the sum of terms r..n-1, and tail[n] stays 0. When the lengths differ, the
    // whole tail stays zero.
    std::vector<double> tail(n + 1, 0.0);
    if (n == m) {
      std::vector<double> ub(n), lb(n), terms(n);
      dtw_envelope(b, w, ub.data(), lb.data());
      lb_keogh(a, ub.data(), lb.data(), kNever, terms.data());
      for (std::size_t r = n; r-- > 0;) tail[r] = tail[r + 1] + terms[r];
    }
    for (detail::DtwKernel k : kernels()) {
      const double cost = detail::banded_dtw_cost_with(k, a, b, w, nullptr);
      // The limit is cost*f. At f=1.0 it equals the cost, so the run must complete.
      for (double f : {0.0, 0.25, 0.5, 0.9, 0.999, 1.0}) {
        // Each limit is tried without a tail and with the tail.
        for (const double* t : {static_cast<const double*>(nullptr), static_cast<const double*>(tail.data())}) {
          const CostCutoff cutoff{cost * f, t};
          const std::optional<double> run = banded_dtw_cost_cutoff(a, b, w, cutoff, k);
          if (run) {
            ASSERT_TRUE(same_bits(*run, cost)) << n << "x" << m;
          } else {
            ASSERT_GT(cost, cutoff.limit) << n << "x" << m << " f " << f;
            ++stopped;
          }
        }
      }
      // The limit is exactly the cost with the tail in use; the run must not stop.
      ASSERT_TRUE(banded_dtw_cost_cutoff(a, b, w, CostCutoff{cost, tail.data()}, k).has_value());
    }
  }
  // stopped counts the runs that stopped, over all kernels, fractions and tail choices.
  EXPECT_GT(stopped, 1000);  // the cut-off really runs
}

TEST(DtwBounds, OverflowGuard) {
  // Each cell of big against neg costs (1e154)^2 = 1e308, so two cells sum to 2e308. That is above
  // the double maximum of about 1.8e308, which is why costs_stay_finite must report false for this
  // pair.
  const SeriesProfile big = profile_of(std::vector<double>{5e153, 5e153});
  const SeriesProfile neg = profile_of(std::vector<double>{-5e153, -5e153});
  const SeriesProfile small = profile_of(std::vector<double>{1.0, -2.0});
  EXPECT_TRUE(costs_stay_finite(small, small, 2, 2));
  EXPECT_FALSE(costs_stay_finite(big, neg, 2, 2));
  EXPECT_TRUE(costs_stay_finite(profile_of(std::vector<double>{1e100}), small, 1, 2));
}

}  // namespace
}  // namespace velmora::augmentation
