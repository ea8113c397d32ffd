/*
 * Checks several generator helpers in isolation: expansion of a postfix kernel composition into
 * product terms, the cosine weights of the periodic kernel, the two-step circulant embedding draw,
 * the civil-date helpers, and the registry flag that admits generator kind 32.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "batch/registry.hpp"
#include "generators/kernels/kernel_composition.hpp"
#include "generators/multivariate/spectral.hpp"
#include "generators/structural/structural.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

using detail::KernelTerm;

TEST(KernelComposition, ProductsExpandOverSums) {
  // (linear + constant) * periodic -> linear*periodic + constant*periodic
  std::vector<KernelTerm> terms;
  // The codes are in postfix order: 0, 4, add, 2, multiply. Each KernelTerm counts how often each
  // base code appears, by index. For example, 0*2 sets positions 0 and 2.
  ASSERT_TRUE(detail::expand_composition(std::vector<int32_t>{0, 4, kCompositionOpAdd, 2, kCompositionOpMultiply}, terms));
  ASSERT_EQ(terms.size(), 2u);
  EXPECT_EQ(terms[0], (KernelTerm{1, 0, 1, 0, 0, 0}));
  EXPECT_EQ(terms[1], (KernelTerm{0, 0, 1, 0, 1, 0}));
  // An operator with too few operands, two operands with no operator, and an empty list are all
  // rejected.
  EXPECT_FALSE(detail::expand_composition(std::vector<int32_t>{1, kCompositionOpMultiply}, terms));
  EXPECT_FALSE(detail::expand_composition(std::vector<int32_t>{1, 2}, terms));
  EXPECT_FALSE(detail::expand_composition(std::vector<int32_t>{}, terms));
}

TEST(KernelComposition, PeriodicWeightsRebuildTheKernel) {
  for (double l : {0.05, 0.3, 1.0, 5.0}) {
    const std::vector<double> w = detail::periodic_weights(l);
    const double p = 7.3;
    for (double r : {0.0, 1.0, 2.5, 6.0}) {
      double sum = 0.0;
      // The weighted cosine sum must rebuild exp(-2 sin^2(pi r/p) / l^2) at every lag r and every
      // length scale l.
      for (std::size_t k = 0; k < w.size(); ++k) sum += w[k] * std::cos(2.0 * kPi * static_cast<double>(k) * r / p);
      const double a = std::sin(kPi * r / p) / l;
      EXPECT_NEAR(sum, std::exp(-2.0 * a * a), 1e-12) << l << " " << r;
    }
  }
}

TEST(Circulant, TheTwoStepsDrawTheSameBitsAsTheWhole) {
  const std::size_t n = 100;
  // m = circulant_size(100) = 256, so gamma holds 129 values.
  const std::size_t m = detail::circulant_size(n);
  std::vector<double> gamma(m / 2 + 1);
  for (std::size_t r = 0; r < gamma.size(); ++r) gamma[r] = std::exp(-0.5 * (r / 6.0) * (r / 6.0));
  std::vector<double> a(n), b(n);
  // Both generators use the same seed, so equal outputs show the split path draws in the same
  // order as the whole.
  Rng r1(42), r2(42);
  detail::circulant_embedding_sample(a.data(), n, gamma, r1);
  detail::circulant_draw(b.data(), n, detail::circulant_eigenvalues(gamma, m), r2);
  EXPECT_EQ(a, b);
}

TEST(Structural, CalendarHelpers) {
  EXPECT_EQ(detail::days_from_civil(1970, 1, 1), 0);
  // 2000-03-01 is 11017 days after 1970-01-01.
  EXPECT_EQ(detail::days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(detail::weekday_of(detail::days_from_civil(2024, 1, 1)), 0);  // a Monday
  EXPECT_EQ(detail::weekday_of(detail::days_from_civil(1969, 12, 31)), 2);  // a Wednesday
}

TEST(Registry, PackageOnlyKindsNeedTheirFlag) {
  std::vector<double> out(4);
  std::vector<double> s{3, 1, 1, 10, 1, 12, 1, 1, 10, 1, 1, 1, 1};
  const ArrayParams arrays{{1.0}};
  // Without the trailing flag, kind 32 is reported as unknown. Passing true as the last argument
  // accepts it.
  EXPECT_EQ(generate_series(32, s, arrays, 4, 1, out.data()).message(), "unknown generator type: 32");
  EXPECT_TRUE(generate_series(32, s, arrays, 4, 1, out.data(), true));
}

}  // namespace
}  // namespace velmora
