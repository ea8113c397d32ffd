// Batch adapters of the domain generators.
#include <vector>

#include "batch/kinds.hpp"
#include "generators/domain/domain.hpp"

namespace velmora::kinds {

VELMORA_KIND_ADAPTER(intermittent_demand) {
  (void)arrays;
  IntermittentDemandParams p;
  p.demand_probability = s[0];
  p.demand_distribution = scalar_int(s[1]);
  p.demand_mean = s[2];
  p.demand_std = s[3];
  p.intermittent_pattern = scalar_int(s[4]);
  p.cluster_size = scalar_int(s[5]);
  p.seasonal_period = scalar_int(s[6]);
  p.seasonal_peak_prob = s[7];
  p.min_demand = s[8];
  if (length > 0 && p.intermittent_pattern == kDemandPatternSeasonal && p.seasonal_period == 0) {
    return Status::error("intermittent_demand: seasonal_period must be non-zero for the seasonal pattern");
  }
  intermittent_demand_series(out, length, p, seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(energy_load) {
  std::vector<int32_t> holidays;
  if (!arrays.empty()) {
    holidays.reserve(arrays[0].size());
    for (double d : arrays[0]) holidays.push_back(scalar_int(d));
  }
  EnergyLoadParams p;
  p.base_load = s[0];
  p.load_type = scalar_int(s[1]);
  p.daily_pattern = scalar_flag(s[2]);
  p.daily_amplitude = s[3];
  p.weekly_pattern = scalar_flag(s[4]);
  p.weekly_amplitude = s[5];
  p.yearly_pattern = scalar_flag(s[6]);
  p.yearly_amplitude = s[7];
  p.temperature_sensitive = scalar_flag(s[8]);
  p.temperature_sensitivity = s[9];
  p.base_temperature = s[10];
  p.morning_peak_hour = scalar_int(s[11]);
  p.evening_peak_hour = scalar_int(s[12]);
  p.peak_amplitude = s[13];
  p.holiday_effect = s[14];
  p.holiday_days = holidays;
  p.extreme_weather_prob = s[15];
  p.extreme_weather_impact = s[16];
  p.noise_std = s[17];
  p.step_hours = s[18];
  energy_load_series(out, length, p, seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(vital_signs) {
  (void)arrays;
  VitalSignsParams p;
  p.baseline_mean = s[0];
  p.baseline_std = s[1];
  p.min_val = s[2];
  p.max_val = s[3];
  p.include_circadian = scalar_flag(s[4]);
  p.circadian_magnitude = s[5];
  p.include_hrv = scalar_flag(s[6]);
  p.include_events = scalar_flag(s[7]);
  p.event_probability = s[8];
  p.vital_sign_type = scalar_int(s[9]);
  vital_signs_series(out, length, p, seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(clickstream) {
  (void)arrays;
  ClickstreamParams p;
  p.base_sessions = s[0];
  p.conversion_mult = s[1];
  p.bounce_mult = s[2];
  p.depth_mult = s[3];
  p.seasonality_amp = s[4];
  p.conversion_rate = s[5];
  p.bounce_rate = s[6];
  p.avg_session_depth = s[7];
  p.include_seasonality = scalar_flag(s[8]);
  p.include_bots = scalar_flag(s[9]);
  p.bot_fraction = s[10];
  p.output_type = scalar_int(s[11]);
  clickstream_series(out, length, p, seed);
  return Status::ok();
}

}  // namespace velmora::kinds
