/*
 * Implements the row-major Matrix and the covariance factor that correlates noise. Every size goes
 * through element_count, which throws std::bad_alloc when rows * cols overflows, so an impossible
 * size fails the same way a failed allocation does. covariance_factor first tries the hand-written
 * Cholesky. Only when a pivot is not positive does it fall back to Eigen's symmetric
 * eigen-decomposition, with eigenvalues floored at 1e-10. mat_vec sums each row in a plain loop.
 */
#include "linalg/matrix.hpp"

#include <Eigen/Dense>
#include <cmath>
#include <limits>
#include <new>

#include "common/numeric.hpp"

namespace velmora {

namespace {

std::size_t element_count(std::size_t r, std::size_t c) {
  std::size_t n = 0;
  // The GCC/Clang overflow builtin reports a wrapped product instead of letting it pass silently.
  if (__builtin_mul_overflow(r, c, &n)) throw std::bad_alloc();
  return n;
}

}  // namespace

Matrix::Matrix(std::size_t r, std::size_t c) : rows(r), cols(c), data(element_count(r, c), 0.0) {}

Matrix matrix_from_row_major(const double* src, std::size_t rows, std::size_t cols) {
  Matrix m;
  m.rows = rows;
  m.cols = cols;
  // Exactly rows * cols values are copied from src; an overflowing size throws before anything is
  // read.
  m.data.assign(src, src + element_count(rows, cols));
  return m;
}

bool square_matrix_fits(std::size_t n) {
  std::size_t count = 0;
  if (__builtin_mul_overflow(n, n, &count)) return false;
  // This is only an addressability check against max_size; the allocation itself can still fail.
  return count <= std::vector<double>().max_size();
}

void mat_vec(const Matrix& a, const double* x, double* y) {
  for (std::size_t i = 0; i < a.rows; ++i) {
    const double* row = a.data.data() + i * a.cols;
    double s = 0.0;
    for (std::size_t j = 0; j < a.cols; ++j) s += row[j] * x[j];
    y[i] = s;
  }
}

bool cholesky_lower(const Matrix& a, Matrix& l) {
  const std::size_t n = a.rows;
  // l is reset to n x n zeros, so its upper triangle stays 0.
  l = Matrix(n, n);
  // Column by column, e.g. [[4,2],[2,5]]: l00 = 2, l10 = 2/2 = 1, and the second pivot is 5 - 1 =
  // 4, giving l11 = 2.
  for (std::size_t j = 0; j < n; ++j) {
    double sq = 0.0;
    for (std::size_t k = 0; k < j; ++k) sq += l(j, k) * l(j, k);
    const double pivot = a(j, j) - sq;
    // On false, l is left partly filled.
    if (!(pivot > 0.0)) return false;
    const double diag = std::sqrt(pivot);
    l(j, j) = diag;
    for (std::size_t i = j + 1; i < n; ++i) {
      double s = 0.0;
      for (std::size_t k = 0; k < j; ++k) s += l(i, k) * l(j, k);
      l(i, j) = (a(i, j) - s) / diag;
    }
  }
  return true;
}

Matrix covariance_factor(const Matrix& sigma) {
  Matrix l;
  if (cholesky_lower(sigma, l)) return l;

  // Not positive definite: floor the spectrum instead of failing, so a
  // singular or slightly indefinite covariance still yields noise.
  const std::size_t n = sigma.rows;
  const auto en = static_cast<Eigen::Index>(n);
  // The whole matrix is copied; Eigen's self-adjoint solver reads only its lower triangle, as
  // cholesky_lower does.
  Eigen::MatrixXd a(en, en);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      a(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) = sigma(i, j);
    }
  }
  Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> solver(a, Eigen::ComputeEigenvectors);
  const Eigen::VectorXd& lambda = solver.eigenvalues();
  const Eigen::MatrixXd& q = solver.eigenvectors();
  Matrix f(n, n);
  for (std::size_t j = 0; j < n; ++j) {
    // Each eigenvector column is scaled by the root of its floored eigenvalue, e.g. eigenvalues
    // -0.01 and 2 give the roots 1e-5 and about 1.414.
    const double root = std::sqrt(fmax_nan(lambda(static_cast<Eigen::Index>(j)), 1e-10));
    for (std::size_t i = 0; i < n; ++i) {
      f(i, j) = q(static_cast<Eigen::Index>(i), static_cast<Eigen::Index>(j)) * root;
    }
  }
  return f;
}

}  // namespace velmora
