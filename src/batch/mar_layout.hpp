// The flat layout of MAR (batch kind 30) read into MarParams. The batch
// adapter and MAR feature scoring both take their candidates through it, so
// a layout is refused the same way on either path.
#pragma once

#include <span>

#include "batch/registry.hpp"
#include "common/errors.hpp"
#include "generators/mar/mar.hpp"

namespace velmora {

// In this order: at least 12 scalars, every scalar (extras too) finite,
// mar_check, then in fixed mode at least 5 arrays. The messages name the
// kind ("mar: ..."). On success p holds views of `arrays`.
Status read_mar_layout(std::span<const double> scalars, const ArrayParams& arrays, MarParams& p);

}  // namespace velmora
