/*
 * Dispatches single-series generation by kind code through a table built from the generated kind
 * list, one row per kind pointing at its adapter in velmora::kinds. Package-only rows are marked
 * so callers without package_kinds cannot reach them. generate_series looks up the row, checks
 * scalar and array counts, availability and length in that order, then hands the flat parameters
 * to the adapter. The scalar helpers convert flat double slots to ints, flags and sizes.
 */
#include "batch/registry.hpp"

#include <cmath>
#include <string>

#include "batch/kinds.hpp"
#include "common/numeric.hpp"

namespace velmora {
namespace {

constexpr GeneratorKind kKinds[] = {
#define VELMORA_KIND(code, name, min_scalars, min_arrays, min_length) \
  {code, #name, min_scalars, min_arrays, min_length, &kinds::name, false},
#define VELMORA_PACKAGE_KIND(code, name, min_scalars, min_arrays, min_length) \
  {code, #name, min_scalars, min_arrays, min_length, &kinds::name, true},
#include "batch/generated/kinds.inc"
#undef VELMORA_PACKAGE_KIND
#undef VELMORA_KIND
};

}  // namespace

std::span<const GeneratorKind> generator_kinds() { return kKinds; }

// Linear scan; if two rows shared a code, the first would win.
const GeneratorKind* find_generator_kind(int32_t gen_type) {
  for (const GeneratorKind& k : kKinds) {
    if (k.code == gen_type) return &k;
  }
  return nullptr;
}

int32_t scalar_int(double v) { return saturating_cast<int32_t>(v); }
bool scalar_flag(double v) { return v != 0.0; }
uint64_t scalar_size(double v) {
  // NaN and non-positive values return 0 before the cast; both -3.5 and NaN give 0.
  if (std::isnan(v) || v <= 0.0) return 0;
  return saturating_cast<uint64_t>(v);
}

Status generate_series(int32_t gen_type, std::span<const double> scalars, const ArrayParams& arrays,
                       int32_t length, uint64_t seed, double* out, bool package_kinds) {
  const GeneratorKind* kind = find_generator_kind(gen_type);
  // A package-only kind without package_kinds gets the same message as a code that has no row.
  if (kind == nullptr || (kind->package_only && !package_kinds)) {
    return Status::error("unknown generator type: " + std::to_string(gen_type));
  }
  // The name is only spelled out on failure: this runs once per series.
  auto fail = [&](const std::string& what) { return Status::error(std::string(kind->name) + ": " + what); };
  if (scalars.size() < kind->min_scalars) {
    return fail("expected >= " + std::to_string(kind->min_scalars) + " scalar params, got " +
                std::to_string(scalars.size()));
  }
  if (arrays.size() < kind->min_arrays) {
    return fail("expected >= " + std::to_string(kind->min_arrays) + " array params, got " +
                std::to_string(arrays.size()));
  }
  // Count errors take priority over this check because they come first.
  if (kind->run == nullptr) {
    return fail("generator type " + std::to_string(gen_type) + " is not available in this build");
  }
  // Negative lengths are refused first so the size_t cast below cannot wrap; with min_length 1, a
  // length of 0 fails here.
  if (length < 0) return fail("length must be >= 0, got " + std::to_string(length));
  if (static_cast<std::size_t>(length) < kind->min_length) return fail("length must be > 0");
  return kind->run(scalars, arrays, out, static_cast<std::size_t>(length), seed);
}

}  // namespace velmora
