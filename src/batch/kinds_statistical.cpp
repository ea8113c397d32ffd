// Batch adapters of the statistical generators.
#include "batch/kinds.hpp"
#include "common/rules.hpp"
#include "generators/statistical/ets.hpp"
#include "generators/statistical/inar.hpp"
#include "generators/statistical/random_walk.hpp"
#include "generators/statistical/sarima.hpp"
#include "generators/statistical/seasonal.hpp"

namespace velmora::kinds {

#include "batch/generated/statistical_adapters.inc"

}  // namespace velmora::kinds
