// Scalar special functions and distribution functions. Shared by the
// distributions submodule and the copula's marginal transforms. None
// validates its inputs: out-of-domain values give NaN or infinities.
#pragma once

#include <cstddef>

namespace velmora {

// ln Gamma(x): Lanczos (g = 7, nine coefficients), reflection below 0.5.
double ln_gamma(double x);

// Regularized incomplete beta I_x(a, b) by a modified Lentz continued fraction.
double incomplete_beta(double x, double a, double b);

// Inverse standard normal CDF (Acklam's rational approximation, no refinement).
double norm_ppf_acklam(double p);

// p-quantile of the gamma distribution with that shape and scale: the
// Wilson-Hilferty-started Newton iteration wherever it converges and its
// error bound is small, otherwise a log-scale Newton solve on P or Q. From
// shape kLargeShape on, that solve evaluates P and Q by Temme's uniform
// asymptotic expansion, and values where the Newton iteration can not be
// accepted skip it.
// NaN or p outside [0, 1] gives NaN, p = 0 gives 0, p = 1 gives +inf.
double gamma_ppf_newton(double p, double shape, double scale);

// The inner loops of the gamma CDF run portably or in AVX2 vectors; both
// give the same bits.
enum class GammaKernel { Portable, Avx2 };

// The fastest kernel this processor runs.
GammaKernel best_gamma_kernel();

// gamma_ppf_newton with the constants of one (shape, scale) pair computed
// once, for element-wise use over many p.
class GammaQuantile {
 public:
  GammaQuantile(double shape, double scale);
  double operator()(double p) const;
  // out[i] = (*this)(p[i]) for i < n, a few values at a time; every kernel
  // gives the same bits (an AVX2 request without AVX2 runs the portable one).
  // p and out must not overlap.
  void fill(const double* p, double* out, std::size_t n, GammaKernel kernel = best_gamma_kernel()) const;

  // The Newton iteration alone. Returns its x and sets `accepted` when it
  // stopped on its own test (or closed its bracket to that tolerance) and
  // its last P evaluation converged within 200 terms, with a relative
  // error bound on the quantile of at most kAcceptBound and a small step.
  double newton(double p, bool& accepted) const;
  // The log-scale solve alone (finite p strictly inside (0, 1)).
  double log_scale_solve(double p) const;

  static constexpr double kAcceptBound = 1e-11;
  static constexpr double kLargeShape = 1000.0;
  static constexpr int kUniformTerms = 40;

 private:
  // ln P, ln Q and ln of the prefix y^a e^-y / Gamma(a) at one y.
  struct LogTails {
    double ln_p, ln_q, ln_prefix;
  };
  // The log-scale solve's quantile (in shape units) and its last evaluation.
  struct Solved {
    double y;
    LogTails tails;
  };
  bool closed_case(double p, double& x) const;
  double solve(double p, Solved* solved) const;
  double solve_large(double p, Solved* solved) const;
  LogTails full_tails(double y, double t, double ln_a, double ln_prefix_c) const;
  bool uniform_tails(double y, double t, LogTails& r) const;
  bool newton_hopeless(const Solved& s) const;
  bool newton_likely(double p) const;
  double exponent_error(double y) const;
  double series_bound(double y) const;
  template <int K, class Skip, class Done>
  void newton_stream(const double* p, std::size_t n, GammaKernel kernel, const Skip& skip, const Done& done) const;

  double shape_, scale_;
  double g_, sqrt_g_;     // Wilson-Hilferty start
  double lg_, log_scale_;  // ln Gamma(shape), ln scale
  bool valid_;
  // From kLargeShape on: ln shape, ln of sqrt(a / 2 pi) / Gamma*(a),
  // 1 / sqrt(2 pi a), the expansion's sum over orders k of c_k(eta) a^-k as
  // one series in eta, and a bound on ln of (a + 1) ... (a + 199) / a^199.
  bool large_ = false;
  double ln_a_ = 0.0, ln_prefix_c_ = 0.0, inv_sqrt_2pi_a_ = 0.0, series_growth_ = 0.0;
  double uniform_[kUniformTerms] = {};
};

// Standard normal CDF through the Abramowitz-Stegun 7.1.26 erf.
double norm_cdf_approx(double x);

// Student's t CDF with nu degrees of freedom.
double t_cdf_approx(double t, double nu);

// t_cdf_approx with ln B(nu/2, 1/2) computed once for many t (same bits).
class TCdf {
 public:
  explicit TCdf(double nu);
  double operator()(double t) const;

 private:
  double nu_, half_nu_, ln_beta_;
};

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
