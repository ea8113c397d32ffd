// Python entries of the stochastic submodule.
#include "bindings/tables.hpp"
#include "generators/stochastic/chaotic.hpp"
#include "generators/stochastic/cyclic_bounded_levy.hpp"
#include "generators/stochastic/diffusions.hpp"
#include "generators/stochastic/garch.hpp"
#include "generators/stochastic/point_processes.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;

PyObject* ornstein_uhlenbeck(Args& a) {
  int32_t length, innov_dist;
  double theta, mu, sigma, initial_value, dt, innov_param;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(theta) || !a.float64(mu) || !a.float64(sigma) ||
      !a.float64(initial_value) || !a.float64(dt) || !a.uint64(seed) || !a.int32(innov_dist) ||
      !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    ou_path(out, n, theta, mu, sigma, initial_value, dt, seed, spec);
  });
}

PyObject* geometric_brownian_motion(Args& a) {
  int32_t length, innov_dist;
  double mu, sigma, initial_value, dt, innov_param;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(mu) || !a.float64(sigma) || !a.float64(initial_value) ||
      !a.float64(dt) || !a.uint64(seed) || !a.int32(innov_dist) || !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    gbm_path(out, n, mu, sigma, initial_value, dt, seed, spec);
  });
}

PyObject* jump_diffusion(Args& a) {
  int32_t length, innov_dist;
  double mu, sigma, lambda_jump, jump_mean, jump_std, initial_value, dt, innov_param;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(mu) || !a.float64(sigma) || !a.float64(lambda_jump) ||
      !a.float64(jump_mean) || !a.float64(jump_std) || !a.float64(initial_value) ||
      !a.float64(dt) || !a.uint64(seed) || !a.int32(innov_dist) || !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    jump_diffusion_path(out, n, mu, sigma, lambda_jump, jump_mean, jump_std,
                        initial_value, dt, seed, spec);
  });
}

PyObject* poisson_process(Args& a) {
  int32_t length;
  double lambda_rate;
  bool cumulative;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(lambda_rate) || !a.boolean(cumulative) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    poisson_counts(out, n, lambda_rate, cumulative, seed);
  });
}

PyObject* cyclic(Args& a) {
  int32_t length, num_cycles, innov_dist;
  double base_level, trend, period_mean, period_std, amplitude_mean, amplitude_std, noise_std,
      innov_param;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(base_level) || !a.float64(trend) ||
      !a.float64(period_mean) || !a.float64(period_std) || !a.float64(amplitude_mean) ||
      !a.float64(amplitude_std) || !a.int32(num_cycles) || !a.float64(noise_std) ||
      !a.uint64(seed) || !a.int32(innov_dist) || !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (num_cycles < 0) return frame::value_error("num_cycles must be >= 0");
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    cyclic_series(out, n, base_level, trend, period_mean, period_std,
                  amplitude_mean, amplitude_std, num_cycles, noise_std, seed, spec);
  });
}

PyObject* garch(Args& a) {
  int32_t length, p, q, innov_dist;
  double omega, mu, initial_variance, innov_param;
  std::vector<double> alpha, beta;
  uint64_t seed;
  if (!a.int32(length) || !a.int32(p) || !a.int32(q) || !a.float64(omega) ||
      !a.array_copy(alpha) || !a.array_copy(beta) || !a.float64(mu) ||
      !a.float64(initial_variance) || !a.uint64(seed) || !a.int32(innov_dist) ||
      !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (p < 0) return frame::value_error("p must be >= 0");
  if (q < 0) return frame::value_error("q must be >= 0");
  if (alpha.size() < static_cast<std::size_t>(q))
    return frame::value_error("alpha_arr must have at least q entries");
  if (beta.size() < static_cast<std::size_t>(p))
    return frame::value_error("beta_arr must have at least p entries");
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    garch_path(out, n, static_cast<std::size_t>(p), static_cast<std::size_t>(q),
               omega, alpha.data(), beta.data(), mu, initial_variance, seed, spec);
  });
}

PyObject* hawkes_process(Args& a) {
  int32_t length, kernel_type, output_type, max_events;
  double baseline, amplitude, decay, exponent;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(baseline) || !a.float64(amplitude) || !a.float64(decay) ||
      !a.int32(kernel_type) || !a.float64(exponent) || !a.int32(output_type) ||
      !a.int32(max_events) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (max_events < 0) return frame::value_error("max_events must be >= 0");
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    hawkes_series(out, n, baseline, amplitude, decay, kernel_type, exponent,
                  output_type, static_cast<std::size_t>(max_events), seed);
  });
}

PyObject* chaotic_system(Args& a) {
  int32_t length, system_id, mg_tau;
  double sigma, rho, beta, dt, logistic_r, mg_beta, mg_gamma, mg_n, observation_noise,
      initial_perturbation;
  uint64_t seed;
  if (!a.int32(length) || !a.int32(system_id) || !a.float64(sigma) || !a.float64(rho) ||
      !a.float64(beta) || !a.float64(dt) || !a.float64(logistic_r) || !a.float64(mg_beta) ||
      !a.float64(mg_gamma) || !a.float64(mg_n) || !a.int32(mg_tau) ||
      !a.float64(observation_noise) || !a.float64(initial_perturbation) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (system_id == kChaoticMackeyGlass && mg_tau < 0)
    return frame::value_error("mg_tau must be >= 0");
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    chaotic_series(out, n, system_id, sigma, rho, beta, dt, logistic_r, mg_beta,
                   mg_gamma, mg_n, mg_tau, observation_noise, initial_perturbation, seed);
  });
}

PyObject* bounded_process(Args& a) {
  int32_t length, model_id;
  double phi, omega, kappa, sigma_param, initial_value, lower, upper;
  uint64_t seed;
  if (!a.int32(length) || !a.int32(model_id) || !a.float64(phi) || !a.float64(omega) ||
      !a.float64(kappa) || !a.float64(sigma_param) || !a.float64(initial_value) ||
      !a.float64(lower) || !a.float64(upper) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (lower >= upper) return frame::value_error("lower must be < upper");
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    bounded_series(out, n, model_id, phi, omega, kappa, sigma_param,
                   initial_value, lower, upper, seed);
  });
}

PyObject* levy_process(Args& a) {
  int32_t length;
  double alpha, beta_skew, scale, location, initial_value;
  bool cumulative;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(alpha) || !a.float64(beta_skew) || !a.float64(scale) ||
      !a.float64(location) || !a.boolean(cumulative) || !a.float64(initial_value) ||
      !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    levy_series(out, n, alpha, beta_skew, scale, location, cumulative,
                initial_value, seed);
  });
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/stochastic_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> stochastic_rows() { return kRows; }

}  // namespace velmora::bindings
