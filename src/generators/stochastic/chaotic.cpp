/*
 * Generates a series from one of three deterministic systems chosen by system_id: a logistic map,
 * a Mackey-Glass delay equation or the Lorenz system. Each starts from a seed-perturbed point and
 * runs through a discarded burn-in. Only the start draws and the optional observation noise use
 * the random stream: start values first, then one normal per output. Lorenz is integrated with
 * fourth-order Runge-Kutta and records x once per sample interval.
 */
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "common/errors.hpp"
#include "common/numeric.hpp"
#include "generators/stochastic/chaotic_system.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

constexpr std::size_t kMapBurnIn = 500;
constexpr std::size_t kLorenzBurnIn = 1000;

void logistic_map(double* out, std::size_t n, double r, double u) {
  // The first 500 iterates are dropped so the start point's transient never reaches the output.
  for (std::size_t k = 0; k < kMapBurnIn; ++k) u = (1.0 - u) * (r * u);
  for (std::size_t j = 0; j < n; ++j) {
    u = (1.0 - u) * (r * u);
    out[j] = u;
  }
}

// Unit-step Euler. The delayed value at step i is the one recorded at step
// i - (tau + 1), or the start value before that, so the whole record (which
// the burn-in needs anyway) serves as the ring.
void mackey_glass(double* out, std::size_t n, double beta, double gamma, double power,
                  int32_t tau, double v) {
  // steps = n + 500 must not wrap size_t; an over-long request throws instead of allocating a
  // short record.
  if (n > std::vector<double>().max_size() - kMapBurnIn) {
    throw std::length_error("mackey-glass: too long");  // n + burn-in must not wrap
  }
  const std::size_t steps = n + kMapBurnIn;
  const std::size_t lag = static_cast<std::size_t>(tau) + 1;
  std::vector<double> record(steps);
  const double start = v;
  for (std::size_t i = 0; i < steps; ++i) {
    // With tau = 0 the lag is 1, so the delayed value is the previous step's result; tau = 17
    // reads record[i - 18].
    const double d = i >= lag ? record[i - lag] : start;
    v = v + ((beta * d) / (std::pow(d, power) + 1.0) - gamma * v);
    record[i] = v;
  }
  std::copy(record.begin() + kMapBurnIn, record.end(), out);
}

struct Vec3 {
  double x, y, z;
};

struct Lorenz {
  double sigma, rho, beta;
  Vec3 f(const Vec3& s) const {
    return {(s.y - s.x) * sigma, (rho - s.z) * s.x - s.y, s.x * s.y - beta * s.z};
  }
};

void lorenz(double* out, std::size_t n, const Lorenz& sys, double h, Vec3 s) {
  // Each recorded sample spans about one time unit: h = 0.01 gives 100 Runge-Kutta steps per
  // sample.
  const int64_t per_sample = detail::lorenz_steps_per_sample(h);
  const double half = 0.5 * h;
  const double sixth = h / 6.0;
  const std::size_t samples = n + kLorenzBurnIn;
  for (std::size_t rec = 0; rec < samples; ++rec) {
    for (int64_t step = 0; step < per_sample; ++step) {
      const Vec3 k1 = sys.f(s);
      const Vec3 k2 = sys.f({s.x + k1.x * half, s.y + k1.y * half, s.z + k1.z * half});
      const Vec3 k3 = sys.f({s.x + k2.x * half, s.y + k2.y * half, s.z + k2.z * half});
      const Vec3 k4 = sys.f({s.x + k3.x * h, s.y + k3.y * h, s.z + k3.z * h});
      s.x = s.x + ((2.0 * k3.x + (k1.x + 2.0 * k2.x)) + k4.x) * sixth;
      s.y = s.y + ((2.0 * k3.y + (k1.y + 2.0 * k2.y)) + k4.y) * sixth;
      s.z = s.z + ((2.0 * k3.z + (k1.z + 2.0 * k2.z)) + k4.z) * sixth;
    }
    if (rec >= kLorenzBurnIn) out[rec - kLorenzBurnIn] = s.x;
  }
}

}  // namespace

int64_t detail::lorenz_steps_per_sample(double dt) {
  const int64_t steps = saturating_cast<int64_t>(1.0 / dt);
  // 1/dt saturates into int64 for zero or tiny dt and is then held to 1..100000. A step above 1,
  // or a negative one, still takes one step per sample.
  return std::min<int64_t>(std::max<int64_t>(steps, 1), 100000);
}

Status chaotic_system_check(const ChaoticSystemParams& p) {
  if (p.system_id == kChaoticMackeyGlass && p.mg_tau < 0) return Status::error("mg_tau must be >= 0");
  return Status::ok();
}

void chaotic_system_series(std::span<double> out, const ChaoticSystemParams& p, uint64_t seed) {
  const std::size_t n = out.size();
  const double spread = p.initial_perturbation;
  Rng rng(seed);
  if (p.system_id == kChaoticLogistic) {
    // The logistic start is clamped to 0.01..0.99 so that a wide perturbation cannot start the map
    // outside the unit interval.
    const double u0 = clamp_keep_nan(rng.standard_normal() * spread + 0.5, 0.01, 0.99);
    logistic_map(out.data(), n, p.logistic_r, u0);
  } else if (p.system_id == kChaoticMackeyGlass) {
    // The lag computation in mackey_glass needs tau >= 0, so this aborts even when
    // chaotic_system_check was skipped.
    if (p.mg_tau < 0) internal_abort("mackey-glass delay must be >= 0: mg_tau negative");
    const double v0 = rng.standard_normal() * spread + 1.2;
    mackey_glass(out.data(), n, p.mg_beta, p.mg_gamma, p.mg_n, p.mg_tau, v0);
  } else {
    // Any system_id other than the two above runs Lorenz, with its three start draws taken in x,
    // y, z order.
    const double z1 = rng.standard_normal();
    const double z2 = rng.standard_normal();
    const double z3 = rng.standard_normal();
    const Vec3 start{z1 * spread + 1.0, z2 * spread + 1.0, z3 * spread + 1.0};
    lorenz(out.data(), n, Lorenz{p.sigma, p.rho, p.beta}, p.dt, start);
  }
  // Noise is added after the whole path is built, so it never feeds back into the dynamics.
  if (p.observation_noise > 0.0) {
    for (std::size_t j = 0; j < n; ++j) out[j] = rng.normal(0.0, p.observation_noise) + out[j];
  }
}

}  // namespace velmora
