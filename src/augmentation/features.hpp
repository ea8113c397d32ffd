// The four basic features of a series: spectral entropy, strength of trend,
// strength of seasonality and lag-1 autocorrelation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "augmentation/decompose.hpp"
#include "common/errors.hpp"

namespace velmora {

struct BasicFeatures {
  double spectral_entropy = 0.0;
  double trend_strength = 0.0;
  double seasonal_strength = 0.0;
  double acf1 = 0.0;
};

// clamp(v, 0, 1) of the feature code; a NaN passes through.
double clamp_unit(double v);

Status spectral_entropy(std::span<const double> x, double& out);
double trend_strength(const Decomposition& d);
// `seasonal` is whether the decomposition estimated a seasonal component.
double seasonal_strength(const Decomposition& d, bool seasonal);
double acf1(std::span<const double> x);

// The four features of x and its decomposition d (made with `period`).
Status basic_features_of(std::span<const double> x, std::optional<uint64_t> period,
                         const Decomposition& d, BasicFeatures& out);

// Validates, decomposes and measures.
Status basic_features(std::span<const double> x, std::optional<uint64_t> period, BasicFeatures& out);

}  // namespace velmora
