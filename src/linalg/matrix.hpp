// Dense float64 matrices for the multivariate generators: the covariance
// factor and plain matrix-vector products. Products are sequential sums in
// increasing column order so that results do not depend on a BLAS.
#pragma once

#include <cstddef>
#include <vector>

namespace velmora {

// Row-major: element (i, j) is data[i * cols + j].
struct Matrix {
  std::size_t rows = 0;
  std::size_t cols = 0;
  std::vector<double> data;

  Matrix() = default;
  // Zero-filled; throws std::bad_alloc when rows * cols cannot be allocated.
  Matrix(std::size_t r, std::size_t c);

  double& operator()(std::size_t i, std::size_t j) { return data[i * cols + j]; }
  double operator()(std::size_t i, std::size_t j) const { return data[i * cols + j]; }
};

// A matrix over a copy of caller data laid out row-major; data must hold
// rows * cols values.
Matrix matrix_from_row_major(const double* data, std::size_t rows, std::size_t cols);

// True when an n x n float64 matrix is addressable at all; callers use it to
// refuse an impossible request before allocating anything else.
bool square_matrix_fits(std::size_t n);

// y[i] = sum_j a(i, j) * x[j], summed from j = 0 upwards starting at 0.
void mat_vec(const Matrix& a, const double* x, double* y);

// Lower Cholesky factor of the lower triangle of a; false on a pivot that is
// not strictly positive (NaN included).
bool cholesky_lower(const Matrix& a, Matrix& l);

// F with F * F^T = sigma: the Cholesky factor when sigma is positive
// definite, else Q * diag(sqrt(max(lambda, 1e-10))) from the symmetric
// eigen-decomposition.
Matrix covariance_factor(const Matrix& sigma);

}  // namespace velmora
