// Linear multivariate generators: vector autoregression and the linear
// Gaussian state-space model. Both return the first component only.
#include <algorithm>
#include <vector>

#include "generators/multivariate/sizes.hpp"
#include "generators/multivariate/state_space.hpp"
#include "generators/multivariate/var_process.hpp"
#include "linalg/matrix.hpp"

namespace velmora {

namespace {

// Number of simulated vectors discarded, so out[0] is the first component of y_100.
constexpr std::size_t kVarBurnIn = 100;

}  // namespace

// An array whose length does not match its dimensions fails before any
// work, with a message naming the argument and the expected size.
Status var_process_check(const VarProcessParams& v) {
  // Checks run in the order coefficients, intercept, covariance; the first mismatch is returned.
  const std::size_t k = static_cast<std::size_t>(v.n_variables);
  const std::size_t p = static_cast<std::size_t>(v.order);
  const std::size_t coef_size = v.coef_matrices.size();
  const std::size_t intercept_size = v.intercept.size();
  const std::size_t cov_size = v.innovation_cov.size();
  const sizes::Wide kk = static_cast<sizes::Wide>(k) * k;
  // p * k^2 < 2^192 cannot be formed in 128 bits in general; compare by
  // division instead (kk > 0 because k > 0 for every caller that gets here).
  if (kk == 0 || static_cast<sizes::Wide>(coef_size) / kk < p) {
    // The printed product saturates only for dimensions no array can reach.
    const sizes::Wide cap = ~static_cast<sizes::Wide>(0);
    // If kk * p would exceed 128 bits, the printed requirement is the largest Wide value.
    const sizes::Wide need = (kk != 0 && p > cap / kk) ? cap : kk * p;
    // Extra coefficients pass the check; for example, k = 2 and p = 3 need 12 values, and 13 also
    // passes because 13 / 4 = 3.
    return Status::error(
        sizes::mismatch("coef_matrices", "order * n_variables^2", need, coef_size, true));
  }
  if (intercept_size != k) {
    return Status::error(sizes::mismatch("intercept", "n_variables", k, intercept_size));
  }
  if (cov_size != kk) {
    return Status::error(sizes::mismatch("innovation_cov", "n_variables^2", kk, cov_size));
  }
  return Status::ok();
}

// Every array must match exactly, and the checks stop at the first mismatch.
Status state_space_check(const StateSpaceParams& a) {
  const std::size_t s = a.state_dim;
  const std::size_t m = a.obs_dim;
  const sizes::Wide ss = static_cast<sizes::Wide>(s) * s;
  const sizes::Wide ms = static_cast<sizes::Wide>(m) * s;
  const sizes::Wide mm = static_cast<sizes::Wide>(m) * m;
  if (a.f_mat.size() != ss) return Status::error(sizes::mismatch("f_mat", "state_dim^2", ss, a.f_mat.size()));
  if (a.h_mat.size() != ms) {
    return Status::error(sizes::mismatch("h_mat", "obs_dim * state_dim", ms, a.h_mat.size()));
  }
  if (a.q_mat.size() != ss) return Status::error(sizes::mismatch("q_mat", "state_dim^2", ss, a.q_mat.size()));
  if (a.r_mat.size() != mm) return Status::error(sizes::mismatch("r_mat", "obs_dim^2", mm, a.r_mat.size()));
  if (a.initial_state.size() != s) {
    return Status::error(sizes::mismatch("initial_state", "state_dim", s, a.initial_state.size()));
  }
  if (a.initial_state_cov.size() != ss) {
    return Status::error(
        sizes::mismatch("initial_state_cov", "state_dim^2", ss, a.initial_state_cov.size()));
  }
  return Status::ok();
}

void var_process_series(std::span<double> out, const VarProcessParams& v, uint64_t seed) {
  const std::size_t length = out.size();
  const std::size_t k = static_cast<std::size_t>(v.n_variables);
  const std::size_t p = static_cast<std::size_t>(v.order);
  const double* const coefficients = v.coef_matrices.data();
  const double* const intercept = v.intercept.data();
  Rng rng(seed);
  std::vector<Matrix> a;
  a.reserve(p);
  for (std::size_t lag = 0; lag < p; ++lag) {
    // The matrix for lag j starts at (j - 1) * k * k, so lag 1 comes first.
    a.push_back(matrix_from_row_major(coefficients + lag * k * k, k, k));
  }
  const Matrix l = covariance_factor(matrix_from_row_major(v.innovation_cov.data(), k, k));

  // history[t mod (p + 1)] holds y_t; only the last p vectors are read.
  const std::size_t slots = p + 1;
  std::vector<std::vector<double>> history(slots, std::vector<double>(k));
  std::vector<double> prod(k);
  std::vector<double> e(k);
  const std::size_t steps = length + kVarBurnIn;
  for (std::size_t t = 0; t < steps; ++t) {
    std::vector<double>& y = history[t % slots];
    y.assign(intercept, intercept + k);
    // For t < p only the lags that exist contribute, so the presample is effectively zero and y_0
    // is the intercept plus noise.
    for (std::size_t j = 1; j <= p && j <= t; ++j) {
      mat_vec(a[j - 1], history[(t - j) % slots].data(), prod.data());
      for (std::size_t i = 0; i < k; ++i) y[i] = y[i] + prod[i];
    }
    // Innovations are drawn at unit scale and correlated by the covariance factor in the next
    // step.
    for (double& x : e) x = draw_innovation(rng, 1.0, v.innov);
    mat_vec(l, e.data(), prod.data());
    for (std::size_t i = 0; i < k; ++i) y[i] = y[i] + prod[i];
    // Only component 0 is kept; the other components still drive the next steps.
    if (t >= kVarBurnIn) out[t - kVarBurnIn] = y[0];
  }
}

void state_space_series(std::span<double> out, const StateSpaceParams& arr, uint64_t seed) {
  const std::size_t length = out.size();
  const std::size_t s = arr.state_dim;
  const std::size_t m = arr.obs_dim;
  Rng rng(seed);
  const Matrix f = matrix_from_row_major(arr.f_mat.data(), s, s);
  const Matrix h = matrix_from_row_major(arr.h_mat.data(), m, s);
  const Matrix lq = covariance_factor(matrix_from_row_major(arr.q_mat.data(), s, s));
  const Matrix lr = covariance_factor(matrix_from_row_major(arr.r_mat.data(), m, m));
  const Matrix l0 = covariance_factor(matrix_from_row_major(arr.initial_state_cov.data(), s, s));

  std::vector<double> x(s);
  std::vector<double> u(s);
  std::vector<double> state_tmp(s);
  // One buffer serves both the observation noise (m values) and the state noise (s values), so it
  // is sized for the larger.
  std::vector<double> noise_tmp(std::max(s, m));
  // Initial state = initial_state + L0 * u.
  for (double& v : u) v = rng.standard_normal();
  mat_vec(l0, u.data(), noise_tmp.data());
  for (std::size_t i = 0; i < s; ++i) x[i] = arr.initial_state[i] + noise_tmp[i];

  std::vector<double> w(m);
  std::vector<double> y(m);
  std::vector<double> e(s);
  for (std::size_t t = 0; t < length; ++t) {
    // Each step draws m observation normals, then s state innovations; this order fixes the output
    // for a given seed.
    for (double& v : w) v = rng.standard_normal();
    mat_vec(h, x.data(), y.data());
    mat_vec(lr, w.data(), noise_tmp.data());
    out[t] = y[0] + noise_tmp[0];  // observed before the state moves
    for (double& v : e) v = draw_innovation(rng, 1.0, arr.innov);
    mat_vec(f, x.data(), state_tmp.data());
    mat_vec(lq, e.data(), noise_tmp.data());
    // The state moves as F x plus correlated noise after the observation is recorded.
    for (std::size_t i = 0; i < s; ++i) x[i] = state_tmp[i] + noise_tmp[i];
  }
}

}  // namespace velmora
