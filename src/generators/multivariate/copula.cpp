#include "generators/multivariate/copula.hpp"

#include <cmath>
#include <vector>

#include "common/numeric.hpp"
#include "distributions/special.hpp"
#include "generators/multivariate/sizes.hpp"
#include "linalg/matrix.hpp"
#include "rng/rng.hpp"

namespace velmora {

Status copula_check(const CopulaParams& p) {
  const std::size_t k = static_cast<std::size_t>(p.n_variables);
  const sizes::Wide kk = static_cast<sizes::Wide>(k) * k;
  const std::size_t correlation_size = p.correlation_matrix.size();
  if (correlation_size != kk) {
    return Status::error(
        sizes::mismatch("correlation_matrix", "n_variables^2", kk, correlation_size));
  }
  return Status::ok();
}

namespace {

// The marginal transform of a uniform (clamped to [1e-15, 1 - 1e-15] first).
double copula_marginal(double u, int32_t marginal, double a, double b) {
  // Keeps the quantiles finite when the latent value is extreme.
  u = clamp_keep_nan(u, 1e-15, 0.999999999999999);
  switch (marginal) {
    case kMarginalNormal:
      return a + b * norm_ppf_acklam(u);
    case kMarginalLognormal:
      return lognorm_ppf(u, a, b);
    case kMarginalExponential:
      return expon_ppf(u, a);
    case kMarginalUniform:
      return a + b * u;
    case kMarginalGamma:
      return gamma_ppf_newton(u, a, b);
    default:
      return norm_ppf_acklam(u);
  }
}

}  // namespace

void copula_series(std::span<double> out, const CopulaParams& p, uint64_t seed) {
  const std::size_t length = out.size();
  const std::size_t k = static_cast<std::size_t>(p.n_variables);
  const double df = p.df;
  const Matrix l = covariance_factor(matrix_from_row_major(p.correlation_matrix.data(), k, k));
  Rng rng(seed);
  std::vector<double> z(k);
  for (std::size_t i = 0; i < length; ++i) {
    for (double& v : z) v = rng.standard_normal();
    // Only the first variable reaches the output; the others still consume
    // their draws, so only row 0 of L * z is formed.
    double y0 = 0.0;
    for (std::size_t j = 0; j < k; ++j) y0 += l(0, j) * z[j];
    double u0;
    if (p.copula_type == kCopulaGaussian) {
      u0 = norm_cdf_approx(y0);
    } else {
      const double w = rng.gamma(df / 2.0, 2.0);
      const double s = std::sqrt(df / w);
      u0 = t_cdf_approx(y0 * s, df);
    }
    out[i] = copula_marginal(u0, p.marginal_distribution, p.marginal_param1, p.marginal_param2);
  }
}

}  // namespace velmora
