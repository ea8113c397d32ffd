// Per-series parameter rows: every series of a batch with its own kind,
// flat parameters, length, seeds and injection settings, written in series
// order into one values buffer. Series i is the columnar batch's series of a
// one-series spec made of row i, bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "batch/batch.hpp"
#include "batch/columnar.hpp"

namespace velmora {

namespace parallel {
class WorkerPool;
}

// Numeric injection settings a row may override, in this order; a NaN keeps
// the value of the row's config.
inline constexpr std::size_t kRowInjectionValues = 9;

struct RowsInput {
  std::vector<int32_t> codes;            // n kind codes
  std::vector<double> scalars;           // row i: scalars[scalar_offsets[i], scalar_offsets[i + 1])
  std::vector<int64_t> scalar_offsets;   // n + 1
  std::vector<double> arrays;            // array j: arrays[array_offsets[j], array_offsets[j + 1])
  std::vector<int64_t> array_offsets;    // m + 1
  std::vector<int64_t> array_index;      // n + 1: row i has arrays [array_index[i], array_index[i + 1])
  std::vector<int32_t> lengths;          // n
  std::vector<uint64_t> gen_seeds;       // n
  std::vector<uint64_t> pi_seeds;        // 3 n
  std::vector<PatternConfig> configs;    // injection configs rows refer to
  std::vector<int32_t> config_index;     // n, -1 for none
  std::vector<double> config_values;     // n * kRowInjectionValues

  std::size_t n_series() const { return codes.size(); }
};

// Layout errors (sizes, offsets out of order or out of bounds, a config
// index out of range), naming the argument.
Status check_rows(const RowsInput& in);

// Runs every row on the pool; on failure `out` is left empty and the status
// is that of the lowest failing row, whatever the worker count.
Status run_rows(const RowsInput& in, parallel::WorkerPool& pool, ColumnarBatch& out);

}  // namespace velmora
