// Batch adapters of the domain generators.
#include "batch/generated/domain_adapters.inc"

namespace velmora::kinds {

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
