// Daily active users: compound growth, weekend dips and decaying event boosts.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/domain/generated/daily_active_users_params.hpp"

namespace velmora {

// Fills out with user counts and events (same size) with 1 where an event
// starts.
void daily_active_users_series(std::span<double> out, std::span<int32_t> events,
                               const DailyActiveUsersParams& p, uint64_t seed);

}  // namespace velmora
