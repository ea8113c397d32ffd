/*
 * Checks that block_bootstrap replays a fresh Rng on the same seed and keeps trend and seasonal
 * fixed while rebuilding the residual from overlapping blocks. It also checks the size-check
 * messages. The expected residual stream is n/b + 2 block starts drawn in order, concatenated,
 * then read from one offset drawn after every start.
 */
#include "augmentation/bootstrap.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "augmentation/decompose.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

TEST(BlockBootstrap, DrawsBlockStartsThenOneOffset) {
  std::vector<double> x(37);
  for (std::size_t k = 0; k < x.size(); ++k) x[k] = std::sin(0.9 * double(k)) + 0.05 * double(k);
  Decomposition d;
  ASSERT_TRUE(classical_decomposition(x, 5, d).is_ok());
  const std::size_t n = x.size();
  for (std::size_t b : {2, 5, 36, 37}) {
    for (uint64_t seed : {0ull, 42ull, 18446744073709551615ull}) {
      Rng rng(seed);
      std::vector<double> buffer;
      // n/b + 2 blocks always cover offset + n. For n = 37 and b = 5 that is 9 blocks (45 values),
      // and the largest offset 4 reads up to index 40.
      for (std::size_t k = 0; k < n / b + 2; ++k) {
        // Starts lie in [0, n - b], so start + b never passes n. With b = 37 the range is [0, 1)
        // and every start is 0.
        const auto start = std::size_t(rng.int_range(0, int32_t(n - b + 1)));
        buffer.insert(buffer.end(), d.residual.begin() + long(start), d.residual.begin() + long(start + b));
      }
      const auto offset = std::size_t(rng.int_range(0, int32_t(b)));
      std::vector<double> got(n);
      block_bootstrap(d, b, seed, got.data());
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(got[k], d.trend[k] + d.seasonal[k] + buffer[offset + k]) << b << " " << seed << " " << k;
      }
    }
  }
}

TEST(BlockBootstrap, SizeChecks) {
  struct Case {
    std::size_t n;
    uint64_t block;
    const char* message;
  };
  // An empty message means the size is accepted. Block sizes 0 and 1, and any block longer than
  // the series, are refused.
  const Case cases[] = {
      {10, 1, "block_size must be in [2, len(values)]"},
      {10, 11, "block_size must be in [2, len(values)]"},
      {10, 0, "block_size must be in [2, len(values)]"},
      {10, 2, ""},
      {10, 10, ""},
      {kMaxBootstrapLength, kMaxBootstrapLength, ""},
      {kMaxBootstrapLength + 1, 2,
       "values must contain at most 2147483647 observations for the block bootstrap"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(check_block_bootstrap(c.n, c.block).message(), c.message) << c.n << " " << c.block;
  }
}

}  // namespace
}  // namespace velmora
