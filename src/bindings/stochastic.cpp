// Python entries of the stochastic submodule.
#include "bindings/prologue.hpp"
#include "bindings/tables.hpp"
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

namespace velmora::bindings {
namespace {

#include "bindings/generated/stochastic_prologues.inc"

const frame::FunctionRow kRows[] = {
#include "bindings/generated/stochastic_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> stochastic_rows() { return kRows; }

}  // namespace velmora::bindings
