// Batch execution: many series of one or several kinds, each followed by
// the enabled injections, run on a worker pool with results by index.
#pragma once

#include <cstdint>
#include <vector>

#include "batch/registry.hpp"
#include "common/errors.hpp"
#include "common/generated/codes.hpp"

namespace velmora {

namespace parallel {
class WorkerPool;
}

// The injection settings; the table is generated from velmora/patterns.py.
// Named choices are held as their codes (common/generated/codes.hpp).
struct PatternConfig {
#define VELMORA_PATTERN_KEY(type, name, init, reader) type name = init;
#include "batch/generated/pattern_config.inc"
#undef VELMORA_PATTERN_KEY
};

struct BatchSpec {
  int32_t gen_type = 0;
  std::vector<double> scalar_params;
  ArrayParams array_params;
  std::vector<int32_t> lengths;
  std::vector<uint64_t> gen_seeds;
  std::vector<uint64_t> pi_seeds;
  PatternConfig pattern;
  // The package's own modules serve the package-only kinds too; velmora._lib does not.
  bool package_kinds = false;

  // Series beyond the end of gen_seeds are not produced.
  std::size_t n_series() const { return std::min(lengths.size(), gen_seeds.size()); }
};

struct SeriesResult {
  std::vector<double> values;
  std::vector<int64_t> cp_indices;
  std::vector<int64_t> anom_indices;
  std::vector<int64_t> miss_indices;
};

// "pi_seeds length <got> < <needed> (n_series × 3)" when too short.
Status check_pi_seeds(const BatchSpec& spec);

// Series i into data[0, max(length, 0)), then the enabled injections in
// place, their indices into cp / anom / miss.
Status generate_into(const BatchSpec& spec, std::size_t i, double* data, std::vector<int64_t>& cp,
                     std::vector<int64_t>& anom, std::vector<int64_t>& miss);
Status generate_one(const BatchSpec& spec, std::size_t i, SeriesResult& out);

// Both keep the failure stored first, as velmora._lib's batch functions state.
Status run_batch(const BatchSpec& spec, parallel::WorkerPool& pool, std::vector<SeriesResult>& out);
Status run_multi_batch(const std::vector<BatchSpec>& specs, parallel::WorkerPool& pool,
                       std::vector<std::vector<SeriesResult>>& out);

}  // namespace velmora
