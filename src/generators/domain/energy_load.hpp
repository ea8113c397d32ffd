// Hourly electricity load: daily, weekly and yearly profiles, temperature,
// holidays, extreme weather and noise.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/domain/generated/energy_load_params.hpp"

namespace velmora {

// Fills out; accepts an empty span.
void energy_load_series(std::span<double> out, const EnergyLoadParams& p, uint64_t seed);

}  // namespace velmora
