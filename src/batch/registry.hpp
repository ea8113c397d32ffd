// The generator registry: one table row per batch kind. A row names the
// kind, its minimum parameter counts and the adapter that unpacks the flat
// parameters and calls the same core the Python function uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"

namespace velmora {

using ArrayParams = std::vector<std::vector<double>>;

// Fills out[0..length) from the flat parameters; returns an error message
// for invalid layouts, throws StatusError (kind internal) on failed internal checks.
using KindAdapter = Status (*)(std::span<const double> s, const ArrayParams& arrays, double* out,
                               std::size_t length, uint64_t seed);

struct GeneratorKind {
  int32_t code;
  const char* name;
  std::size_t min_scalars;
  std::size_t min_arrays;
  std::size_t min_length;  // kinds whose core needs at least one value say 1
  KindAdapter run;         // nullptr: the kind is not available in this build
  bool package_only;       // reached only through the package's own modules, not velmora._lib
};

const GeneratorKind* find_generator_kind(int32_t gen_type);
std::span<const GeneratorKind> generator_kinds();

// Dispatches one series. `length` is the caller's (possibly negative) int32.
// Without `package_kinds` a package-only kind is an unknown generator type,
// as it always was for velmora._lib.batch.
Status generate_series(int32_t gen_type, std::span<const double> scalars, const ArrayParams& arrays,
                       int32_t length, uint64_t seed, double* out, bool package_kinds = false);

// Scalar conversions of the flat layouts.
int32_t scalar_int(double v);      // truncate, saturate, NaN -> 0
bool scalar_flag(double v);        // != 0.0, NaN -> true
uint64_t scalar_size(double v);    // truncate, saturate, NaN/negative -> 0

}  // namespace velmora
