// Mixture autoregression (MAR): at every step one of K AR components is
// picked by its mixing weight and the new value is that component's AR
// prediction plus its intercept plus its own scaled innovation. The model is
// either drawn from ranges (random mode) or given in five arrays (fixed
// mode); generation runs under an accept/reject loop of at most 8 attempts.
//
// mar_check and mar_series serve the batch kind and MAR feature scoring,
// which both read the flat layout into MarParams (batch/mar_layout.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/cumulative_pick.hpp"
#include "common/errors.hpp"
#include "generators/mar/generated/mar_params.hpp"
#include "rng/rng.hpp"

namespace velmora {

// The ranges of the random-mode draws and of the burn-in ("invalid
// configuration"). Expects finite values.
Status mar_check(const MarParams& p);

// Fills out with one accepted MAR series, or returns a message: a fixed
// configuration that does not parse or never yields an accepted series, or
// a work buffer larger than the machine can hold (reported, not thrown).
// Expects p to pass mar_check. Same inputs, same output; no state between
// calls. The arrays are read only in fixed mode.
Status mar_series(std::span<double> out, const MarParams& p, uint64_t seed);

// The steps of mar_series, exposed for their tests.
namespace detail {

inline constexpr int kMarAttempts = 8;

// Where one component's AR coefficients sit in MarConfig::coefficients.
// Lags 1..head_count form one run; a seasonal factor adds a second run of
// tail_count lags from tail_lag on. Lags between the runs have coefficient
// zero and are not stored, so a seasonal lag of 1e9 costs no memory.
struct MarComponent {
  std::size_t head_offset = 0;
  std::size_t head_count = 0;
  std::size_t tail_lag = 0;  // 0: no second run
  std::size_t tail_offset = 0;
  std::size_t tail_count = 0;

  std::size_t order() const { return tail_count != 0 ? tail_lag + tail_count - 1 : head_count; }
};

struct MarConfig {
  std::vector<double> weights;
  std::vector<double> intercepts;
  std::vector<double> sigmas;
  std::vector<MarComponent> components;
  std::vector<double> coefficients;

  std::size_t size() const { return components.size(); }
  std::size_t max_order() const;
  // Coefficients of component i for lags 1..order(), zeros included.
  std::vector<double> dense_coefficients(std::size_t i) const;
};

// Random mode: draws one configuration from the ranges of p.
MarConfig sample_mar_config(const MarParams& p, Rng& rng);

// Fixed mode: the configuration in p's five arrays; on failure the message.
Status parse_fixed_mar_config(const MarParams& p, MarConfig& config);

// Buffers reused across the attempts of one mar_series call.
class MarWorkspace {
 public:
  // A buffer of at least n values (contents unspecified).
  double* buffer(std::size_t n);
  CumulativePick pick;

 private:
  std::unique_ptr<double[]> data_;
  std::size_t capacity_ = 0;
};

// One simulation: P = max order starting values, then burn_in + length
// steps; the last `length` values go to out. Returns false when any
// simulated value was not finite.
bool simulate_mar(double* out, std::size_t length, const MarConfig& config, std::size_t burn_in,
                  const InnovationSpec& spec, Rng& rng, MarWorkspace& workspace);

// Durbin-Levinson: partial autocorrelations r[0..p) (lag 1 first) to the
// coefficients phi[0..p) of a stationary AR(p). scratch holds p values.
void durbin_levinson(const double* r, std::size_t p, double* phi, double* scratch);

// Multiplies 1 - sum phi_j B^j by (1 - seasonal_coef B^d) and appends the
// resulting AR coefficients (order p + d) to `coefficients` as runs.
MarComponent append_seasonal_ar(const double* phi, std::size_t p, std::size_t d,
                                double seasonal_coef, std::vector<double>& coefficients);

}  // namespace detail
}  // namespace velmora
