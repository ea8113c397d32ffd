// Batch adapters of the volatility generators.
#include "batch/kinds.hpp"
#include "common/rules.hpp"
#include "generators/volatility/regime_switching.hpp"
#include "generators/volatility/stochastic_volatility.hpp"

namespace velmora::kinds {

#include "batch/generated/volatility_adapters.inc"

}  // namespace velmora::kinds
