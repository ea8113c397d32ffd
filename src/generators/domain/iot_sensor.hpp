// Sensor readings with trend, season, drift, battery ageing and failures.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/domain/generated/iot_sensor_params.hpp"

namespace velmora {

// Requires at least one value.
void iot_sensor_series(std::span<double> out, const IotSensorParams& p, uint64_t seed);

}  // namespace velmora
