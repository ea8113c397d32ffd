// Uniform integer in [low, high], drawn exactly as Rng::int_range(low,
// high + 1). Bounds read from saturated float parameters can be INT32_MAX,
// where high + 1 has no int32; the same method then runs on the 64-bit range.
#pragma once

#include <cstdint>

#include "rng/rng.hpp"

namespace velmora {

inline int32_t int_range_inclusive(Rng& rng, int32_t low, int32_t high) {
  if (high < INT32_MAX) return rng.int_range(low, high + 1);
  const uint64_t range = static_cast<uint64_t>(int64_t{INT32_MAX} + 1 - int64_t{low});
  if (range > UINT32_MAX) {
    // The full 32-bit span: every word is accepted, the threshold is 0.
    return static_cast<int32_t>(int64_t{low} + int64_t{rng.next_u32()});
  }
  const uint32_t r = static_cast<uint32_t>(range);
  const uint32_t threshold = (0u - r) % r;
  for (;;) {
    const uint64_t m = uint64_t{r} * rng.next_u32();
    if (static_cast<uint32_t>(m) >= threshold) {
      return static_cast<int32_t>(int64_t{low} + static_cast<int64_t>(m >> 32));
    }
  }
}

}  // namespace velmora
