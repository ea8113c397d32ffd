// Native tests of the covariance factor and the matrix-vector product.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "linalg/matrix.hpp"

namespace velmora {
namespace {

// Square only: the same n is passed as both row and column count.
Matrix from_rows(std::size_t n, std::vector<double> v) { return matrix_from_row_major(v.data(), n, n); }

// F * F^T
Matrix outer(const Matrix& f) {
  // Builds F * F^T so that each factor, Cholesky or eigen, can be checked by the sigma it rebuilds
  // rather than by its entries.
  Matrix p(f.rows, f.rows);
  for (std::size_t i = 0; i < f.rows; ++i)
    for (std::size_t j = 0; j < f.rows; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < f.cols; ++k) s += f(i, k) * f(j, k);
      p(i, j) = s;
    }
  return p;
}

void expect_matrix_near(const Matrix& a, const Matrix& b, double tol) {
  ASSERT_EQ(a.rows, b.rows);
  ASSERT_EQ(a.cols, b.cols);
  for (std::size_t i = 0; i < a.rows; ++i)
    for (std::size_t j = 0; j < a.cols; ++j) EXPECT_NEAR(a(i, j), b(i, j), tol) << i << "," << j;
}

TEST(CovarianceFactor, PositiveDefiniteGivesTheCholeskyFactor) {
  // Worked Cholesky: L00 = sqrt(4) = 2, L10 = 2 / 2 = 1, L11 = sqrt(3 - 1*1) = sqrt(2). All are
  // compared exactly.
  const Matrix f = covariance_factor(from_rows(2, {4.0, 2.0, 2.0, 3.0}));
  EXPECT_EQ(f(0, 0), 2.0);
  EXPECT_EQ(f(0, 1), 0.0);
  EXPECT_EQ(f(1, 0), 1.0);
  EXPECT_EQ(f(1, 1), std::sqrt(2.0));
}

TEST(CovarianceFactor, LargerPositiveDefiniteIsLowerTriangularAndReproducesSigma) {
  const std::size_t n = 40;
  Matrix sigma(n, n);
  // A decaying kernel plus 0.5 on the diagonal keeps every pivot positive, so this stays on the
  // Cholesky path.
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j)
      sigma(i, j) = std::exp(-0.1 * std::fabs(static_cast<double>(i) - static_cast<double>(j))) +
                    (i == j ? 0.5 : 0.0);
  const Matrix f = covariance_factor(sigma);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = i + 1; j < n; ++j) ASSERT_EQ(f(i, j), 0.0);
  expect_matrix_near(outer(f), sigma, 1e-12);
}

struct EigenCase {
  const char* name;
  std::vector<double> sigma;       // 2 x 2, row-major
  std::vector<double> reproduced;  // expected F * F^T
};

class EigenFallback : public ::testing::TestWithParam<EigenCase> {};

// Cholesky fails on a pivot that is not strictly positive; the eigen factor
// floors every eigenvalue below 1e-10 (negative and zero ones included).
TEST_P(EigenFallback, FloorsTheSpectrum) {
  const EigenCase& c = GetParam();
  const Matrix sigma = from_rows(2, c.sigma);
  Matrix l;
  // Confirms that each case really leaves the Cholesky path before the eigen fallback is judged.
  EXPECT_FALSE(cholesky_lower(sigma, l));
  expect_matrix_near(outer(covariance_factor(sigma)), from_rows(2, c.reproduced), 1e-14);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EigenFallback,
    ::testing::Values(
        // eigenvalues -1 and 3: Q diag(1e-10, 3) Q^T
        EigenCase{"indefinite", {1.0, 2.0, 2.0, 1.0}, {(3.0 + 1e-10) / 2, (3.0 - 1e-10) / 2, (3.0 - 1e-10) / 2, (3.0 + 1e-10) / 2}},
        // second pivot exactly 0
        EigenCase{"singular", {1.0, 1.0, 1.0, 1.0}, {(2.0 + 1e-10) / 2, (2.0 - 1e-10) / 2, (2.0 - 1e-10) / 2, (2.0 + 1e-10) / 2}},
        EigenCase{"zero", {0.0, 0.0, 0.0, 0.0}, {1e-10, 0.0, 0.0, 1e-10}},
        EigenCase{"negative_diagonal", {-4.0, 0.0, 0.0, 9.0}, {1e-10, 0.0, 0.0, 9.0}}),
    [](const auto& info) { return std::string(info.param.name); });

// With NaN only the shape is asserted; the call must return rather than loop or abort.
TEST(CovarianceFactor, NaNInputTerminatesWithAFullSizeFactor) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Matrix f = covariance_factor(from_rows(3, {1.0, nan, 0.0, nan, 1.0, 0.0, 0.0, 0.0, 1.0}));
  EXPECT_EQ(f.rows, 3u);
  EXPECT_EQ(f.cols, 3u);
}

TEST(CovarianceFactor, EmptyMatrixIsFine) {
  const Matrix f = covariance_factor(Matrix(0, 0));
  EXPECT_EQ(f.rows, 0u);
  EXPECT_TRUE(f.data.empty());
}

// The product is a left-to-right sum: 1e16 + 1 loses the 1 before -1e16.
TEST(MatVec, SumsSequentiallyInColumnOrder) {
  // Row-major 2 x 3. Row 1 reaches 0 the same way: 1 + 1e16 rounds to 1e16 before -1e16 cancels
  // it.
  const Matrix a = matrix_from_row_major(std::vector<double>{1e16, 1.0, -1e16, 1.0, 1e16, -1e16}.data(), 2, 3);
  const double x[3] = {1.0, 1.0, 1.0};
  double y[2];
  mat_vec(a, x, y);
  EXPECT_EQ(y[0], 0.0);
  EXPECT_EQ(y[1], 0.0);
}

// A side of 2^32 has a square of 2^64, which is past the largest 64-bit size_t. A side of 100000
// squares to 1e10, which fits.
TEST(SquareMatrixFits, RefusesSidesWhoseSquareCannotBeAddressed) {
  EXPECT_TRUE(square_matrix_fits(0));
  EXPECT_TRUE(square_matrix_fits(100000));
  EXPECT_FALSE(square_matrix_fits(std::size_t{1} << 31 << 1));
  EXPECT_FALSE(square_matrix_fits(std::numeric_limits<std::size_t>::max()));
}

}  // namespace
}  // namespace velmora
