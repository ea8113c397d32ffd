#include "augmentation/dtw.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace velmora::augmentation {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// Full-matrix recurrence written the plain way: D outside the band is +inf.
struct Reference {
  double cost;
  std::vector<uint8_t> codes;  // n x width, 255 outside the band
};

Reference full_matrix(const std::vector<double>& a, const std::vector<double>& b, uint64_t w) {
  const std::size_t n = a.size(), m = b.size();
  const uint64_t width = step_code_width(m, w);
  std::vector<std::vector<double>> D(n + 1, std::vector<double>(m + 1, kInf));
  D[0][0] = 0.0;
  Reference ref{0.0, std::vector<uint8_t>(n * width, kStepUnset)};
  for (std::size_t i = 1; i <= n; ++i) {
    const uint64_t js = i > w ? i - w : 1;
    for (std::size_t j = 1; j <= m; ++j) {
      if ((i > j ? i - j : j - i) > w) continue;
      const double d = D[i - 1][j - 1], v = D[i - 1][j], h = D[i][j - 1];
      double best = d;
      uint8_t code = 0;
      if (d > v) best = v, code = 1;
      if (best > h) best = h, code = 2;
      D[i][j] = (a[i - 1] - b[j - 1]) * (a[i - 1] - b[j - 1]) + best;
      ref.codes[(i - 1) * width + (j - js)] = code;
    }
  }
  ref.cost = D[n][m];
  return ref;
}

bool same_bits(double x, double y) { return std::memcmp(&x, &y, sizeof x) == 0; }

std::vector<detail::DtwKernel> kernels() {
  std::vector<detail::DtwKernel> k = {detail::DtwKernel::Auto, detail::DtwKernel::Scalar,
                                      detail::DtwKernel::Blocked};
  if (detail::avx2_available()) k.push_back(detail::DtwKernel::BlockedAvx2);
  return k;
}

// Every kernel must reproduce the plain recurrence bit for bit, including the
// step codes, over shapes that hit block remainders, clamped windows and
// narrow or widened bands. Small integer values make ties common.
TEST(DtwKernels, MatchFullMatrixOnCostAndStepCodes) {
  std::mt19937_64 gen(12345);
  const std::size_t lengths[] = {1, 2, 3, 11, 12, 13, 24, 25, 40, 61, 97};
  int cases = 0;
  for (std::size_t n : lengths) {
    for (std::size_t m : lengths) {
      for (int data_kind = 0; data_kind < 2; ++data_kind) {
        std::vector<double> a(n), b(m);
        std::uniform_real_distribution<double> real(-3.0, 3.0);
        std::uniform_int_distribution<int> small(0, 2);
        for (double& x : a) x = data_kind == 0 ? real(gen) : small(gen);
        for (double& x : b) x = data_kind == 0 ? real(gen) : small(gen);
        for (std::optional<uint64_t> band :
             {std::optional<uint64_t>{}, std::optional<uint64_t>{0}, std::optional<uint64_t>{1},
              std::optional<uint64_t>{5}, std::optional<uint64_t>{13}, std::optional<uint64_t>{30}}) {
          const uint64_t w = effective_band(n, m, band);
          const Reference ref = full_matrix(a, b, w);
          ASSERT_TRUE(std::isfinite(ref.cost));
          for (detail::DtwKernel k : kernels()) {
            std::vector<uint8_t> codes(n * step_code_width(m, w), kStepUnset);
            const double with_codes = detail::banded_dtw_cost_with(k, a, b, w, codes.data());
            const double plain = detail::banded_dtw_cost_with(k, a, b, w, nullptr);
            ASSERT_TRUE(same_bits(with_codes, ref.cost)) << n << "x" << m << " w " << w;
            ASSERT_TRUE(same_bits(plain, ref.cost)) << n << "x" << m << " w " << w;
            ASSERT_EQ(codes, ref.codes) << n << "x" << m << " w " << w << " kernel " << int(k);
            ++cases;
          }
        }
      }
    }
  }
  EXPECT_GT(cases, 1000);
}

// Long rows: the blocked kernel buffers step codes in chunks of steps, so
// rows longer than a chunk and bands of every width must come out the same.
TEST(DtwKernels, LongRowsMatchFullMatrix) {
  std::mt19937_64 gen(777);
  std::uniform_int_distribution<int> small(0, 3);
  for (std::size_t n : {130, 277}) {
    for (std::size_t m : {129, 300}) {
      std::vector<double> a(n), b(m);
      for (double& x : a) x = small(gen);
      for (double& x : b) x = small(gen);
      for (std::optional<uint64_t> band : {std::optional<uint64_t>{}, std::optional<uint64_t>{12},
                                           std::optional<uint64_t>{70}, std::optional<uint64_t>{140}}) {
        const uint64_t w = effective_band(n, m, band);
        const Reference ref = full_matrix(a, b, w);
        for (detail::DtwKernel k : kernels()) {
          std::vector<uint8_t> codes(n * step_code_width(m, w), kStepUnset);
          ASSERT_TRUE(same_bits(detail::banded_dtw_cost_with(k, a, b, w, codes.data()), ref.cost));
          ASSERT_EQ(codes, ref.codes) << n << "x" << m << " w " << w << " kernel " << int(k);
        }
      }
    }
  }
}

// Overflowing cells propagate +inf through every kernel instead of NaN.
TEST(DtwKernels, OverflowGivesInfinityEverywhere) {
  std::vector<double> a(30, 1e200), b(30, -1e200);
  for (detail::DtwKernel k : kernels()) {
    EXPECT_EQ(detail::banded_dtw_cost_with(k, a, b, 30, nullptr), kInf);
  }
}

TEST(DtwAlignment, PathFollowsBandAndTieOrder) {
  // Identical series: the diagonal wins every tie.
  std::vector<double> x = {1.0, 2.0, 2.0, 1.0, 0.0, 0.0, 1.0};
  DtwAlignment al;
  ASSERT_TRUE(compute_dtw_alignment(x, x, std::nullopt, al));
  EXPECT_EQ(al.distance, 0.0);
  ASSERT_EQ(al.path.size(), x.size());
  for (uint64_t k = 0; k < x.size(); ++k) EXPECT_EQ(al.path[k], (PathPair{k, k}));

  // A constant row against a column: vertical then horizontal moves.
  std::vector<double> one = {5.0};
  ASSERT_TRUE(compute_dtw_alignment(x, one, std::nullopt, al));
  ASSERT_EQ(al.path.size(), x.size());
  for (uint64_t k = 0; k < x.size(); ++k) EXPECT_EQ(al.path[k], (PathPair{k, 0}));
}

TEST(DtwAlignment, StepCodeLimitIsCheckedBeforeAllocating) {
  // 8193 x 8193 unconstrained needs one byte over 64 MiB: refused at once.
  std::vector<double> a(8193, 0.0);
  DtwAlignment al;
  Status s = compute_dtw_alignment(a, a, std::nullopt, al);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.message(),
            "DTW alignment exceeds the 64 MiB parent-storage limit; shorten series or reduce the band");
  // A band keeps the same lengths within the limit.
  EXPECT_TRUE(compute_dtw_alignment(a, a, uint64_t{100}, al));
  EXPECT_EQ(al.path.size(), 8193u);
}

}  // namespace
}  // namespace velmora::augmentation
