// Stochastic volatility (Heston- and SABR-type Euler paths) and Markov
// regime-switching AR(1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "rng/rng.hpp"

namespace velmora {

struct StochasticVolatilityParams {
  int32_t model_type = 0;  // 0 Heston-type, anything else SABR-type
  double initial_price = 0.0;
  double initial_vol = 0.0;
  double drift = 0.0;
  double mean_vol = 0.0;
  double vol_mean_reversion = 0.0;
  double vol_of_vol = 0.0;
  double correlation = 0.0;
  double beta_param = 0.0;
  double dt = 0.0;
  int32_t output_type = 0;  // 0 prices, 1 log returns, else volatility
};

// Requires length >= 1.
void stochastic_volatility_path(double* out, std::size_t length,
                                const StochasticVolatilityParams& p, uint64_t seed,
                                const InnovationSpec& spec);

struct RegimeSwitchingInputs {
  int32_t n_regimes = 0;
  std::span<const double> means;
  std::span<const double> variances;
  std::span<const double> ar_coeffs;
  std::span<const double> transition;  // row-major K x K
  std::span<const double> stationary;  // read only when initial_regime < 0
  int32_t initial_regime = 0;
};

// Empty when the core can serve the inputs; otherwise the reason. Covers
// what would index outside the arrays: K < 1, parameter arrays shorter than
// K, a transition matrix shorter than K x K, an initial regime >= K.
std::string regime_switching_layout_error(const RegimeSwitchingInputs& in);

// Requires length >= 1 and an empty regime_switching_layout_error.
void regime_switching_series(double* out, std::size_t length, const RegimeSwitchingInputs& in,
                             uint64_t seed, const InnovationSpec& spec);

}  // namespace velmora
