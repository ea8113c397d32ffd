// Batch adapters of the stochastic-process generators.
#include "batch/kinds.hpp"
#include "common/rules.hpp"
#include "generators/stochastic/bounded_process.hpp"
#include "generators/stochastic/chaotic_system.hpp"
#include "generators/stochastic/cyclic.hpp"
#include "generators/stochastic/garch.hpp"
#include "generators/stochastic/geometric_brownian_motion.hpp"
#include "generators/stochastic/hawkes_process.hpp"
#include "generators/stochastic/jump_diffusion.hpp"
#include "generators/stochastic/levy_process.hpp"
#include "generators/stochastic/ornstein_uhlenbeck.hpp"
#include "generators/stochastic/poisson_process.hpp"

namespace velmora::kinds {

#include "batch/generated/stochastic_adapters.inc"

}  // namespace velmora::kinds
