// Batch adapters of the stochastic-process generators.
#include "batch/kinds.hpp"
#include "generators/stochastic/chaotic.hpp"
#include "generators/stochastic/cyclic_bounded_levy.hpp"
#include "generators/stochastic/diffusions.hpp"
#include "generators/stochastic/garch.hpp"
#include "generators/stochastic/point_processes.hpp"

namespace velmora::kinds {

VELMORA_KIND_ADAPTER(ornstein_uhlenbeck) {
  (void)arrays;
  ou_path(out, length, s[0], s[1], s[2], s[3], s[4], seed, InnovationSpec{scalar_int(s[5]), s[6]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(geometric_brownian_motion) {
  (void)arrays;
  gbm_path(out, length, s[0], s[1], s[2], s[3], seed, InnovationSpec{scalar_int(s[4]), s[5]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(jump_diffusion) {
  (void)arrays;
  jump_diffusion_path(out, length, s[0], s[1], s[2], s[3], s[4], s[5], s[6], seed,
                      InnovationSpec{scalar_int(s[7]), s[8]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(poisson_process) {
  (void)arrays;
  poisson_counts(out, length, s[0], scalar_flag(s[1]), seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(cyclic) {
  (void)arrays;
  const int32_t num_cycles = scalar_int(s[6]);
  if (num_cycles < 0) return Status::error("cyclic: num_cycles must be >= 0");
  cyclic_series(out, length, s[0], s[1], s[2], s[3], s[4], s[5], num_cycles, s[7], seed,
                InnovationSpec{scalar_int(s[8]), s[9]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(garch) {
  const int32_t p = scalar_int(s[0]);
  const int32_t q = scalar_int(s[1]);
  if (p < 0 || q < 0) return Status::error("garch: p and q must be >= 0");
  const std::vector<double>& alpha = arrays[0];
  const std::vector<double>& beta = arrays[1];
  if (alpha.size() < static_cast<std::size_t>(q))
    return Status::error("garch: alpha_arr must have at least q entries");
  if (beta.size() < static_cast<std::size_t>(p))
    return Status::error("garch: beta_arr must have at least p entries");
  garch_path(out, length, static_cast<std::size_t>(p), static_cast<std::size_t>(q), s[2],
             alpha.data(), beta.data(), s[3], s[4], seed, InnovationSpec{scalar_int(s[5]), s[6]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(hawkes_process) {
  (void)arrays;
  const int32_t max_events = scalar_int(s[6]);
  if (max_events < 0) return Status::error("hawkes_process: max_events must be >= 0");
  hawkes_series(out, length, s[0], s[1], s[2], scalar_int(s[3]), s[4], scalar_int(s[5]),
                static_cast<std::size_t>(max_events), seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(chaotic_system) {
  (void)arrays;
  const int32_t system_id = scalar_int(s[0]);
  const int32_t mg_tau = scalar_int(s[9]);
  if (system_id == kChaoticMackeyGlass && mg_tau < 0)
    return Status::error("chaotic_system: mg_tau must be >= 0");
  chaotic_series(out, length, system_id, s[1], s[2], s[3], s[4], s[5], s[6], s[7], s[8], mg_tau,
                 s[10], s[11], seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(bounded_process) {
  (void)arrays;
  bounded_series(out, length, scalar_int(s[0]), s[1], s[2], s[3], s[4], s[5], s[6], s[7], seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(levy_process) {
  (void)arrays;
  levy_series(out, length, s[0], s[1], s[2], s[3], scalar_flag(s[4]), s[5], seed);
  return Status::ok();
}

}  // namespace velmora::kinds
