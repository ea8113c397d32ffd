// Scalar special functions and distribution functions. Shared by the
// distributions submodule and the copula's marginal transforms. None
// validates its inputs: out-of-domain values give NaN or infinities.
#pragma once

namespace velmora {

// ln Gamma(x): Lanczos (g = 7, nine coefficients), reflection below 0.5.
double ln_gamma(double x);

// Regularized incomplete beta I_x(a, b) by a modified Lentz continued fraction.
double incomplete_beta(double x, double a, double b);

// Inverse standard normal CDF (Acklam's rational approximation, no refinement).
double norm_ppf_acklam(double p);

// p-quantile of the gamma distribution with that shape and scale (Newton).
double gamma_ppf_newton(double p, double shape, double scale);

// Standard normal CDF through the Abramowitz-Stegun 7.1.26 erf.
double norm_cdf_approx(double x);

// Student's t CDF with nu degrees of freedom.
double t_cdf_approx(double t, double nu);

// Quantiles with closed forms.
inline double expon_ppf(double u, double scale);
inline double lognorm_ppf(double u, double s, double scale);
inline double uniform_ppf(double u, double loc, double scale);

}  // namespace velmora

#include <cmath>

namespace velmora {

inline double expon_ppf(double u, double scale) { return -scale * std::log(1.0 - u); }
inline double lognorm_ppf(double u, double s, double scale) {
  return std::exp(s * norm_ppf_acklam(u)) * scale;
}
inline double uniform_ppf(double u, double loc, double scale) { return loc + u * scale; }

}  // namespace velmora
