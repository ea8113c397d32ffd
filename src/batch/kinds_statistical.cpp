// Batch adapters of the statistical generators.
#include "batch/kinds.hpp"
#include "generators/statistical/basic.hpp"

namespace velmora::kinds {

VELMORA_KIND_ADAPTER(random_walk) {
  (void)arrays;
  random_walk_series(out, length, s[0], s[1], s[2], seed, InnovationSpec{scalar_int(s[3]), s[4]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(seasonal) {
  (void)arrays;
  seasonal_series(out, length, scalar_int(s[0]), s[1], s[2], s[3], s[4], seed,
                  InnovationSpec{scalar_int(s[5]), s[6]});
  return Status::ok();
}

}  // namespace velmora::kinds
