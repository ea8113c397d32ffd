/*
 * Tests the row-wise runner by building a three-row input in packed form: scalars cut by offsets,
 * three seeds per row, and an optional pattern config with per-row override values. The first test
 * checks that run_rows gives each row exactly what run_columnar_batches gives for that row alone,
 * on pools of one to three threads. The others check that a bad generator code reports the lowest
 * failing row, and that check_rows names the faulty argument.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "batch/columnar.hpp"
#include "batch/rows.hpp"
#include "parallel/pool.hpp"

namespace velmora {
namespace {

// Three rows: random walk (code 0), seasonal (code 1) with anomalies, and a
// random walk of another length; all with their own parameters.
RowsInput three_rows() {
  RowsInput in;
  in.codes = {0, 1, 0};
  // Cut by scalar_offsets: row 0 takes the 5 values at 0..4, row 1 the 7 at 5..11 and row 2 the 5
  // at 12..16.
  in.scalars = {0.1, 1.0, 5.0, 0, 0,  12, 3.0, 0.01, 0.5, 10.0, 0, 0,  -0.2, 2.0, 0.0, 2, 0};
  in.scalar_offsets = {0, 5, 12, 17};
  in.array_offsets = {0};
  in.array_index = {0, 0, 0, 0};
  in.lengths = {40, 64, 17};
  in.gen_seeds = {11, 12, 13};
  // Three seeds per row, so 9 for three rows; spec_of slices them at 3*i.
  in.pi_seeds = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  PatternConfig anomalies;
  anomalies.anomalies = true;
  anomalies.anomaly_types = {kAnomalySpike};
  anomalies.anomaly_fraction = 0.5;
  anomalies.spike_magnitude = 4.0;
  in.configs = {anomalies};
  // -1 gives a row no config; only row 1 uses configs[0].
  in.config_index = {-1, 0, -1};
  in.config_values.assign(3 * kRowInjectionValues, std::numeric_limits<double>::quiet_NaN());
  in.config_values[1 * kRowInjectionValues + 1] = 0.1;  // the row's own anomaly_fraction
  return in;
}

// Row i as the one-series spec the columnar batch runs.
BatchSpec spec_of(const RowsInput& in, std::size_t i) {
  BatchSpec s;
  s.gen_type = in.codes[i];
  s.scalar_params.assign(in.scalars.begin() + in.scalar_offsets[i], in.scalars.begin() + in.scalar_offsets[i + 1]);
  s.lengths = {in.lengths[i]};
  s.gen_seeds = {in.gen_seeds[i]};
  // For example, row 1 gets pi_seeds {4, 5, 6}.
  s.pi_seeds.assign(in.pi_seeds.begin() + 3 * i, in.pi_seeds.begin() + 3 * i + 3);
  if (in.config_index[i] >= 0) {
    s.pattern = in.configs[static_cast<std::size_t>(in.config_index[i])];
    // Mirrors the 0.1 placed in config_values for row 1, so the reference runs with the row's own
    // override.
    s.pattern.anomaly_fraction = 0.1;
  }
  return s;
}

TEST(Rows, EveryRowEqualsItsOneSeriesBatchOnAnyPool) {
  const RowsInput in = three_rows();
  ASSERT_TRUE(check_rows(in));
  // Output must not depend on the thread count, so every pool size is checked against the same
  // references.
  for (std::size_t threads : {1u, 2u, 3u}) {
    parallel::WorkerPool pool(threads);
    ColumnarBatch got;
    ASSERT_TRUE(run_rows(in, pool, got));
    for (std::size_t i = 0; i < in.n_series(); ++i) {
      std::vector<ColumnarBatch> ref;
      ASSERT_TRUE(run_columnar_batches({spec_of(in, i)}, pool, ref));
      const int64_t off = got.values.offsets.data()[i];
      ASSERT_EQ(got.values.offsets.data()[i + 1] - off, in.lengths[i]);
      // memcmp demands bit-identical doubles, which also holds when both sides hold NaN, where
      // EXPECT_EQ would fail.
      EXPECT_EQ(0, std::memcmp(got.values.values.data() + off, ref[0].values.values.data(),
                               sizeof(double) * static_cast<std::size_t>(in.lengths[i])))
          << "row " << i << " on " << threads << " threads";
      const int64_t a0 = got.anom_indices.offsets.data()[i], a1 = got.anom_indices.offsets.data()[i + 1];
      // The reference holds one series, so its offsets[1] is compared with the row's span of
      // anomaly indices.
      ASSERT_EQ(a1 - a0, ref[0].anom_indices.offsets.data()[1]);
      for (int64_t k = 0; k < a1 - a0; ++k) EXPECT_EQ(got.anom_indices.values.data()[a0 + k], ref[0].anom_indices.values.data()[k]);
    }
    // Row 1 must yield at least one anomaly, so that the index comparisons above check real data.
    EXPECT_GT(got.anom_indices.offsets.data()[2] - got.anom_indices.offsets.data()[1], 0);
  }
}

TEST(Rows, LowestFailingRowIsReported) {
  RowsInput in = three_rows();
  // Rows 1 and 2 both fail; the message must name 999, the code of the lower row.
  in.codes = {0, 999, 998};
  parallel::WorkerPool pool(2);
  ColumnarBatch got;
  Status s = run_rows(in, pool, got);
  ASSERT_FALSE(s);
  EXPECT_NE(s.message().find("999"), std::string::npos) << s.message();
}

TEST(Rows, LayoutErrorsNameTheArgument) {
  const struct {
    void (*edit)(RowsInput&);
    const char* name;
  } cases[] = {
      {[](RowsInput& in) { in.lengths.pop_back(); }, "lengths"},
      {[](RowsInput& in) { in.pi_seeds.pop_back(); }, "pi_seeds"},
      {[](RowsInput& in) { in.scalar_offsets[1] = 20; }, "scalar_offsets"},
      {[](RowsInput& in) { in.array_index[3] = 1; }, "array_index"},
      {[](RowsInput& in) { in.config_index[0] = 1; }, "pi_index[0]"},
      {[](RowsInput& in) { in.config_values.pop_back(); }, "pi_values"},
  };
  // Each case edits a fresh input, so only one layout fault is present at a time.
  for (const auto& c : cases) {
    RowsInput in = three_rows();
    c.edit(in);
    Status s = check_rows(in);
    ASSERT_FALSE(s) << c.name;
    EXPECT_NE(s.message().find(c.name), std::string::npos) << s.message();
  }
}

}  // namespace
}  // namespace velmora
