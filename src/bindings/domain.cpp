// Python entries of the domain submodule.
#include <cmath>

#include "bindings/tables.hpp"
#include "generators/domain/domain.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;
using frame::ArrayView;

PyObject* intermittent_demand(Args& a) {
  int32_t length;
  IntermittentDemandParams p;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(p.demand_probability) || !a.int32(p.demand_distribution) ||
      !a.float64(p.demand_mean) || !a.float64(p.demand_std) || !a.int32(p.intermittent_pattern) ||
      !a.int32(p.cluster_size) || !a.int32(p.seasonal_period) || !a.float64(p.seasonal_peak_prob) ||
      !a.float64(p.min_demand) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (p.intermittent_pattern == kDemandPatternSeasonal && p.seasonal_period == 0) {
    return frame::value_error("seasonal_period must be non-zero for the seasonal pattern");
  }
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    intermittent_demand_series(out, n, p, seed);
  });
}

PyObject* daily_active_users(Args& a) {
  int32_t length;
  DailyActiveUsersParams p;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(p.base_users) || !a.float64(p.growth_rate) ||
      !a.float64(p.weekend_factor) || !a.boolean(p.weekly_pattern) ||
      !a.float64(p.event_probability) || !a.float64(p.event_impact_min) ||
      !a.float64(p.event_impact_max) || !a.float64(p.event_decay_rate) || !a.float64(p.noise_std) ||
      !a.float64(p.step_hours) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (p.step_hours <= 0.0) return frame::value_error("step_hours must be > 0");
  std::vector<double> values(static_cast<std::size_t>(length));
  std::vector<int32_t> events(static_cast<std::size_t>(length));
  if (!frame::run_released([&] {
        daily_active_users_series(values.data(), events.data(), values.size(), p, seed);
      }))
    return nullptr;
  return frame::tuple_of({frame::wrap_f64(std::move(values)), frame::wrap_i32(std::move(events))});
}

PyObject* energy_load(Args& a) {
  int32_t length;
  EnergyLoadParams p;
  ArrayView<const int32_t> holidays;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(p.base_load) || !a.int32(p.load_type) ||
      !a.boolean(p.daily_pattern) || !a.float64(p.daily_amplitude) ||
      !a.boolean(p.weekly_pattern) || !a.float64(p.weekly_amplitude) ||
      !a.boolean(p.yearly_pattern) || !a.float64(p.yearly_amplitude) ||
      !a.boolean(p.temperature_sensitive) || !a.float64(p.temperature_sensitivity) ||
      !a.float64(p.base_temperature) || !a.int32(p.morning_peak_hour) ||
      !a.int32(p.evening_peak_hour) || !a.float64(p.peak_amplitude) ||
      !a.float64(p.holiday_effect) || !a.array(holidays) || !a.float64(p.extreme_weather_prob) ||
      !a.float64(p.extreme_weather_impact) || !a.float64(p.noise_std) ||
      !a.float64(p.step_hours) || !a.uint64(seed))
    return nullptr;
  p.holiday_days = {holidays.data, holidays.size};
  if (length < 1) return frame::value_error("length must be > 0");
  if (p.step_hours <= 0.0) return frame::value_error("step_hours must be > 0");
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) { energy_load_series(out, n, p, seed); });
}

PyObject* vital_signs(Args& a) {
  int32_t length;
  VitalSignsParams p;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(p.baseline_mean) || !a.float64(p.baseline_std) ||
      !a.float64(p.min_val) || !a.float64(p.max_val) || !a.boolean(p.include_circadian) ||
      !a.float64(p.circadian_magnitude) || !a.boolean(p.include_hrv) ||
      !a.boolean(p.include_events) || !a.float64(p.event_probability) ||
      !a.int32(p.vital_sign_type) || !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  if (!(p.min_val <= p.max_val)) {
    return frame::value_error("min_val must be <= max_val and neither may be NaN");
  }
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) { vital_signs_series(out, n, p, seed); });
}

PyObject* iot_sensor(Args& a) {
  int32_t length;
  IotSensorParams p;
  double spatial_correlation;  // accepted for compatibility; no effect
  uint64_t seed;
  if (!a.int32(length) || !a.float64(p.base_value) || !a.float64(p.trend) ||
      !a.float64(p.amplitude) || !a.float64(p.period) || !a.float64(p.measurement_noise) ||
      !a.float64(p.drift_rate) || !a.float64(p.drift_noise) || !a.boolean(p.battery_degradation) ||
      !a.float64(p.battery_life) || !a.float64(p.battery_degradation_rate) ||
      !a.float64(p.calibration_offset) || !a.int32(p.failure_mode) ||
      !a.float64(p.failure_probability) || !a.int32(p.failure_duration) ||
      !a.optional_float64(p.stuck_value) || !a.float64(spatial_correlation) ||
      !a.uint64(seed))
    return nullptr;
  (void)spatial_correlation;
  if (length < 1) return frame::value_error("length must be > 0");
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) { iot_sensor_series(out, n, p, seed); });
}

PyObject* clickstream(Args& a) {
  int32_t length;
  ClickstreamParams p;
  uint64_t seed;
  if (!a.int32(length) || !a.float64(p.base_sessions) || !a.float64(p.conversion_mult) ||
      !a.float64(p.bounce_mult) || !a.float64(p.depth_mult) || !a.float64(p.seasonality_amp) ||
      !a.float64(p.conversion_rate) || !a.float64(p.bounce_rate) ||
      !a.float64(p.avg_session_depth) || !a.boolean(p.include_seasonality) ||
      !a.boolean(p.include_bots) || !a.float64(p.bot_fraction) || !a.int32(p.output_type) ||
      !a.uint64(seed))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) { clickstream_series(out, n, p, seed); });
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/domain_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> domain_rows() { return kRows; }

}  // namespace velmora::bindings
