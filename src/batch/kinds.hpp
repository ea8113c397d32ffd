// Adapters of the batch kinds, one per generator; each family defines its
// own in src/batch/kinds_<family>.cpp.
#pragma once

#include "batch/registry.hpp"

namespace velmora::kinds {

#define VELMORA_KIND_ADAPTER(name)                                                        \
  Status name(std::span<const double> s, const ArrayParams& arrays, double* out,        \
              std::size_t length, uint64_t seed)

VELMORA_KIND_ADAPTER(random_walk);
VELMORA_KIND_ADAPTER(seasonal);
VELMORA_KIND_ADAPTER(sarima);
VELMORA_KIND_ADAPTER(ets);
VELMORA_KIND_ADAPTER(inar);
VELMORA_KIND_ADAPTER(ornstein_uhlenbeck);
VELMORA_KIND_ADAPTER(geometric_brownian_motion);
VELMORA_KIND_ADAPTER(jump_diffusion);
VELMORA_KIND_ADAPTER(poisson_process);
VELMORA_KIND_ADAPTER(cyclic);
VELMORA_KIND_ADAPTER(garch);
VELMORA_KIND_ADAPTER(hawkes_process);
VELMORA_KIND_ADAPTER(chaotic_system);
VELMORA_KIND_ADAPTER(bounded_process);
VELMORA_KIND_ADAPTER(levy_process);
VELMORA_KIND_ADAPTER(stochastic_volatility);
VELMORA_KIND_ADAPTER(regime_switching);
VELMORA_KIND_ADAPTER(state_space);
VELMORA_KIND_ADAPTER(fbm);
VELMORA_KIND_ADAPTER(gaussian_process);
VELMORA_KIND_ADAPTER(intermittent_demand);
VELMORA_KIND_ADAPTER(energy_load);
VELMORA_KIND_ADAPTER(vital_signs);
VELMORA_KIND_ADAPTER(clickstream);
VELMORA_KIND_ADAPTER(tsi);
VELMORA_KIND_ADAPTER(tcm);
VELMORA_KIND_ADAPTER(mar);

}  // namespace velmora::kinds
