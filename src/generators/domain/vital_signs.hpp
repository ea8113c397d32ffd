// Per-minute vital sign: baseline, drift, circadian rhythm, HRV, events and
// noise, clamped to [min_val, max_val].
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/domain/generated/vital_signs_params.hpp"

namespace velmora {

// The clamp range of the Python entry: min_val <= max_val, neither NaN. The
// batch path has never asked for it.
Status vital_signs_bounds_check(const VitalSignsParams& p);

// Requires at least one value.
void vital_signs_series(std::span<double> out, const VitalSignsParams& p, uint64_t seed);

}  // namespace velmora
