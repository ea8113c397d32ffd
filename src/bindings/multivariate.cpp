// Python entries of the multivariate submodule.
#include <string>

#include "bindings/prologue.hpp"
#include "bindings/tables.hpp"
#include "generators/multivariate/copula.hpp"
#include "generators/multivariate/linear.hpp"
#include "generators/multivariate/spectral.hpp"
#include "linalg/matrix.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;

// Matrix arguments are type-checked in signature order like any array, but
// their contiguity is checked only after the dimension checks, so an invalid
// dimension is reported first.
using MatrixArg = DeferredArray;

bool take_matrix(Args& a, MatrixArg& m) { return m.take(a); }
bool copy_matrix(MatrixArg& m) { return m.copy(); }

PyObject* copula(Args& a) {
  int32_t length, n_variables, copula_type, marginal;
  double df, param1, param2;
  uint64_t seed;
  MatrixArg corr{"correlation_matrix"};
  if (!a.int32(length) || !a.int32(n_variables) || !a.int32(copula_type) || !a.float64(df) ||
      !take_matrix(a, corr) || !a.int32(marginal) || !a.float64(param1) || !a.float64(param2) ||
      !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (n_variables < 1) return frame::value_error("n_variables must be > 0");
  if (!copy_matrix(corr)) return nullptr;
  const auto k = static_cast<std::size_t>(n_variables);
  if (Status st = check_copula_sizes(k, corr.values.size()); !st) return frame::value_error(st.message());
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    generate_copula(out, n, k, copula_type, df, corr.values.data(), marginal,
                    param1, param2, seed);
  });
}

PyObject* var_process(Args& a) {
  int32_t length, n_variables, order, innov_dist;
  double innov_param;
  uint64_t seed;
  MatrixArg coef{"coef_matrices"}, intercept{"intercept"}, cov{"innovation_cov"};
  if (!a.int32(length) || !a.int32(n_variables) || !a.int32(order) || !take_matrix(a, coef) ||
      !take_matrix(a, intercept) || !take_matrix(a, cov) || !a.uint64(seed) ||
      !a.int32(innov_dist) || !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (n_variables < 1) return frame::value_error("n_variables must be > 0");
  if (order < 1) return frame::value_error("order must be > 0");
  if (!copy_matrix(coef) || !copy_matrix(intercept) || !copy_matrix(cov)) return nullptr;
  const auto k = static_cast<std::size_t>(n_variables);
  const auto p = static_cast<std::size_t>(order);
  if (Status st = check_var_sizes(k, p, coef.values.size(), intercept.values.size(), cov.values.size());
      !st)
    return frame::value_error(st.message());
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    generate_var(out, n, k, p, coef.values.data(), intercept.values.data(),
                 cov.values.data(), seed, spec);
  });
}

PyObject* state_space(Args& a) {
  int32_t length, state_dim, obs_dim, innov_dist;
  double innov_param;
  uint64_t seed;
  MatrixArg f{"f_mat"}, h{"h_mat"}, q{"q_mat"}, r{"r_mat"}, x0{"initial_state"},
      p0{"initial_state_cov"};
  if (!a.int32(length) || !a.int32(state_dim) || !a.int32(obs_dim) || !take_matrix(a, f) ||
      !take_matrix(a, h) || !take_matrix(a, q) || !take_matrix(a, r) || !take_matrix(a, x0) ||
      !take_matrix(a, p0) || !a.uint64(seed) || !a.int32(innov_dist) || !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (state_dim < 1) return frame::value_error("state_dim must be > 0");
  if (obs_dim < 1) return frame::value_error("obs_dim must be > 0");
  if (!copy_matrix(f) || !copy_matrix(h) || !copy_matrix(q) || !copy_matrix(r) || !copy_matrix(x0) ||
      !copy_matrix(p0))
    return nullptr;
  const auto s = static_cast<std::size_t>(state_dim);
  const auto m = static_cast<std::size_t>(obs_dim);
  const StateSpaceArrays arrays{f.values, h.values, q.values, r.values, x0.values, p0.values};
  if (Status st = check_state_space_sizes(s, m, arrays); !st) return frame::value_error(st.message());
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    generate_state_space(out, n, s, m, arrays, seed, spec);
  });
}

PyObject* fbm(Args& a) {
  int32_t length, method;
  double hurst, sigma, initial_value;
  bool cumulative;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(hurst) || !a.float64(sigma) || !a.float64(initial_value) ||
      !a.boolean(cumulative) || !a.int32(method) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  const auto n = static_cast<std::size_t>(length);
  // Refuse an impossible dense request before allocating the output.
  if (fbm_is_dense(method) && !square_matrix_fits(n)) return PyErr_NoMemory();
  std::vector<double> out(n);
  if (!frame::run_released([&] {
        generate_fbm(out.data(), n, hurst, sigma, initial_value, cumulative, method, seed);
      }))
    return nullptr;
  return frame::wrap_f64(std::move(out));
}

PyObject* gaussian_process(Args& a) {
  int32_t length, kernel_id;
  double length_scale, amplitude, period, mean, noise_variance;
  uint64_t seed;
  if (!a.int32(length) || !a.int32(kernel_id) || !a.float64(length_scale) ||
      !a.float64(amplitude) || !a.float64(period) || !a.float64(mean) ||
      !a.float64(noise_variance) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  const auto n = static_cast<std::size_t>(length);
  if (gaussian_process_is_dense(kernel_id) && !square_matrix_fits(n)) return PyErr_NoMemory();
  std::vector<double> out(n);
  if (!frame::run_released([&] {
        generate_gaussian_process(out.data(), n, kernel_id, length_scale, amplitude, period, mean,
                                  noise_variance, seed);
      }))
    return nullptr;
  return frame::wrap_f64(std::move(out));
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/multivariate_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> multivariate_rows() { return kRows; }

}  // namespace velmora::bindings
