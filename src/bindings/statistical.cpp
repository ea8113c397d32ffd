// Python entries of the statistical submodule.
#include "bindings/tables.hpp"
#include "generators/statistical/basic.hpp"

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
  std::vector<double> out(static_cast<std::size_t>(length));
  const InnovationSpec spec{innov_dist, innov_param};
  if (!frame::run_released([&] {
        random_walk_series(out.data(), out.size(), drift, volatility, start_value, seed, spec);
      }))
    return nullptr;
  return frame::wrap_f64(std::move(out));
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
  std::vector<double> out(static_cast<std::size_t>(length));
  const InnovationSpec spec{innov_dist, innov_param};
  if (!frame::run_released([&] {
        seasonal_series(out.data(), out.size(), period, amplitude, trend, noise_level, base_level,
                        seed, spec);
      }))
    return nullptr;
  return frame::wrap_f64(std::move(out));
}

const frame::FunctionRow kRows[] = {
    VELMORA_FN("random_walk",
               "(length, drift, volatility, start_value, seed, innov_dist, innov_param)", nullptr,
               random_walk),
    VELMORA_FN("seasonal",
               "(length, seasonality_period, seasonality_amplitude, trend, noise_level, base_level, "
               "seed, innov_dist=0, innov_param=0.0)",
               nullptr, seasonal),
};

}  // namespace

std::span<const frame::FunctionRow> statistical_rows() { return kRows; }

}  // namespace velmora::bindings
