/*
 * Turns per-series parameter rows into one columnar batch. check_rows validates every size, offset
 * range and config index of a RowsInput. run_rows relies on that check having passed, because
 * load_row and fill_pattern index the input without bounds checks. run_rows sizes a single values
 * buffer from the row lengths. Each worker then rebuilds its row as a one-series spec in a
 * thread-local BatchSpec and generates into that row's slice of the buffer. Afterwards the per-row
 * changepoint, anomaly and missing index lists are flattened into offset/value pairs.
 */
#include "batch/rows.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "common/memory_budget.hpp"
#include "common/numeric.hpp"
#include "parallel/pool.hpp"
#include "rng/rng.hpp"

namespace velmora {

namespace {

// Offsets must start at 0, never decrease and end inside the data.
Status check_offsets(const std::vector<int64_t>& off, std::size_t count, std::size_t data_size, const char* name) {
  // A list of count items needs count + 1 boundaries; for example, count 2 with off {0, 3, 5}
  // describes slices [0, 3) and [3, 5).
  if (off.size() != count + 1) {
    return Status::error(std::string(name) + " must have " + std::to_string(count + 1) + " entries, got " +
                         std::to_string(off.size()));
  }
  if (off[0] != 0) return Status::error(std::string(name) + " must start at 0");
  // Because the first entry is 0 and no step goes down, every entry lies in [0, off[count]], so
  // only the last one has to be compared with data_size.
  for (std::size_t i = 0; i < count; ++i) {
    if (off[i + 1] < off[i]) return Status::error(std::string(name) + " must not decrease");
  }
  // off[count] is known to be non-negative here, so the cast to unsigned is exact; with data_size
  // 5, {0, 3, 6} is refused here.
  if (static_cast<uint64_t>(off[count]) > data_size) {
    return Status::error(std::string(name) + " points past the end of its data (" + std::to_string(off[count]) +
                         " > " + std::to_string(data_size) + ")");
  }
  return Status::ok();
}

// The row's injection config: its own copy, with the row's numbers put in.
void fill_pattern(const RowsInput& in, std::size_t i, PatternConfig& out) {
  // A negative index (only -1 passes check_rows) means the row uses a default PatternConfig, and
  // its override values are ignored.
  const int32_t c = in.config_index[i];
  if (c < 0) {
    out = PatternConfig{};
    return;
  }
  // The row gets its own copy, so its overrides never leak into the shared configs or into other
  // rows that use the same index.
  out = in.configs[static_cast<std::size_t>(c)];
  // Row i's overrides occupy config_values[9 i, 9 i + 9); for example, row 2 starts at offset 18.
  const double* v = in.config_values.data() + i * kRowInjectionValues;
  auto set_int = [](double x, int32_t& field) {
    // A NaN leaves the field as the config set it, so a row can override any subset of the nine
    // values.
    if (!std::isnan(x)) field = saturating_cast<int32_t>(x);
  };
  auto set_double = [](double x, double& field) {
    if (!std::isnan(x)) field = x;
  };
  set_int(v[0], out.num_changepoints);
  set_double(v[1], out.anomaly_fraction);
  set_double(v[2], out.spike_magnitude);
  set_double(v[3], out.dip_magnitude);
  set_double(v[4], out.level_shift_magnitude);
  set_int(v[5], out.level_shift_duration);
  set_double(v[6], out.missing_rate);
  set_int(v[7], out.missing_block_size);
  set_int(v[8], out.missing_seasonal_period);
}

// Row i as a one-series spec, reusing the buffers of `spec`.
void load_row(const RowsInput& in, std::size_t i, BatchSpec& spec) {
  // Each call overwrites every field it uses, so a reused thread-local spec carries nothing over
  // from the previous row.
  spec.gen_type = in.codes[i];
  spec.package_kinds = true;
  spec.scalar_params.assign(in.scalars.begin() + in.scalar_offsets[i], in.scalars.begin() + in.scalar_offsets[i + 1]);
  // Row i owns array ids [array_index[i], array_index[i + 1]); with array_index {0, 2, 3}, row 0
  // has arrays 0 and 1 and row 1 has array 2.
  const std::size_t a0 = static_cast<std::size_t>(in.array_index[i]);
  const std::size_t a1 = static_cast<std::size_t>(in.array_index[i + 1]);
  spec.array_params.resize(a1 - a0);
  for (std::size_t a = a0; a < a1; ++a) {
    // Array a is the slice arrays[array_offsets[a], array_offsets[a + 1]), stored at position a -
    // a0 of the spec.
    spec.array_params[a - a0].assign(in.arrays.begin() + in.array_offsets[a], in.arrays.begin() + in.array_offsets[a + 1]);
  }
  // Single-element lengths and seeds make this a one-series spec, which is what makes row i match
  // a separate one-row run.
  spec.lengths.assign(1, in.lengths[i]);
  spec.gen_seeds.assign(1, in.gen_seeds[i]);
  // Each row carries three pi seeds, found at 3 i, 3 i + 1 and 3 i + 2.
  spec.pi_seeds.assign(in.pi_seeds.begin() + 3 * i, in.pi_seeds.begin() + 3 * i + 3);
  fill_pattern(in, i, spec.pattern);
}

// Builds prefix sums of the part sizes without changing the parts; sizes {2, 0, 3} give offsets
// {0, 2, 2, 5}.
OwnedArray<int64_t> gather(std::vector<std::vector<int64_t>>& parts) {
  const std::size_t n = parts.size();
  OwnedArray<int64_t> offsets(n + 1);
  int64_t total = 0;
  offsets.data()[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    total += static_cast<int64_t>(parts[i].size());
    offsets.data()[i + 1] = total;
  }
  return offsets;
}

// The last offset is the total value count, so the values array is allocated once, at its exact
// size.
FlatLists<int64_t> flatten(std::vector<std::vector<int64_t>>& parts) {
  FlatLists<int64_t> out;
  out.offsets = gather(parts);
  out.values = OwnedArray<int64_t>(static_cast<std::size_t>(out.offsets.data()[parts.size()]));
  int64_t* dst = out.values.data();
  for (std::vector<int64_t>& p : parts) {
    dst = std::copy(p.begin(), p.end(), dst);
    // Each part's storage is released as soon as it has been copied, so the parts end up empty and
    // peak memory drops while the copy goes on.
    std::vector<int64_t>().swap(p);
  }
  return out;
}

}  // namespace

Status check_rows(const RowsInput& in) {
  const std::size_t n = in.n_series();
  auto need = [&](std::size_t got, std::size_t want, const char* name) -> Status {
    if (got == want) return Status::ok();
    return Status::error(std::string(name) + " must have " + std::to_string(want) + " entries, got " +
                         std::to_string(got));
  };
  // Every size is computed before the loop runs, and the first mismatch in this order is the one
  // reported; the names are the Python argument names (pi_index, pi_values), not the field names.
  for (Status s : {need(in.lengths.size(), n, "lengths"), need(in.gen_seeds.size(), n, "gen_seeds"),
                   need(in.pi_seeds.size(), mul_sat(n, std::size_t{3}), "pi_seeds"),
                   need(in.config_index.size(), n, "pi_index"),
                   need(in.config_values.size(), mul_sat(n, kRowInjectionValues), "pi_values")}) {
    if (!s) return s;
  }
  Status s = check_offsets(in.scalar_offsets, n, in.scalars.size(), "scalar_offsets");
  if (!s) return s;
  // Without at least one entry, size() - 1 below would wrap around.
  if (in.array_offsets.empty()) return Status::error("array_offsets must have at least 1 entry");
  const std::size_t m = in.array_offsets.size() - 1;
  s = check_offsets(in.array_offsets, m, in.arrays.size(), "array_offsets");
  if (!s) return s;
  // array_index is checked against the count of arrays m, not against values, so its entries are
  // array ids in [0, m].
  s = check_offsets(in.array_index, n, m, "array_index");
  if (!s) return s;
  for (std::size_t i = 0; i < n; ++i) {
    const int32_t c = in.config_index[i];
    // -1 is the only negative value allowed; any other index must be below configs.size().
    if (c < -1 || (c >= 0 && static_cast<std::size_t>(c) >= in.configs.size())) {
      return Status::error("pi_index[" + std::to_string(i) + "] = " + std::to_string(c) + " is not -1 or an index into " +
                           std::to_string(in.configs.size()) + " pi_configs");
    }
  }
  return Status::ok();
}

Status run_rows(const RowsInput& in, parallel::WorkerPool& pool, ColumnarBatch& out) {
  const std::size_t n = in.n_series();
  ColumnarBatch batch;
  batch.values.offsets = OwnedArray<int64_t>(n + 1);
  int64_t total = 0;
  batch.values.offsets.data()[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Negative lengths count as 0, so the offsets never decrease; lengths {3, -1, 2} give {0, 3,
    // 3, 5}.
    total += std::max<int64_t>(0, in.lengths[i]);
    batch.values.offsets.data()[i + 1] = total;
  }
  // The memory budget is consulted before the values buffer is allocated.
  require_memory(mul_sat(static_cast<std::size_t>(total), sizeof(double)));
  batch.values.values = OwnedArray<double>(static_cast<std::size_t>(total));
  // Each row has its own three lists, and each is written only by the worker handling that row, so
  // no locking is needed.
  std::vector<std::vector<int64_t>> cp(n), anom(n), miss(n);

  Status status = parallel::map_indexed(pool, n, parallel::Keep::lowest_index, [&](std::size_t i) {
    // One reusable spec per thread: after the first rows nothing is allocated.
    thread_local BatchSpec spec;
    // Prepares seeds for up to kPreparedSeeds rows starting at i; the min stops at the end, so
    // with n = 10 and i = 8 only 2 seeds are read.
    if (!seed_prepared(in.gen_seeds[i])) {
      prepare_seeds(in.gen_seeds.data() + i, std::min(kPreparedSeeds, n - i));
    }
    // Rows write disjoint slices given by the offsets, so workers never overlap.
    double* data = batch.values.values.data() + batch.values.offsets.data()[i];
    load_row(in, i, spec);
    // Index 0 is the only series of the one-series spec.
    return generate_into(spec, 0, data, cp[i], anom[i], miss[i]);
  });
  // On failure, `out` is never assigned; it is replaced only after every row and every flatten has
  // finished.
  if (!status) return status;
  batch.cp_indices = flatten(cp);
  batch.anom_indices = flatten(anom);
  batch.miss_indices = flatten(miss);
  out = std::move(batch);
  return Status::ok();
}

}  // namespace velmora
