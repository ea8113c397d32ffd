// Classical additive decomposition x = trend + seasonal + residual by
// centred moving averages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors.hpp"

namespace velmora {

// Zero-variance threshold of the feature code (double machine epsilon).
inline constexpr double kFeatureEps = 2.220446049250313e-16;

struct Decomposition {
  std::vector<double> trend;
  std::vector<double> seasonal;
  std::vector<double> residual;
};

// At least 3 finite values; a period, when given, of at least 2.
Status check_decomposable(std::span<const double> x, std::optional<uint64_t> period);

// True when the period is given and fits two full cycles.
bool seasonal_flag(std::size_t n, std::optional<uint64_t> period);

// Odd moving-average window for n values and the period.
std::size_t trend_window(std::size_t n, std::optional<uint64_t> period);

Status classical_decomposition(std::span<const double> x, std::optional<uint64_t> period,
                               Decomposition& out);

}  // namespace velmora
