// Batch adapters of the domain generators.
#include <vector>

#include "batch/kinds.hpp"
#include "common/rules.hpp"
#include "generators/domain/clickstream.hpp"
#include "generators/domain/energy_load.hpp"
#include "generators/domain/intermittent_demand.hpp"
#include "generators/domain/vital_signs.hpp"

namespace velmora::kinds {

#include "batch/generated/domain_adapters.inc"

// Length 0 has always been accepted whatever the pattern.
VELMORA_KIND_ADAPTER(intermittent_demand) {
  IntermittentDemandSlots k;
  read_slots(s, arrays, k);
  if (length > 0) {
    if (Status st = intermittent_demand_check(k.p); !st) return rules::in_kind("intermittent_demand", st);
  }
  intermittent_demand_series({out, length}, k.p, seed);
  return Status::ok();
}

}  // namespace velmora::kinds
