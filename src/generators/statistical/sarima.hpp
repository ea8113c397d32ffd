// Seasonal ARIMA: noise filtered through the expanded MA and AR polynomials,
// plus a level or a drift, integrated, with a warm-up prefix dropped.
#pragma once

#include <cstdint>
#include <span>

#include "common/errors.hpp"
#include "generators/statistical/generated/sarima_params.hpp"

namespace velmora {

// Orders and warm-up that keep every index of a series of `length` values in
// bounds; an error message otherwise.
Status sarima_check(const SarimaParams& p, int32_t length);

// Fills out (at most INT32_MAX values); inputs failing sarima_check abort
// internally.
void sarima_series(std::span<double> out, const SarimaParams& p, uint64_t seed);

}  // namespace velmora
