// Batch adapters of the compositional generators, which exist only here.
// The registry has already checked the minimum scalar and array counts, so
// the fixed positions read below exist; the cores read the rest themselves.
#include "batch/kinds.hpp"
#include "generators/mar/mar.hpp"
#include "generators/tcm/tcm.hpp"
#include "generators/tsi/tsi.hpp"

namespace velmora::kinds {

VELMORA_KIND_ADAPTER(tsi) {
  generate_tsi(out, length, s, arrays[0], arrays[1], arrays[2], seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(tcm) {
  generate_tcm(out, length, s, arrays[0], arrays[1], seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(mar) { return generate_mar(out, length, s, arrays, seed); }

}  // namespace velmora::kinds
