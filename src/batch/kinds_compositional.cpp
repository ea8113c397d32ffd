// Batch adapters of the compositional generators, which exist only here.
// tsi and tcm are generated whole; mar reads its slots through
// read_mar_layout, which MAR scoring shares.
#include "batch/generated/compositional_adapters.inc"
#include "batch/mar_layout.hpp"

#include <cmath>
#include <string>

namespace velmora {

Status read_mar_layout(std::span<const double> s, const ArrayParams& arrays, MarParams& p) {
  if (s.size() < kinds::kMarScalarSlots) {
    return Status::error("mar: expected >= " + std::to_string(kinds::kMarScalarSlots) +
                         " scalar params, got " + std::to_string(s.size()));
  }
  for (double v : s) {
    if (!std::isfinite(v)) return Status::error("mar: scalar params must be finite");
  }
  kinds::read_slots(s, arrays, p);
  if (Status st = mar_check(p); !st) return rules::in_kind("mar", st);
  if (p.fixed_mode && arrays.size() < kinds::kMarArraySlots) {
    return Status::error("mar: expected >= " + std::to_string(kinds::kMarArraySlots) +
                         " array params in fixed mode, got " + std::to_string(arrays.size()));
  }
  return Status::ok();
}

namespace kinds {

VELMORA_KIND_ADAPTER(mar) {
  MarParams p;
  if (Status st = read_mar_layout(s, arrays, p); !st) return st;
  return rules::in_kind("mar", mar_series({out, length}, p, seed));
}

}  // namespace kinds
}  // namespace velmora
