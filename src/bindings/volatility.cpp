// Python entries of the volatility submodule.
#include "bindings/tables.hpp"
#include "generators/volatility/volatility.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;
using frame::ArrayView;

PyObject* stochastic_volatility(Args& a) {
  int32_t length;
  StochasticVolatilityParams p;
  uint64_t seed;
  InnovationSpec spec;
  if (!a.int32(length) || !a.int32(p.model_type) || !a.float64(p.initial_price) ||
      !a.float64(p.initial_vol) || !a.float64(p.drift) || !a.float64(p.mean_vol) ||
      !a.float64(p.vol_mean_reversion) || !a.float64(p.vol_of_vol) || !a.float64(p.correlation) ||
      !a.float64(p.beta_param) || !a.float64(p.dt) || !a.int32(p.output_type) || !a.uint64(seed) ||
      !a.int32(spec.innov_dist) || !a.float64(spec.innov_param))
    return nullptr;
  if (length < 1) return frame::value_error("length must be > 0");
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    stochastic_volatility_path(out, n, p, seed, spec);
  });
}

PyObject* regime_switching(Args& a) {
  int32_t length;
  RegimeSwitchingInputs in;
  ArrayView<const double> means, variances, ar, transition, stationary;
  uint64_t seed;
  InnovationSpec spec;
  if (!a.int32(length) || !a.int32(in.n_regimes) || !a.array(means) || !a.array(variances) ||
      !a.array(ar) || !a.array(transition) || !a.array(stationary) || !a.int32(in.initial_regime) ||
      !a.uint64(seed) || !a.int32(spec.innov_dist) || !a.float64(spec.innov_param))
    return nullptr;
  in.means = {means.data, means.size};
  in.variances = {variances.data, variances.size};
  in.ar_coeffs = {ar.data, ar.size};
  in.transition = {transition.data, transition.size};
  in.stationary = {stationary.data, stationary.size};

  if (length < 1) return frame::value_error("length must be > 0");
  if (in.n_regimes < 1) return frame::value_error("n_regimes must be > 0");
  if (in.initial_regime < 0 && in.stationary.size() < static_cast<std::size_t>(in.n_regimes)) {
    return frame::value_error("stationary_probs must have n_regimes entries when initial_regime < 0");
  }
  if (std::string err = regime_switching_layout_error(in); !err.empty()) {
    return frame::value_error(err);
  }
  return frame::generate_f64(static_cast<std::size_t>(length), [&](double* out, std::size_t n) {
    regime_switching_series(out, n, in, seed, spec);
  });
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/volatility_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> volatility_rows() { return kRows; }

}  // namespace velmora::bindings
