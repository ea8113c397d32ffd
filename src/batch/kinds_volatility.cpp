// Batch adapters of the volatility generators.
#include "batch/kinds.hpp"
#include "generators/volatility/volatility.hpp"

namespace velmora::kinds {

VELMORA_KIND_ADAPTER(stochastic_volatility) {
  (void)arrays;
  StochasticVolatilityParams p;
  p.model_type = scalar_int(s[0]);
  p.initial_price = s[1];
  p.initial_vol = s[2];
  p.drift = s[3];
  p.mean_vol = s[4];
  p.vol_mean_reversion = s[5];
  p.vol_of_vol = s[6];
  p.correlation = s[7];
  p.beta_param = s[8];
  p.dt = s[9];
  p.output_type = scalar_int(s[10]);
  stochastic_volatility_path(out, length, p, seed, InnovationSpec{scalar_int(s[11]), s[12]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(regime_switching) {
  RegimeSwitchingInputs in;
  in.n_regimes = scalar_int(s[0]);
  in.initial_regime = scalar_int(s[1]);
  in.means = arrays[0];
  in.variances = arrays[1];
  in.ar_coeffs = arrays[2];
  in.transition = arrays[3];
  in.stationary = arrays[4];
  // The batch path skips the Python checks, but never indexes past an array.
  if (std::string err = regime_switching_layout_error(in); !err.empty()) {
    return Status::error("regime_switching: " + err);
  }
  regime_switching_series(out, length, in, seed, InnovationSpec{scalar_int(s[2]), s[3]});
  return Status::ok();
}

}  // namespace velmora::kinds
