#include "batch/registry.hpp"

#include <cmath>
#include <string>

#include "batch/kinds.hpp"
#include "common/numeric.hpp"

namespace velmora {
namespace {

// code, name, min scalars, min arrays, min length, adapter
constexpr GeneratorKind kKinds[] = {
    {0, "random_walk", 5, 0, 0, &kinds::random_walk},
    {1, "seasonal", 7, 0, 0, &kinds::seasonal},
    {2, "sarima", 9, 2, 0, &kinds::sarima},
    {3, "ets", 14, 1, 0, &kinds::ets},
    {4, "inar", 4, 1, 0, &kinds::inar},
    {5, "ornstein_uhlenbeck", 7, 0, 0, &kinds::ornstein_uhlenbeck},
    {6, "geometric_brownian_motion", 6, 0, 0, &kinds::geometric_brownian_motion},
    {7, "jump_diffusion", 9, 0, 0, &kinds::jump_diffusion},
    {8, "poisson_process", 2, 0, 0, &kinds::poisson_process},
    {9, "cyclic", 10, 0, 0, &kinds::cyclic},
    {10, "garch", 7, 2, 0, &kinds::garch},
    {11, "hawkes_process", 7, 0, 0, &kinds::hawkes_process},
    {12, "chaotic_system", 12, 0, 0, &kinds::chaotic_system},
    {13, "bounded_process", 8, 0, 0, &kinds::bounded_process},
    {14, "levy_process", 6, 0, 0, &kinds::levy_process},
    {15, "stochastic_volatility", 13, 0, 1, &kinds::stochastic_volatility},
    {16, "regime_switching", 4, 5, 1, &kinds::regime_switching},
    {19, "state_space", 4, 6, 0, &kinds::state_space},
    {20, "fbm", 5, 0, 0, &kinds::fbm},
    {21, "gaussian_process", 6, 0, 0, &kinds::gaussian_process},
    {22, "intermittent_demand", 9, 0, 0, &kinds::intermittent_demand},
    {24, "energy_load", 19, 0, 0, &kinds::energy_load},
    {25, "vital_signs", 10, 0, 1, &kinds::vital_signs},
    {27, "clickstream", 12, 0, 1, &kinds::clickstream},
    {28, "tsi", 23, 3, 0, &kinds::tsi},
    {29, "tcm", 13, 2, 0, &kinds::tcm},
    {30, "mar", 12, 0, 0, &kinds::mar},
};

}  // namespace

std::span<const GeneratorKind> generator_kinds() { return kKinds; }

const GeneratorKind* find_generator_kind(int32_t gen_type) {
  for (const GeneratorKind& k : kKinds) {
    if (k.code == gen_type) return &k;
  }
  return nullptr;
}

int32_t scalar_int(double v) { return saturating_cast<int32_t>(v); }
bool scalar_flag(double v) { return v != 0.0; }
uint64_t scalar_size(double v) {
  if (std::isnan(v) || v <= 0.0) return 0;
  return saturating_cast<uint64_t>(v);
}

Status generate_series(int32_t gen_type, std::span<const double> scalars, const ArrayParams& arrays,
                       int32_t length, uint64_t seed, double* out) {
  const GeneratorKind* kind = find_generator_kind(gen_type);
  if (kind == nullptr) return Status::error("unknown generator type: " + std::to_string(gen_type));
  const std::string name = kind->name;
  if (scalars.size() < kind->min_scalars) {
    return Status::error(name + ": expected >= " + std::to_string(kind->min_scalars) +
                         " scalar params, got " + std::to_string(scalars.size()));
  }
  if (arrays.size() < kind->min_arrays) {
    return Status::error(name + ": expected >= " + std::to_string(kind->min_arrays) +
                         " array params, got " + std::to_string(arrays.size()));
  }
  if (kind->run == nullptr) {
    return Status::error(name + ": generator type " + std::to_string(gen_type) +
                         " is not available in this build");
  }
  if (length < 0) return Status::error(name + ": length must be >= 0, got " + std::to_string(length));
  if (static_cast<std::size_t>(length) < kind->min_length) {
    return Status::error(name + ": length must be > 0");
  }
  return kind->run(scalars, arrays, out, static_cast<std::size_t>(length), seed);
}

}  // namespace velmora
