// Hourly web traffic: sessions, page views, conversions or bounce rate.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/domain/generated/clickstream_params.hpp"

namespace velmora {

// Requires 1 <= out.size() <= INT32_MAX (burst positions are drawn as int32).
void clickstream_series(std::span<double> out, const ClickstreamParams& p, uint64_t seed);

}  // namespace velmora
