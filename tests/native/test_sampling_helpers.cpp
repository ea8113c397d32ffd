// Native tests of the small shared helpers behind the compositional
// generators: running-sum choice, the inclusive integer range and the
// memory budget.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "common/cumulative_pick.hpp"
#include "common/memory_budget.hpp"
#include "rng/int_range_inclusive.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::size_t first_sum_above(const std::vector<double>& w, double u) {
  double sum = 0.0;
  for (std::size_t i = 0; i < w.size(); ++i) {
    sum = i == 0 ? w[0] : sum + w[i];
    if (u < sum) return i;
  }
  return w.size() - 1;
}

TEST(CumulativePick, AgreesWithALinearScanForAnyWeights) {
  Rng rng(5);
  const std::vector<std::vector<double>> lists = {
      {0.3, 0.3},                                  // sums to 0.6: the last index above that
      {1.0},
      {kNaN, 0.5, 0.5},
      std::vector<double>(40, 0.025),              // long: binary search
      {0.2, -0.15, 0.1, kNaN, 0.3, 0.05, -0.2, 0.4, 0.1, 0.1, 0.02, 0.03, 0.04, 0.05,
       0.06, 0.07, 0.08, -0.3, 0.5, 0.01},        // long, not monotone, NaN inside
  };
  for (const std::vector<double>& w : lists) {
    CumulativePick pick;
    pick.assign(w.data(), w.size());
    for (int k = 0; k < 2000; ++k) {
      const double u = k < 4 ? std::vector<double>{0.0, 0.3, 0.6, 0.9999}[k] : rng.uniform01();
      ASSERT_EQ(pick.pick(u), first_sum_above(w, u)) << "size " << w.size() << " u " << u;
    }
  }
}

TEST(IntRangeInclusive, SameDrawsAsIntRangeBelowTheTop) {
  const std::pair<int32_t, int32_t> bounds[] = {{0, 0}, {1, 6}, {-5, 5}, {INT32_MIN, INT32_MAX - 1}};
  for (auto [lo, hi] : bounds) {
    Rng a(17), b(17);
    for (int k = 0; k < 100; ++k) ASSERT_EQ(int_range_inclusive(a, lo, hi), b.int_range(lo, hi + 1));
    EXPECT_EQ(a.next_u64(), b.next_u64());
  }
}

TEST(IntRangeInclusive, UpperBoundAtInt32Max) {
  // The whole int32 span: low plus one 32-bit word.
  Rng a(3), b(3);
  for (int k = 0; k < 50; ++k) {
    EXPECT_EQ(int_range_inclusive(a, INT32_MIN, INT32_MAX),
              static_cast<int32_t>(int64_t{INT32_MIN} + b.next_u32()));
  }
  // A single value, and a range reaching the top.
  Rng c(4);
  EXPECT_EQ(int_range_inclusive(c, INT32_MAX, INT32_MAX), INT32_MAX);
  bool saw_top = false;
  for (int k = 0; k < 200; ++k) {
    const int32_t v = int_range_inclusive(c, INT32_MAX - 1, INT32_MAX);
    ASSERT_GE(v, INT32_MAX - 1);
    saw_top = saw_top || v == INT32_MAX;
  }
  EXPECT_TRUE(saw_top);
}

TEST(MemoryBudget, SaturatingSizesAndRefusals) {
  constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
  EXPECT_EQ(mul_sat(kMax / 2, 3), kMax);
  EXPECT_EQ(mul_sat(0, kMax), 0u);
  EXPECT_EQ(add_sat(kMax, 1), kMax);
  EXPECT_GT(memory_budget_bytes(), std::size_t{1} << 26);
  EXPECT_THROW(require_memory(kMax), std::bad_alloc);
  {
    const ScopedMemoryBudget budget(1000);
    EXPECT_EQ(memory_budget_bytes(), 1000u);
    EXPECT_NO_THROW(require_memory(1000));
    EXPECT_THROW(require_memory(1001), std::bad_alloc);
    std::vector<double> v(100);
    EXPECT_THROW(reserve_within_budget(v, 1), std::bad_alloc);  // old and new block together
  }
  EXPECT_NO_THROW(require_memory(1001));
}

}  // namespace
}  // namespace velmora
