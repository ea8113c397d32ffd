// Python entries of the statistical submodule.
#include "bindings/tables.hpp"
#include "generators/statistical/basic.hpp"
#include "generators/statistical/ets.hpp"
#include "generators/statistical/inar.hpp"
#include "generators/statistical/sarima.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;

PyObject* random_walk(Args& a) {
  int32_t length;
  double drift, volatility, start_value, innov_param;
  uint64_t seed;
  int32_t innov_dist;
  if (!a.int32(length) || !a.float64(drift) || !a.float64(volatility) || !a.float64(start_value) ||
      !a.uint64(seed) || !a.int32(innov_dist) || !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64_overwrite(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    random_walk_series(out, n, drift, volatility, start_value, seed, spec);
  });
}

PyObject* seasonal(Args& a) {
  int32_t length, period, innov_dist;
  double amplitude, trend, noise_level, base_level, innov_param;
  uint64_t seed;
  if (!a.int32(length) || !a.int32(period) || !a.float64(amplitude) || !a.float64(trend) ||
      !a.float64(noise_level) || !a.float64(base_level) || !a.uint64(seed) || !a.int32(innov_dist) ||
      !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (period < 1) return frame::value_error("seasonality_period must be > 0");
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64_overwrite(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    seasonal_series(out, n, period, amplitude, trend, noise_level, base_level,
                    seed, spec);
  });
}

PyObject* sarima(Args& a) {
  int32_t length, d, seasonal_d, seasonal_period, burn_in, innov_dist;
  std::vector<double> ar, ma;
  double mean, drift_val, noise_std, innov_param;
  uint64_t seed;
  if (!a.int32(length) || !a.array_copy(ar) || !a.array_copy(ma) || !a.int32(d) ||
      !a.int32(seasonal_d) || !a.int32(seasonal_period) || !a.float64(mean) ||
      !a.float64(drift_val) || !a.float64(noise_std) || !a.int32(burn_in) || !a.uint64(seed) ||
      !a.int32(innov_dist) || !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  const Status valid = sarima_check(length, d, seasonal_d, seasonal_period, burn_in);
  if (!valid) return frame::value_error(valid.message());
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t) {
    sarima_series(out, length, ar, ma, d, seasonal_d, seasonal_period, mean, drift_val,
                  noise_std, burn_in, seed, spec);
  });
}

PyObject* ets(Args& a) {
  int32_t length, error_type, trend_type, seasonal_type, seasonal_period, innov_dist;
  double level, trend_init, alpha, beta_param, gamma, phi, noise_std, innov_param;
  std::vector<double> seasonal_init;
  bool damped;
  uint64_t seed;
  if (!a.int32(length) || !a.int32(error_type) || !a.int32(trend_type) ||
      !a.int32(seasonal_type) || !a.int32(seasonal_period) || !a.float64(level) ||
      !a.float64(trend_init) || !a.array_copy(seasonal_init) || !a.float64(alpha) ||
      !a.float64(beta_param) || !a.float64(gamma) || !a.float64(phi) || !a.boolean(damped) ||
      !a.float64(noise_std) || !a.uint64(seed) || !a.int32(innov_dist) || !a.float64(innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  const Status valid = ets_check(seasonal_type, seasonal_period, seasonal_init.size());
  if (!valid) return frame::value_error(valid.message());
  const InnovationSpec spec{innov_dist, innov_param};
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    ets_series(out, n, error_type, trend_type, seasonal_type, seasonal_period,
               level, trend_init, seasonal_init, alpha, beta_param, gamma, phi, damped,
               noise_std, seed, spec);
  });
}

PyObject* inar(Args& a) {
  int32_t length, p, innov_type;
  std::vector<double> alpha;
  double innov_mean, innov_dispersion;
  uint64_t seed;
  if (!a.int32(length) || !a.int32(p) || !a.array_copy(alpha) || !a.int32(innov_type) ||
      !a.float64(innov_mean) || !a.float64(innov_dispersion) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (p < 1) return frame::value_error("p must be > 0");
  const Status valid = inar_check(p, alpha.size());
  if (!valid) return frame::value_error(valid.message());
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    inar_series(out, n, p, alpha, innov_type, innov_mean, innov_dispersion,
                seed);
  });
}

const frame::FunctionRow kRows[] = {
    VELMORA_FN("random_walk",
               "(length, drift, volatility, start_value, seed, innov_dist, innov_param)", nullptr,
               random_walk),
    VELMORA_FN("seasonal",
               "(length, seasonality_period, seasonality_amplitude, trend, noise_level, base_level, "
               "seed, innov_dist=0, innov_param=0.0)",
               nullptr, seasonal),
    VELMORA_FN("sarima",
               "(length, full_ar_poly, full_ma_poly, d, seasonal_d, seasonal_period, mean, "
               "drift_val, noise_std, burn_in, seed, innov_dist, innov_param)",
               nullptr, sarima),
    VELMORA_FN("ets",
               "(length, error_type, trend_type, seasonal_type, seasonal_period, level, trend_init, "
               "seasonal_init, alpha, beta_param, gamma, phi, damped, noise_std, seed, innov_dist, "
               "innov_param)",
               nullptr, ets),
    VELMORA_FN("inar",
               "(length, p, alpha_arr, innov_type, innov_mean, innov_dispersion, seed)", nullptr,
               inar),
};

}  // namespace

std::span<const frame::FunctionRow> statistical_rows() { return kRows; }

}  // namespace velmora::bindings
