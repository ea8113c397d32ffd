/*
 * Tests the scalar conversions that turn double parameters into ints, flags and sizes, and the
 * generator registry that generate_series dispatches through by integer type code. The conversions
 * truncate toward zero and saturate at the target's limits, with NaN mapped to zero, or to true
 * for flags. The registry tests pin exact error messages and the size arithmetic of generated
 * adapters. They also check that every registered code is unique, named and found again by
 * find_generator_kind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "batch/registry.hpp"
#include "common/numeric.hpp"

namespace velmora {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

TEST(ScalarConversions, IntTruncatesAndSaturates) {
  const struct {
    double in;
    int32_t out;
  } cases[] = {{2.9, 2},        {-2.9, -2},        {kNaN, 0},          {1e12, 2147483647},
               {-1e12, INT32_MIN}, {kInf, INT32_MAX}, {-kInf, INT32_MIN}, {2147483647.9, 2147483647},
               {-0.0, 0}};
  // -1e12 and -kInf both saturate to INT32_MIN, and NaN becomes 0 rather than either limit.
  // 2147483647.9 truncates to INT32_MAX without overflowing.
  for (const auto& c : cases) EXPECT_EQ(scalar_int(c.in), c.out) << c.in;
}

TEST(ScalarConversions, FlagAndSize) {
  // scalar_flag treats every non-zero value as true, NaN included, while -0.0 counts as zero.
  EXPECT_TRUE(scalar_flag(kNaN));
  EXPECT_FALSE(scalar_flag(-0.0));
  EXPECT_TRUE(scalar_flag(1e-300));
  EXPECT_EQ(scalar_size(kNaN), 0u);
  EXPECT_EQ(scalar_size(-5.0), 0u);
  EXPECT_EQ(scalar_size(3.99), 3u);
  // 1.9e19 exceeds 2^64 - 1, about 1.8447e19, so the size saturates instead of wrapping.
  EXPECT_EQ(scalar_size(1.9e19), std::numeric_limits<uint64_t>::max());
}

TEST(SaturatingCast, Uint64Edges) {
  // 18446744073709549568 is 2^64 - 2048, the largest double below 2^64, and converts exactly. 2^64
  // itself is out of range and clamps to the maximum. -9.3e18 lies below the int64 minimum of
  // about -9.22e18.
  EXPECT_EQ(saturating_cast<uint64_t>(18446744073709549568.0), 18446744073709549568ull);
  EXPECT_EQ(saturating_cast<uint64_t>(18446744073709551616.0), std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(saturating_cast<int64_t>(-9.3e18), std::numeric_limits<int64_t>::min());
}

TEST(Registry, MessagesAndDispatch) {
  std::vector<double> out(4);
  const ArrayParams none;
  const std::vector<double> four(4, 0.0);
  // Unknown codes on either side of the table are reported with the code exactly as given.
  EXPECT_EQ(generate_series(17, four, none, 4, 1, out.data()).message(), "unknown generator type: 17");
  EXPECT_EQ(generate_series(-1, four, none, 4, 1, out.data()).message(), "unknown generator type: -1");
  EXPECT_EQ(generate_series(0, four, none, 4, 1, out.data()).message(),
            "random_walk: expected >= 5 scalar params, got 4");
  const std::vector<double> rw{1.0, 0.0, 0.0, 0.0, 0.0};
  // With these five scalars the random walk starts at 1 and climbs by one each step, giving 1 to
  // 4.
  ASSERT_TRUE(generate_series(0, rw, none, 4, 1, out.data()));
  EXPECT_EQ(out, (std::vector<double>{1.0, 2.0, 3.0, 4.0}));
}

// Adapters generated from the declaration keep the batch path's own rules:
// state_space reads its dimensions as sizes (a saturated or NaN dimension
// reaches the size check as read, only obs_dim = 0 is refused by rule), and
// intermittent_demand serves an empty series whatever its pattern.
TEST(Registry, GeneratedAdaptersKeepBatchRules) {
  std::vector<double> out(3);
  // Six arrays of four values each, read as a 2 by 2 matrix. In each case below the fifth array is
  // cut to two values.
  const ArrayParams two_by_two(6, std::vector<double>{0.5, 0.0, 0.0, 0.5});
  const struct {
    double state_dim, obs_dim;
    const char* message;  // "" for success
  } cases[] = {
      {2.0, 0.0, "state_space: obs_dim must be > 0"},
      {kNaN, 2.0, "state_space: f_mat must have state_dim^2 = 0 values, got 4"},
      {3e9, 2.0, "state_space: f_mat must have state_dim^2 = 9000000000000000000 values, got 4"},
      {2.0, 1e30, "state_space: h_mat must have obs_dim * state_dim = 36893488147419103230 values, got 4"},
      {2.0, 2.0, ""},
  };
  for (const auto& c : cases) {
    const std::vector<double> scalars{c.state_dim, c.obs_dim, 0.0, 0.0};
    ArrayParams arrays = two_by_two;
    arrays[4] = {0.0, 0.0};
    // A NaN state_dim reads as size 0, so the required f_mat size is 0. 3e9 squared gives 9e18.
    // obs_dim = 1e30 saturates to 2^64 - 1, and doubling it gives 36893488147419103230, which is
    // above the uint64 maximum, so the product is reported without wrapping.
    EXPECT_EQ(generate_series(19, scalars, arrays, 3, 1, out.data()).message(), c.message) << c.state_dim;
  }
  // Seasonal pattern (2) with period 0: refused for a series, served empty.
  const std::vector<double> demand{0.3, 0.0, 5.0, 1.0, 2.0, 1.0, 0.0, 0.5, 0.0};
  EXPECT_EQ(generate_series(22, demand, {}, 3, 1, out.data()).message(),
            "intermittent_demand: seasonal_period must be non-zero for the seasonal pattern");
  // Length 0 succeeds with the same pattern and period because no value is produced.
  EXPECT_TRUE(generate_series(22, demand, {}, 0, 1, out.data()));
}

TEST(Registry, EveryCodeIsUniqueAndNamed) {
  std::vector<int32_t> seen;
  for (const GeneratorKind& k : generator_kinds()) {
    // Compares each code with every earlier one; the cost is quadratic in the size of the table.
    for (int32_t c : seen) EXPECT_NE(c, k.code);
    seen.push_back(k.code);
    EXPECT_NE(std::string(k.name), "");
    // Address equality: the lookup returns a pointer into the same table that generator_kinds
    // exposes.
    EXPECT_EQ(find_generator_kind(k.code), &k);
  }
  EXPECT_EQ(seen.size(), 29u);  // 27 that velmora._lib serves, 2 package-only
}

}  // namespace
}  // namespace velmora
