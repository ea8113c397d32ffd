// Draw-order pins of the domain cores, replayed from a fresh Rng stream.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/numeric.hpp"
#include "generators/domain/energy_load.hpp"
#include "generators/domain/intermittent_demand.hpp"
#include "generators/domain/vital_signs.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

constexpr uint64_t kSeed = 987654321;

TEST(EnergyLoad, TemperatureThenWeatherThenNoiseDraws) {
  // Sensitivity 0 keeps the temperature out of the value but not out of the
  // stream: n normals, n uniforms, then the n noise normals.
  for (bool temperature : {false, true}) {
    EnergyLoadParams p;
    p.base_load = 1e6;
    p.temperature_sensitive = temperature;
    p.temperature_sensitivity = 0.0;
    p.noise_std = 3.0;
    p.step_hours = 1.0;
    const std::size_t n = 700;  // crosses the 312-word regeneration twice
    std::vector<double> out(n);
    energy_load_series({out.data(), n}, p, kSeed);

    Rng rng(kSeed);
    if (temperature) {
      for (std::size_t i = 0; i < n; ++i) (void)rng.standard_normal();
    }
    for (std::size_t i = 0; i < n; ++i) (void)rng.uniform01();
    for (std::size_t i = 0; i < n; ++i) {
      const double z = rng.standard_normal();
      ASSERT_EQ(out[i], fmax_nan((z * 3.0 + 0.0) + 1e6, 0.0)) << "i=" << i;
    }
  }
}

TEST(EnergyLoad, EmptyOutputDrawsAndChecksNothing) {
  EnergyLoadParams p;
  p.noise_std = std::nan("");  // would abort if the noise pass ran
  energy_load_series({}, p, kSeed);
}

TEST(VitalSigns, AllOptionsOffDrawsBaselineDriftAndNoise) {
  VitalSignsParams p;
  p.baseline_mean = 70.0;
  p.baseline_std = 4.0;
  p.min_val = -1e9;
  p.max_val = 1e9;
  const std::size_t n = 500;
  std::vector<double> out(n);
  vital_signs_series({out.data(), n}, p, kSeed);

  Rng rng(kSeed);
  const double b = 70.0 + (0.0 + (0.3 * 4.0) * rng.standard_normal());
  std::vector<double> r(n);
  double acc = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    acc = acc + ((rng.standard_normal() * (0.05 * 4.0)) + 0.0);
    r[k] = acc;
  }
  for (std::size_t k = 0; k < n; ++k) {
    const double base = (r[k] - r[0]) + b;
    ASSERT_EQ(out[k], ((rng.standard_normal() * (0.2 * 4.0)) + 0.0) + base) << "k=" << k;
  }
}

TEST(IntermittentDemand, MaskDrawsPrecedeSizeDraws) {
  IntermittentDemandParams p;
  p.demand_probability = 0.35;
  p.demand_distribution = 0;
  p.demand_mean = 4.0;
  p.intermittent_pattern = 0;
  p.min_demand = 0.5;
  const std::size_t n = 400;
  std::vector<double> out(n);
  intermittent_demand_series({out.data(), n}, p, kSeed);

  Rng rng(kSeed);
  std::vector<bool> mask(n);
  for (std::size_t t = 0; t < n; ++t) mask[t] = rng.bernoulli(0.35);
  for (std::size_t t = 0; t < n; ++t) {
    const double expected =
        mask[t] ? fmax_nan(static_cast<double>(rng.poisson(4.0)), 0.5) : 0.0;
    ASSERT_EQ(out[t], expected) << "t=" << t;
  }
}

TEST(IntermittentDemand, ZeroProbabilityClusteredWalkEnds) {
  // geometric(0) returns 2^64 - 1; the walk must stop instead of wrapping.
  IntermittentDemandParams p;
  p.demand_probability = 0.0;
  p.intermittent_pattern = 1;
  p.cluster_size = 3;
  p.demand_mean = 5.0;
  std::vector<double> out(64, -1.0);
  intermittent_demand_series(out, p, kSeed);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

}  // namespace
}  // namespace velmora
