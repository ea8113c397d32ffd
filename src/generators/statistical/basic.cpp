#include "generators/statistical/random_walk.hpp"
#include "generators/statistical/seasonal.hpp"
#include "rng/rng.hpp"

#include <algorithm>
#include <cmath>

#include "common/numeric.hpp"

namespace velmora {

namespace {

// Normal innovations (the common case) are drawn a block at a time into the
// output and finished in place: the same draws and arithmetic as a call of
// draw_innovation per value, without its dispatch in the loop. Nothing is
// drawn, and so nothing checked, for an empty series.
constexpr std::size_t kBlock = 256;

bool normal_innovations(const InnovationSpec& spec) {
  return spec.innov_dist < kInnovStudentT || spec.innov_dist > kInnovSkewNormal;
}

template <class Finish>
void blocked_normal(Rng& rng, double* out, std::size_t length, double scale, Finish&& finish) {
  for (std::size_t b = 0; b < length; b += kBlock) {
    const std::size_t n = std::min(kBlock, length - b);
    rng.normal_vector(out + b, n, 0.0, scale);
    finish(b, n);
  }
}

}  // namespace

void random_walk_series(std::span<double> series, const RandomWalkParams& p, uint64_t seed) {
  double* const out = series.data();
  const std::size_t length = series.size();
  const double drift = p.drift;
  Rng rng(seed);
  double x = p.start_value;
  if (normal_innovations(p.innov)) {
    blocked_normal(rng, out, length, p.volatility, [&](std::size_t b, std::size_t n) {
      for (std::size_t i = b; i < b + n; ++i) {
        x = x + (out[i] + drift);
        out[i] = x;
      }
    });
    return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    double e = draw_innovation(rng, p.volatility, p.innov);
    x = x + (e + drift);
    out[i] = x;
  }
}

void seasonal_series(std::span<double> series, const SeasonalParams& p, uint64_t seed) {
  double* const out = series.data();
  const std::size_t length = series.size();
  Rng rng(seed);
  // A zero period is not rejected here: the phase becomes non-finite and so
  // does every value, as batch callers expect.
  const double omega = kTwoPi / static_cast<double>(p.seasonality_period);
  // With a zero amplitude and a finite phase the sine term is a signed zero,
  // and adding it to base_level changes nothing unless base_level is -0.0:
  // skipping sin() then gives the same bits at a fraction of the cost.
  const bool flat = p.seasonality_amplitude == 0.0 && std::isfinite(omega) &&
                    !(p.base_level == 0.0 && std::signbit(p.base_level));
  if (flat && normal_innovations(p.innov)) {
    blocked_normal(rng, out, length, p.noise_level, [&](std::size_t b, std::size_t n) {
      for (std::size_t i = b; i < b + n; ++i) {
        out[i] = out[i] + (p.base_level + p.trend * static_cast<double>(i));
      }
    });
    return;
  }
  if (flat) {
    for (std::size_t i = 0; i < length; ++i) {
      double e = draw_innovation(rng, p.noise_level, p.innov);
      out[i] = e + (p.base_level + p.trend * static_cast<double>(i));
    }
    return;
  }
  for (std::size_t i = 0; i < length; ++i) {
    double e = draw_innovation(rng, p.noise_level, p.innov);
    const double t = static_cast<double>(i);
    out[i] = e + ((std::sin(t * omega) * p.seasonality_amplitude + p.base_level) + p.trend * t);
  }
}

}  // namespace velmora
