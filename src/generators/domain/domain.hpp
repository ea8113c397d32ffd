// Application-domain simulators: energy load, IoT sensor, clickstream, daily
// active users, vital signs and intermittent demand. Fields of each parameter
// record follow the Python signature order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "rng/rng.hpp"

namespace velmora {

struct EnergyLoadParams {
  double base_load = 0.0;
  int32_t load_type = 0;
  bool daily_pattern = false;
  double daily_amplitude = 0.0;
  bool weekly_pattern = false;
  double weekly_amplitude = 0.0;
  bool yearly_pattern = false;
  double yearly_amplitude = 0.0;
  bool temperature_sensitive = false;
  double temperature_sensitivity = 0.0;
  double base_temperature = 0.0;
  int32_t morning_peak_hour = 0;
  int32_t evening_peak_hour = 0;
  double peak_amplitude = 0.0;
  double holiday_effect = 0.0;
  std::span<const int32_t> holiday_days;
  double extreme_weather_prob = 0.0;
  double extreme_weather_impact = 0.0;
  double noise_std = 0.0;
  double step_hours = 1.0;
};

// Accepts length 0 (returns at once).
void energy_load_series(double* out, std::size_t length, const EnergyLoadParams& p, uint64_t seed);

struct IotSensorParams {
  double base_value = 0.0;
  double trend = 0.0;
  double amplitude = 0.0;
  double period = 0.0;
  double measurement_noise = 0.0;
  double drift_rate = 0.0;
  double drift_noise = 0.0;
  bool battery_degradation = false;
  double battery_life = 0.0;
  double battery_degradation_rate = 0.0;
  double calibration_offset = 0.0;
  int32_t failure_mode = 0;  // 1 dropout, 2 intermittent, 3 stuck, else none
  double failure_probability = 0.0;
  int32_t failure_duration = 0;
  std::optional<double> stuck_value;
};

// Requires length >= 1.
void iot_sensor_series(double* out, std::size_t length, const IotSensorParams& p, uint64_t seed);

struct ClickstreamParams {
  double base_sessions = 0.0;
  double conversion_mult = 0.0;
  double bounce_mult = 0.0;
  double depth_mult = 0.0;
  double seasonality_amp = 0.0;
  double conversion_rate = 0.0;
  double bounce_rate = 0.0;
  double avg_session_depth = 0.0;
  bool include_seasonality = false;
  bool include_bots = false;
  double bot_fraction = 0.0;
  int32_t output_type = 0;  // 0 sessions, 1 page views, 2 conversions, 3 bounce rate
};

// Requires 1 <= length <= INT32_MAX (burst positions are drawn as int32).
void clickstream_series(double* out, std::size_t length, const ClickstreamParams& p, uint64_t seed);

struct DailyActiveUsersParams {
  double base_users = 0.0;
  double growth_rate = 0.0;
  double weekend_factor = 0.0;
  bool weekly_pattern = false;
  double event_probability = 0.0;
  double event_impact_min = 0.0;
  double event_impact_max = 0.0;
  double event_decay_rate = 0.0;
  double noise_std = 0.0;
  double step_hours = 1.0;
};

// Fills `length` user counts and event indicators (1 where an event starts).
void daily_active_users_series(double* out, int32_t* events, std::size_t length,
                               const DailyActiveUsersParams& p, uint64_t seed);

struct VitalSignsParams {
  double baseline_mean = 0.0;
  double baseline_std = 0.0;
  double min_val = 0.0;
  double max_val = 0.0;
  bool include_circadian = false;
  double circadian_magnitude = 0.0;
  bool include_hrv = false;
  bool include_events = false;
  double event_probability = 0.0;
  int32_t vital_sign_type = 0;
};

// Requires length >= 1.
void vital_signs_series(double* out, std::size_t length, const VitalSignsParams& p, uint64_t seed);

struct IntermittentDemandParams {
  double demand_probability = 0.0;
  int32_t demand_distribution = 0;  // 1 neg. binomial, 2 lognormal, 3 gamma, else Poisson
  double demand_mean = 0.0;
  double demand_std = 0.0;
  int32_t intermittent_pattern = 0;  // 0 independent, 1 clustered, 2 seasonal, else none
  int32_t cluster_size = 0;
  int32_t seasonal_period = 0;
  double seasonal_peak_prob = 0.0;
  double min_demand = 0.0;
};

inline constexpr int32_t kDemandPatternSeasonal = 2;

// Accepts length 0. The seasonal pattern needs seasonal_period != 0.
void intermittent_demand_series(double* out, std::size_t length, const IntermittentDemandParams& p,
                                uint64_t seed);

}  // namespace velmora
