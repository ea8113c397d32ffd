// Batch adapters of the compositional generators, which exist only here.
// tsi and tcm are generated; mar reads its flat layout in its core, which
// MAR scoring shares.
#include "batch/generated/compositional_adapters.inc"
#include "generators/mar/mar.hpp"

namespace velmora::kinds {

VELMORA_KIND_ADAPTER(mar) { return generate_mar(out, length, s, arrays, seed); }

}  // namespace velmora::kinds
