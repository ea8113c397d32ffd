// Adapters of the batch kinds, one per generator; each family defines its
// own in src/batch/kinds_<family>.cpp.
#pragma once

#include "batch/registry.hpp"

namespace velmora::kinds {

#define VELMORA_KIND_ADAPTER(name)                                                        \
  Status name(std::span<const double> s, const ArrayParams& arrays, double* out,        \
              std::size_t length, uint64_t seed)

#define VELMORA_KIND(code, name, min_scalars, min_arrays, min_length) VELMORA_KIND_ADAPTER(name);
#define VELMORA_PACKAGE_KIND VELMORA_KIND
#include "batch/generated/kinds.inc"
#undef VELMORA_PACKAGE_KIND
#undef VELMORA_KIND

}  // namespace velmora::kinds
