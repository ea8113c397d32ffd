/*
 * Tests the pattern-injection cores: the distinct-index sampler, anomaly, missingness and
 * changepoint injection, and seed determinism. The helpers below turn string names into codes,
 * fill the params structs, and call either a validate_* check or an inject_* core. A failed inject
 * Status becomes a thrown StatusError, so each test can check its kind and message. Many tests
 * replay the expected draws on a second Rng with the same seed, so they pin the exact order and
 * number of random draws, not just their distribution. Series contents are compared bit for bit,
 * which lets NaN markers compare equal.
 */
#include "pattern_injection/pattern_injection.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "common/numeric.hpp"
#include "rng/rng.hpp"

namespace velmora {
namespace {

// The exact bit pattern the missingness core is expected to write. A NaN with any other payload or
// sign does not count as the marker.
constexpr uint64_t kQuietNan = 0x7FF8000000000000ULL;
// 2^31 = 2147483648, one past the largest length named in kTooLongMsg. Tests check that this
// length is refused and kTooLongN - 1 passes.
constexpr size_t kTooLongN = size_t{1} << 31;
const std::string kTooLongMsg =
    "series is too long for pattern injection (more than 2147483647 values)";

// A check's outcome as its message ("" when it passes); a failure must be a
// refusal of input, never an internal error.
std::string refusal(const Status& status) {
  // A passing Status converts to true and yields the empty string, so tables can list "" for
  // success.
  if (status) return "";
  // EXPECT rather than ASSERT, so the message is still returned and compared even when the kind is
  // wrong.
  EXPECT_EQ(status.kind(), Status::Kind::value) << status.message();
  return status.message();
}

// Distinct, evenly spaced values make any changed position visible; ramp(4) gives 1, 1.25, 1.5,
// 1.75.
std::vector<double> ramp(size_t n, double start = 1.0) {
  std::vector<double> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = start + 0.25 * static_cast<double>(i);
  return v;
}

// Compares raw bytes, not values, so NaN markers match themselves and a changed sign of zero would
// show. The empty check keeps memcmp away from the data pointer of an empty vector.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Any other NaN fails this test, so it checks that the marker is written exactly.
bool is_missing_marker(double x) { return std::bit_cast<uint64_t>(x) == kQuietNan; }

// adjacent_find looks for the first neighbouring pair with a >= b; finding none means the list
// strictly increases, so it is sorted with no duplicates.
bool sorted_unique(const std::vector<int64_t>& v) {
  return std::adjacent_find(v.begin(), v.end(),
                            [](int64_t a, int64_t b) { return a >= b; }) == v.end();
}

// Checks that exactly the listed positions hold the marker and the rest are intact.
void expect_missing_exactly(const std::vector<double>& before, const std::vector<double>& after,
                            const std::vector<int64_t>& idx) {
  // A set gives fast membership tests; duplicate indices in idx collapse into one entry.
  std::set<int64_t> s(idx.begin(), idx.end());
  for (size_t q = 0; q < after.size(); ++q) {
    if (s.count(static_cast<int64_t>(q))) {
      EXPECT_TRUE(is_missing_marker(after[q])) << "q=" << q;
    } else {
      // Untouched positions are compared by value, which is enough because ramp holds no NaN.
      EXPECT_EQ(after[q], before[q]) << "q=" << q;
    }
  }
}

// Shared empty list used as the default for per-changepoint amounts; an empty list makes the core
// draw the amounts itself.
const std::vector<double> kNone;

// The cores take the generated params structs with named choices as codes;
// these helpers build them from names, as the bindings do, and throw a
// failure so the tables below can check its kind and message.
std::vector<int32_t> anomaly_codes(const std::vector<std::string>& names) {
  std::vector<int32_t> codes;
  for (const std::string& name : names) codes.push_back(anomaly_type_code(name));
  return codes;
}

// Takes the indices by rvalue; on failure they are discarded with the throw, so callers never see
// a partial list.
std::vector<int64_t> indices_or_throw(Status status, std::vector<int64_t>&& indices) {
  if (!status) throw StatusError(std::move(status));
  return std::move(indices);
}

// Only types, fraction and duration are set, since validation needs no magnitudes.
Status check_anomalies(size_t n, const std::vector<std::string>& types, double fraction, int32_t duration) {
  const std::vector<int32_t> codes = anomaly_codes(types);
  return validate_anomalies(n, AnomalyParams{.anomaly_types = codes, .anomaly_fraction = fraction,
                                             .level_shift_duration = duration});
}

// Copies every magnitude into the params and runs the core in place on data[0..n).
std::vector<int64_t> anomalies_at(double* data, size_t n, uint64_t seed, const std::vector<std::string>& types,
                                  double fraction, double spike, double dip, double shift, int32_t duration) {
  const std::vector<int32_t> codes = anomaly_codes(types);
  const AnomalyParams p{.anomaly_types = codes, .anomaly_fraction = fraction, .spike_magnitude = spike,
                        .dip_magnitude = dip, .level_shift_magnitude = shift, .level_shift_duration = duration};
  std::vector<int64_t> idx;
  Status status = inject_anomalies({data, n}, seed, p, idx);
  return indices_or_throw(std::move(status), std::move(idx));
}

// Pattern names go through missing_pattern_code, so spelling and case decide which pattern, if
// any, is chosen.
MissingParams missing(const std::string& pattern, double rate, int32_t block, int32_t period) {
  return {.missing_pattern = missing_pattern_code(pattern), .missing_rate = rate, .missing_block_size = block,
          .missing_seasonal_period = period};
}

// Rate is fixed at 0.0. Validation still refuses a bad block size or period at this rate, while
// the injector ignores them (see NonPositiveRateDoesNothing).
Status check_missing(size_t n, const std::string& pattern, int32_t block, int32_t period) {
  return validate_missingness(n, missing(pattern, 0.0, block, period));
}

std::vector<int64_t> missing_at(double* data, size_t n, uint64_t seed, const std::string& pattern, double rate,
                                int32_t block, int32_t period) {
  std::vector<int64_t> idx;
  Status status = inject_missingness({data, n}, seed, missing(pattern, rate, block, period), idx);
  return indices_or_throw(std::move(status), std::move(idx));
}

Status check_changepoints(size_t n, int32_t k) { return validate_changepoints(n, ChangepointParams{.num_changepoints = k}); }

// Empty spans for locations or amounts mean those values are drawn from the Rng rather than given.
std::vector<int64_t> changepoints_at(double* data, size_t n, uint64_t seed, int32_t k, std::span<const double> loc,
                                     const std::string& type, std::span<const double> lv, std::span<const double> tr,
                                     std::span<const double> va) {
  const ChangepointParams p{.num_changepoints = k, .changepoint_type = changepoint_type_code(type),
                            .changepoint_locations = loc, .changepoint_level_changes = lv,
                            .changepoint_trend_changes = tr, .changepoint_variance_changes = va};
  std::vector<int64_t> idx;
  Status status = inject_changepoints({data, n}, seed, p, idx);
  return indices_or_throw(std::move(status), std::move(idx));
}

// Convenience overload that runs the core on the whole of s in place.
std::vector<int64_t> changepoints(std::vector<double>& s, uint64_t seed, int32_t k,
                                  const std::vector<double>& loc, const std::string& type,
                                  const std::vector<double>& lv = kNone,
                                  const std::vector<double>& tr = kNone,
                                  const std::vector<double>& va = kNone) {
  return changepoints_at(s.data(), s.size(), seed, k, loc, type, lv, tr, va);
}

// ---------------------------------------------------------------- sampler

TEST(SampleDistinctIndices, CountsRangesAndDistinctness) {
  // expected is k capped to [0, n], with negative n or k giving 0; for example {10, 25} gives 10
  // and {-3, 5} gives 0.
  struct Case { int32_t n, k; size_t expected; };
  const Case cases[] = {
      {10, 3, 3}, {10, 10, 10}, {10, 25, 10}, {10, 0, 0}, {10, -4, 0},
      {0, 5, 0},  {-3, 5, 0},   {1, 1, 1},    {1000, 999, 999},
  };
  for (const Case& c : cases) {
    for (uint64_t seed : {1ULL, 77ULL, 123456789ULL}) {
      Rng rng(seed);
      const std::vector<int32_t> out = sample_distinct_indices(rng, c.n, c.k);
      ASSERT_EQ(out.size(), c.expected) << "n=" << c.n << " k=" << c.k;
      std::set<int32_t> uniq(out.begin(), out.end());
      EXPECT_EQ(uniq.size(), out.size()) << "n=" << c.n << " k=" << c.k;
      for (int32_t p : out) {
        EXPECT_GE(p, 0);
        EXPECT_LT(p, c.n);
      }
    }
  }
}

// Comparing the next draw with a fresh Rng on the same seed proves that no draw was taken for an
// empty request.
TEST(SampleDistinctIndices, EmptyRequestConsumesNoDraws) {
  for (auto [n, k] : {std::pair{10, 0}, std::pair{0, 4}, std::pair{-2, 3}, std::pair{7, -1}}) {
    Rng rng(42), fresh(42);
    EXPECT_TRUE(sample_distinct_indices(rng, n, k).empty());
    EXPECT_EQ(rng.next_u64(), fresh.next_u64()) << "n=" << n << " k=" << k;
  }
}

// Independent reference: Floyd's rule with an ordered set, same draws.
TEST(SampleDistinctIndices, FollowsFloydDrawSequence) {
  // Small and large n relative to k exercise both kinds of chosen-set.
  const std::pair<int32_t, int32_t> sizes[] = {{50, 20}, {100000, 20}, {3000, 3000}, {200000, 7000}};
  // For each seed and size, the reference takes j from n - k to n - 1. It draws t from
  // int_range(0, j + 1) and keeps t, or j if t is already chosen. For example, n = 50, k = 20
  // means 20 draws with j = 30..49.
  for (uint64_t seed = 0; seed < 20; ++seed)
  for (const auto& [n, k] : sizes) {
    Rng rng(seed), ref(seed);
    const std::vector<int32_t> out = sample_distinct_indices(rng, n, k);
    std::set<int32_t> seen;
    std::vector<int32_t> expected;
    for (int32_t j = n - k; j < n; ++j) {
      const int32_t t = ref.int_range(0, j + 1);
      const int32_t pick = seen.count(t) ? j : t;
      seen.insert(pick);
      expected.push_back(pick);
    }
    EXPECT_EQ(out, expected);
    // An equal next draw shows the sampler used exactly k draws, no more.
    EXPECT_EQ(rng.next_u64(), ref.next_u64());
  }
}

TEST(SampleDistinctIndices, EveryPositionReachable) {
  // An off-by-one in the draw range would leave the last position unreachable.
  std::vector<int> hits(5, 0);
  // 400 single picks over 5 positions average 80 hits each; the bound of 40 only catches a
  // position that is never or rarely drawn.
  for (uint64_t seed = 0; seed < 400; ++seed) {
    Rng rng(seed);
    for (int32_t p : sample_distinct_indices(rng, 5, 1)) ++hits[static_cast<size_t>(p)];
  }
  for (int h : hits) EXPECT_GT(h, 40);
}

// -------------------------------------------------------------- anomalies

TEST(InjectAnomalies, ZeroCountLeavesSeriesUntouched) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Negative and NaN fractions are accepted here because their count truncates to 0; -0.05 * 10 =
  // -0.5 gives 0. The rejection test's -0.5 gives -5.
  for (double fraction : {0.0, 0.09, -0.05, nan}) {  // 10 values: all truncate to 0
    std::vector<double> s = ramp(10);
    const std::vector<double> before = s;
    const auto idx = anomalies_at(s.data(), s.size(), 5, {"spike"}, fraction, 100.0, -100.0,
                                      100.0, 3);
    EXPECT_TRUE(idx.empty()) << fraction;
    EXPECT_TRUE(same_bits(s, before)) << fraction;
  }
  // No kinds needed when nothing is injected.
  std::vector<double> s = ramp(10);
  // 0.05 * 10 = 0.5 truncates to zero, so the empty type list is not refused.
  EXPECT_TRUE(anomalies_at(s.data(), s.size(), 5, {}, 0.05, 1, 1, 1, 1).empty());
}

// A fraction of 1.5 asks for 30 of 20 positions; the count is capped at n, like k in the sampler,
// and each position gets one spike of 1.0.
TEST(InjectAnomalies, FractionAboveOneHitsEveryPositionOnce) {
  std::vector<double> s(20, 0.0);
  const auto idx = anomalies_at(s.data(), s.size(), 9, {"spike"}, 1.5, 1.0, 0.0, 0.0, 0);
  ASSERT_EQ(idx.size(), 20u);
  std::vector<int64_t> sorted = idx;
  std::sort(sorted.begin(), sorted.end());
  std::vector<int64_t> all(20);
  std::iota(all.begin(), all.end(), 0);
  EXPECT_EQ(sorted, all);
  for (double x : s) EXPECT_EQ(x, 1.0);
}

// 0.2 * 30 = 6 positions are drawn and reported, but no name matches a known kind exactly, so
// every value keeps its bits.
TEST(InjectAnomalies, UnknownKindsSampledButIgnored) {
  std::vector<double> s = ramp(30);
  const std::vector<double> before = s;
  const auto idx = anomalies_at(s.data(), s.size(), 3, {"Spike", "dips", "level-shift", ""},
                                    0.2, 5.0, -5.0, 5.0, 4);
  EXPECT_EQ(idx.size(), 6u);
  EXPECT_TRUE(same_bits(s, before));
}

// Positions are drawn first, then one kind per position; dips add as given.
TEST(InjectAnomalies, DrawOrderAndPointEffects) {
  // 0.25 * 40 = 10 positions. Each then draws one kind from int_range(0, 3) over the three listed
  // names. Index 2 ("x") changes nothing, and the dip magnitude 2.5 is added unchanged.
  for (uint64_t seed : {2ULL, 31ULL, 900ULL}) {
    const size_t n = 40;
    std::vector<double> s(n, 0.0);
    const auto idx =
        anomalies_at(s.data(), n, seed, {"spike", "dip", "x"}, 0.25, 7.0, 2.5, 0.0, 0);
    Rng ref(seed);
    const auto positions = sample_distinct_indices(ref, static_cast<int32_t>(n), 10);
    std::vector<double> expected(n, 0.0);
    std::vector<int64_t> expected_idx;
    for (int32_t p : positions) {
      const int32_t kind = ref.int_range(0, 3);
      if (kind == 0) expected[static_cast<size_t>(p)] += 7.0;
      if (kind == 1) expected[static_cast<size_t>(p)] += 2.5;
      expected_idx.push_back(p);
    }
    EXPECT_EQ(idx, expected_idx);  // sampling order, not sorted
    EXPECT_TRUE(same_bits(s, expected));
  }
}

// With every position shifted, value q counts the shifts covering it:
// min(q + 1, duration), independent of the sampling order.
TEST(InjectAnomalies, LevelShiftsStopAtSeriesEnd) {
  // Duration 0 leaves all values at 0. The int32 maximum checks that p + duration neither wraps
  // nor runs past n, giving q + 1 at every q. With d = 3, q = 1 holds 2.
  const int32_t durations[] = {0, 1, 3, 25, std::numeric_limits<int32_t>::max()};
  for (int32_t d : durations) {
    const size_t n = 25;
    std::vector<double> s(n, 0.0);
    const auto idx = anomalies_at(s.data(), n, 17, {"level_shift"}, 1.0, 0.0, 0.0, 1.0, d);
    ASSERT_EQ(idx.size(), n);
    for (size_t q = 0; q < n; ++q) {
      EXPECT_EQ(s[q], static_cast<double>(std::min<int64_t>(int64_t(q) + 1, d)))
          << "d=" << d << " q=" << q;
    }
  }
}

// 0.1 * 12 = 1.2 truncates to one shift. It adds -2 on [p, p + 4), cut off at the series end when
// p > 8.
TEST(InjectAnomalies, SingleLevelShiftCoversItsWindowOnly) {
  for (uint64_t seed = 0; seed < 30; ++seed) {
    const size_t n = 12;
    std::vector<double> s(n, 0.0);
    const auto idx = anomalies_at(s.data(), n, seed, {"level_shift"}, 0.1, 0, 0, -2.0, 4);
    ASSERT_EQ(idx.size(), 1u);
    const int64_t p = idx[0];
    for (int64_t q = 0; q < int64_t(n); ++q) {
      EXPECT_EQ(s[size_t(q)], (q >= p && q < p + 4) ? -2.0 : 0.0) << "p=" << p << " q=" << q;
    }
  }
}

TEST(InjectAnomalies, RejectsOutOfDomainInputsBeforeAnyChange) {
  struct Case {
    std::vector<std::string> types;
    double fraction;
    int32_t duration;
    const char* message;
  };
  // Both negative fractions truncate below zero at n = 10, so the count check refuses them. An
  // empty type list is refused only because 0.5 * 10 = 5 anomalies would be drawn.
  const Case cases[] = {
      {{"spike"}, -0.5, 2, "anomaly_fraction must be >= 0"},
      {{"spike"}, -std::numeric_limits<double>::infinity(), 2, "anomaly_fraction must be >= 0"},
      {{}, 0.5, 2, "anomaly_types must not be empty when anomalies are injected"},
      {{"spike"}, 0.5, -1, "level_shift_duration must be >= 0"},
      {{"spike"}, 0.0, -1, "level_shift_duration must be >= 0"},
  };
  for (const Case& c : cases) {
    std::vector<double> s = ramp(10);
    const std::vector<double> before = s;
    // The validator and the injector must give the same message, and the injector must do so
    // before writing anything (checked below).
    EXPECT_EQ(refusal(check_anomalies(s.size(), c.types, c.fraction, c.duration)), c.message);
    try {
      anomalies_at(s.data(), s.size(), 1, c.types, c.fraction, 1, 1, 1, c.duration);
      ADD_FAILURE() << "no error for: " << c.message;
    } catch (const StatusError& e) {
      EXPECT_EQ(e.status().kind(), Status::Kind::value);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(same_bits(s, before)) << c.message;
  }
  // Duration 0 is valid; only negative durations are refused.
  EXPECT_EQ(refusal(check_anomalies(10, {"spike"}, 0.5, 0)), "");
  // The length check happens before the fraction is looked at: fraction 0.0 would otherwise pass.
  EXPECT_EQ(refusal(check_anomalies(kTooLongN, {"spike"}, 0.0, 0)), kTooLongMsg);
  EXPECT_EQ(refusal(check_anomalies(kTooLongN - 1, {"spike"}, 0.0, 0)), "");
  double one = 3.0;  // never touched: the length check comes first
  // n is far longer than the one double behind &one, so the core must refuse on length before
  // touching data.
  EXPECT_THROW(anomalies_at(&one, kTooLongN, 1, {"spike"}, 0.5, 1, 1, 1, 1), StatusError);
  EXPECT_EQ(one, 3.0);
}

// ------------------------------------------------------------- missingness

TEST(InjectMissingness, NonPositiveRateDoesNothing) {
  // A rate at or below zero returns before the pattern is looked at, so block 0 and period 0,
  // which validation refuses, raise nothing here.
  for (const std::string pattern : {"random", "block", "seasonal"}) {
    for (double rate : {0.0, -0.3, -std::numeric_limits<double>::infinity()}) {
      std::vector<double> s = ramp(16);
      const std::vector<double> before = s;
      // Invalid block size / period pass silently at this rate.
      EXPECT_TRUE(missing_at(s.data(), s.size(), 1, pattern, rate, 0, 0).empty());
      EXPECT_TRUE(same_bits(s, before));
    }
  }
}

TEST(InjectMissingness, FullRateBlanksEverything) {
  // A rate of 1 or more blanks every position before the pattern is dispatched. The unknown
  // "other", block 0 and period -2 are therefore all accepted, and the indices come back as 0..8.
  for (const std::string pattern : {"random", "block", "seasonal", "other"}) {
    for (double rate : {1.0, 3.5}) {
      std::vector<double> s = ramp(9);
      const auto idx = missing_at(s.data(), s.size(), 1, pattern, rate, 0, -2);
      std::vector<int64_t> all(9);
      std::iota(all.begin(), all.end(), 0);
      EXPECT_EQ(idx, all);
      for (double x : s) EXPECT_TRUE(is_missing_marker(x));
    }
  }
}

TEST(InjectMissingness, BadBlockOrPeriodAbortsOnlyWhenDrawing) {
  struct Case { const char* pattern; int32_t block, period; const char* message; };
  const Case cases[] = {
      {"block", 0, 5, "missing_block_size must be > 0 for block pattern"},
      {"block", -3, 5, "missing_block_size must be > 0 for block pattern"},
      {"seasonal", 5, 0, "missing_seasonal_period must be > 0 for seasonal pattern"},
      {"seasonal", 5, -1, "missing_seasonal_period must be > 0 for seasonal pattern"},
  };
  // The validator refuses these as value errors. The injector, given a positive rate, refuses them
  // as internal errors with the same message and without changing the series.
  for (const Case& c : cases) {
    std::vector<double> s = ramp(10);
    const std::vector<double> before = s;
    EXPECT_EQ(refusal(check_missing(s.size(), c.pattern, c.block, c.period)), c.message);
    try {
      missing_at(s.data(), s.size(), 1, c.pattern, 0.4, c.block, c.period);
      ADD_FAILURE() << "no abort for: " << c.message;
    } catch (const StatusError& e) {
      // Callers run check_missing first, so reaching this is their mistake.
      EXPECT_EQ(e.status().kind(), Status::Kind::internal);
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_TRUE(same_bits(s, before));
  }
  // The other pattern's parameter is irrelevant.
  EXPECT_EQ(refusal(check_missing(10, "random", 0, 0)), "");
  EXPECT_EQ(refusal(check_missing(10, "block", 2, 0)), "");
  EXPECT_EQ(refusal(check_missing(10, "seasonal", 0, 2)), "");
  // The length refusal takes precedence even for a pattern whose parameters are valid.
  EXPECT_EQ(refusal(check_missing(kTooLongN, "random", 1, 1)), kTooLongMsg);
  EXPECT_EQ(refusal(validate_length(kTooLongN)), kTooLongMsg);
  EXPECT_EQ(refusal(validate_length(kTooLongN - 1)), "");
  double one = 3.0;
  EXPECT_THROW(missing_at(&one, kTooLongN, 1, "random", 0.5, 1, 1), StatusError);
  EXPECT_EQ(one, 3.0);
}

TEST(InjectMissingness, RandomPicksTruncatedCount) {
  struct Case { size_t n; double rate; size_t expected; };
  // Counts truncate: 7 * 0.5 = 3.5 gives 3, 3 * 0.999 = 2.997 gives 2, and 100 * 0.009 = 0.9 gives
  // 0.
  const Case cases[] = {{100, 0.25, 25}, {100, 0.009, 0}, {7, 0.5, 3}, {3, 0.999, 2}};
  for (const Case& c : cases) {
    std::vector<double> s = ramp(c.n);
    const std::vector<double> before = s;
    const auto idx = missing_at(s.data(), c.n, 11, "random", c.rate, 0, 0);
    EXPECT_EQ(idx.size(), c.expected) << c.n << " " << c.rate;
    EXPECT_TRUE(sorted_unique(idx));
    expect_missing_exactly(before, s, idx);
  }
}

TEST(InjectMissingness, BlocksFollowDrawnStarts) {
  struct Case { size_t n; int32_t b; double rate; int32_t blocks; };
  // The block counts in this table fit max(1, trunc(rate * n / b)); for example 0.9 * 20 / 5 = 3.6
  // gives 3, and 0.05 * 100 / 10 = 0.5 still gives 1.
  const Case cases[] = {
      {10, 15, 0.5, 1},   // larger than the series: one block from 0
      {10, 10, 0.5, 1},   // exactly the series
      {100, 10, 0.05, 1}, // rate * n below one block: still one block
      {20, 5, 0.9, 3},    // overlapping blocks are merged in the result
      {50, 1, 0.3, 15},
  };
  for (const Case& c : cases) {
    for (uint64_t seed : {4ULL, 8ULL, 15ULL}) {
      std::vector<double> s = ramp(c.n);
      const std::vector<double> before = s;
      const auto idx = missing_at(s.data(), c.n, seed, "block", c.rate, c.b, 0);
      Rng ref(seed);
      const int32_t n32 = static_cast<int32_t>(c.n);
      // Starts are drawn from int_range(0, n - b + 1) so a block fits. When b >= n the range is 1,
      // so the only start is 0.
      const int32_t start_range = n32 - c.b >= 1 ? n32 - c.b + 1 : 1;
      std::set<int64_t> expected;
      for (int32_t i = 0; i < c.blocks; ++i) {
        const int64_t start = ref.int_range(0, start_range);
        // Each block covers [start, min(n, start + b)). The set merges overlaps and sorts, which
        // is the order the core must report.
        for (int64_t q = start; q < std::min<int64_t>(n32, start + c.b); ++q) expected.insert(q);
      }
      EXPECT_EQ(idx, std::vector<int64_t>(expected.begin(), expected.end()))
          << "n=" << c.n << " b=" << c.b << " seed=" << seed;
      expect_missing_exactly(before, s, idx);
    }
  }
}

TEST(InjectMissingness, SeasonalChanceFollowsPhase) {
  const size_t n = 8000;
  const double rate = 0.4;
  std::vector<double> s = ramp(n);
  const std::vector<double> before = s;
  // Period 4 with block 0: the unused block size is not checked for the seasonal pattern.
  const auto idx = missing_at(s.data(), n, 99, "seasonal", rate, 0, 4);
  EXPECT_TRUE(sorted_unique(idx));
  expect_missing_exactly(before, s, idx);
  std::vector<int> per_phase(4, 0);
  for (int64_t q : idx) ++per_phase[static_cast<size_t>(q % 4)];
  // 8000 / 4 = 2000 positions per phase, so the 0.05 tolerance allows about 100 positions either
  // way around 800 (rate) or 1600 (twice the rate).
  const double per = static_cast<double>(n / 4);
  EXPECT_EQ(per_phase[3], 0);                       // three quarters: never
  EXPECT_NEAR(per_phase[1] / per, 2 * rate, 0.05);  // a quarter in: twice the rate
  EXPECT_NEAR(per_phase[0] / per, rate, 0.05);
  EXPECT_NEAR(per_phase[2] / per, rate, 0.05);
}

TEST(InjectMissingness, UnknownPatternDoesNothing) {
  // Pattern names match case-sensitively and in full; anything else is neither blanked nor
  // refused.
  for (const std::string pattern : {"Random", "blocks", ""}) {
    std::vector<double> s = ramp(12);
    const std::vector<double> before = s;
    EXPECT_TRUE(missing_at(s.data(), s.size(), 1, pattern, 0.5, 0, 0).empty());
    EXPECT_TRUE(same_bits(s, before));
  }
}

// ------------------------------------------------------------ changepoints

TEST(InjectChangepoints, NothingToApply) {
  {  // k = 0 ignores given locations
    std::vector<double> s = ramp(10);
    const std::vector<double> before = s;
    // With k = 0 no location is read, so the given 0.5 and level 3.0 change nothing.
    EXPECT_TRUE(changepoints(s, 1, 0, {0.5}, "mixed", {3.0}).empty());
    EXPECT_TRUE(same_bits(s, before));
  }
  for (const std::string type : {"Level", "levels", "", "none"}) {
    std::vector<double> s = ramp(10);
    const std::vector<double> before = s;
    // An unrecognised type still maps and reports all three positions but changes no value.
    const auto idx = changepoints(s, 2, 3, {}, type, {5.0, 5.0, 5.0});
    EXPECT_EQ(idx.size(), 3u);
    EXPECT_EQ(s, before) << type;
  }
  {  // factor exactly 1: no rescaling
    std::vector<double> s = {3.0, -1.0, 8.0, 0.5, 12.0, -7.0, 2.0, 9.0};
    const std::vector<double> before = s;
    // same_bits confirms that a factor of 1 leaves every value bit-identical, not just close.
    changepoints(s, 3, 2, {0.2, 0.6}, "variance", kNone, kNone, {1.0, 1.0});
    EXPECT_TRUE(same_bits(s, before));
  }
}

TEST(InjectChangepoints, LocationsMapToClampedPositions) {
  std::vector<double> s = ramp(10);
  // Extra entries beyond k are ignored; list order is kept (no sort).
  const auto idx = changepoints(s, 1, 7, {0.55, 0.2, 1.0, 7.5, -0.3, -1e300,
                                          std::numeric_limits<double>::quiet_NaN(), 0.9},
                                "other");
  // Each position is loc * n, cast with saturation and clamped to [0, n - 1]. That gives 0.55 to
  // 5, 1.0 and 7.5 to 9, and -0.3, -1e300 and NaN to 0. Only the first k = 7 entries are used.
  EXPECT_EQ(idx, (std::vector<int64_t>{5, 2, 9, 9, 0, 0, 0}));

  std::vector<double> one = {4.0};
  // With n = 1 every position clamps to 0.
  EXPECT_EQ(changepoints(one, 1, 2, {0.7, 3.0}, "level"), (std::vector<int64_t>{0, 0}));
  std::vector<double> empty;
  // An empty series still reports position 0 for each changepoint; the second one uses a drawn
  // fraction.
  EXPECT_EQ(changepoints(empty, 1, 2, {0.7}, "level"), (std::vector<int64_t>{0, 0}));
}

TEST(InjectChangepoints, DrawnFractionsFillAndSort) {
  for (uint64_t seed : {5ULL, 6ULL, 7ULL}) {
    const size_t n = 1000;
    std::vector<double> s(n, 0.0);
    // No locations: drawn, sorted, inside [0.1, 0.9).
    const auto drawn = changepoints(s, seed, 6, {}, "other");
    ASSERT_EQ(drawn.size(), 6u);
    EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()));
    Rng ref(seed);
    std::vector<double> f(6);
    for (double& x : f) x = ref.uniform(0.1, 0.9);
    std::sort(f.begin(), f.end());
    // Each drawn fraction from uniform(0.1, 0.9) is sorted first and then scaled by n = 1000 with
    // a saturating cast.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(drawn[i], saturating_cast<int64_t>(f[i] * n));

    // Shorter locations: the rest is drawn in order and nothing is sorted.
    const auto mixed = changepoints(s, seed, 3, {0.95}, "other");
    Rng ref2(seed);
    const double f1 = ref2.uniform(0.1, 0.9), f2 = ref2.uniform(0.1, 0.9);
    // 0.95 * 1000 = 950 comes first because given locations keep their place and drawn ones follow
    // in draw order, with no sorting.
    EXPECT_EQ(mixed, (std::vector<int64_t>{950, saturating_cast<int64_t>(f1 * n),
                                           saturating_cast<int64_t>(f2 * n)}));
  }
}

TEST(InjectChangepoints, LevelAndTrendRamps) {
  std::vector<double> s(10, 1.0);
  // Positions are 0.3 * 10 = 3 and 0.5 * 10 = 5. Levels add from their position on, and a trend
  // adds trend * (q - p). Factors of 1 leave values as they are.
  const auto idx = changepoints(s, 1, 2, {0.3, 0.5}, "mixed", {2.5, -1.0}, {0.0, 0.5}, {1.0, 1.0});
  EXPECT_EQ(idx, (std::vector<int64_t>{3, 5}));
  // For example s[8] = 1 + 2.5 - 1 + 0.5 * (8 - 5) = 4.0.
  const std::vector<double> expected = {1, 1, 1, 3.5, 3.5, 2.5, 3.0, 3.5, 4.0, 4.5};
  EXPECT_EQ(s, expected);
}

// Per changepoint: level, then trend (then factor); not all levels first.
TEST(InjectChangepoints, AmountsDrawnPerChangepoint) {
  for (uint64_t seed : {10ULL, 20ULL}) {
    std::vector<double> s(10, 0.0);
    // Positions are 2 and 6; levels and trends are drawn, and the factors of 1 are given so none
    // are drawn.
    changepoints(s, seed, 2, {0.2, 0.6}, "mixed", kNone, kNone, {1.0, 1.0});
    Rng ref(seed);
    const double l0 = ref.uniform(-20.0, 20.0), t0 = ref.uniform(-0.5, 0.5);
    const double l1 = ref.uniform(-20.0, 20.0), t1 = ref.uniform(-0.5, 0.5);
    EXPECT_EQ(s[1], 0.0);
    EXPECT_EQ(s[2], l0);
    EXPECT_EQ(s[3], l0 + t0);
    // At q = 6 the first trend has run 4 steps and the second changepoint adds its level with 0
    // trend steps; DOUBLE_EQ allows the summation order to differ.
    EXPECT_DOUBLE_EQ(s[6], l0 + 4 * t0 + l1);
    EXPECT_DOUBLE_EQ(s[7], l0 + 5 * t0 + l1 + t1);
  }
}

TEST(InjectChangepoints, VariancePassUsesTrailingMeanOfCurrentValues) {
  {  // Earlier values of the same pass are already rescaled.
    std::vector<double> s = {1, 2, 3, 4, 5};
    // The position is trunc(0.5 * 5) = 2. From there each value x becomes w + 2 * (x - w), where w
    // is the mean of x and up to ten earlier values as they now stand. At index 2, w = (1 + 2 + 3)
    // / 3 = 2, giving 4.
    changepoints(s, 1, 1, {0.5}, "variance", kNone, kNone, {2.0});
    EXPECT_EQ(s[0], 1.0);
    EXPECT_EQ(s[1], 2.0);
    EXPECT_EQ(s[2], 4.0);   // w = 2
    EXPECT_EQ(s[3], 5.25);  // w = (1 + 2 + 4 + 4) / 4
    EXPECT_DOUBLE_EQ(s[4], 6.55);  // w = 17.25 / 5
  }
  {  // The window holds 11 values: index t - 10 counts, t - 11 does not.
    // The position is trunc(0.95 * 13) = 12. Its window spans indices 2..12, so the two 1000s at 0
    // and 1 fall just outside it.
    std::vector<double> s(13, 0.0);
    s[0] = 1000.0;
    s[1] = 1000.0;
    s[12] = 11.0;
    changepoints(s, 1, 1, {0.95}, "variance", kNone, kNone, {3.0});
    EXPECT_EQ(s[12], 31.0);  // w = 11 / 11
    EXPECT_EQ(s[1], 1000.0);
  }
  {  // Level first, then variance, within one changepoint.
    std::vector<double> s(6, 0.0);
    // Level 10 first fills indices 2..5 with 10. At index 2, w = 10 / 3, giving 10/3 + 2 * (10 -
    // 10/3) = 50/3.
    changepoints(s, 1, 1, {0.4}, "mixed", {10.0}, {0.0}, {2.0});
    EXPECT_EQ(s[1], 0.0);
    EXPECT_DOUBLE_EQ(s[2], 50.0 / 3.0);
    EXPECT_DOUBLE_EQ(s[3], 40.0 / 3.0);
  }
  {  // NaN factor still runs the pass.
    std::vector<double> s = ramp(6);
    changepoints(s, 1, 1, {0.5}, "variance", kNone, kNone,
                 {std::numeric_limits<double>::quiet_NaN()});
    // Only positions from 0.5 * 6 = 3 onward go through the pass, so NaN spreads there and nowhere
    // earlier.
    for (size_t q = 0; q < 6; ++q) EXPECT_EQ(std::isnan(s[q]), q >= 3) << q;
  }
}

TEST(InjectChangepoints, DuplicatePositionsApplyTwice) {
  std::vector<double> s(4, 0.0);
  // Both locations map to 2, and both levels apply there: 1.5 + 2.0 = 3.5 from index 2 on.
  const auto idx = changepoints(s, 1, 2, {0.5, 0.5}, "level", {1.5, 2.0});
  EXPECT_EQ(idx, (std::vector<int64_t>{2, 2}));
  EXPECT_EQ(s, (std::vector<double>{0, 0, 3.5, 3.5}));
}

TEST(InjectChangepoints, RejectsNegativeCountAndLongSeries) {
  std::vector<double> s = ramp(10);
  const std::vector<double> before = s;
  EXPECT_EQ(refusal(check_changepoints(10, -1)), "num_changepoints must be >= 0");
  EXPECT_EQ(refusal(check_changepoints(10, 0)), "");
  EXPECT_EQ(refusal(check_changepoints(kTooLongN, 1)), kTooLongMsg);
  try {
    // k = -2 is refused by the injector as a value error before any location or level is read.
    changepoints(s, 1, -2, {0.5}, "level", {1.0});
    ADD_FAILURE() << "no error";
  } catch (const StatusError& e) {
    EXPECT_EQ(e.status().kind(), Status::Kind::value);
    EXPECT_EQ(std::string(e.what()), "num_changepoints must be >= 0");
  }
  EXPECT_TRUE(same_bits(s, before));
  double one = 3.0;
  // The length refusal must come before any read of data, because only one double lies behind
  // &one.
  EXPECT_THROW(changepoints_at(&one, kTooLongN, 1, 1, {}, "level", {}, {}, {}), StatusError);
  EXPECT_EQ(one, 3.0);
}

// ------------------------------------------------------------ determinism

TEST(PatternInjection, EqualSeedsGiveEqualResults) {
  // Runs all five injections in sequence on one series with seeds seed..seed + 4, so later runs
  // also see earlier NaN markers and shifted values.
  auto run_all = [](uint64_t seed) {
    std::vector<double> s = ramp(300);
    std::vector<std::vector<int64_t>> lists;
    lists.push_back(changepoints(s, seed, 3, {}, "mixed"));
    lists.push_back(anomalies_at(s.data(), s.size(), seed + 1,
                                     {"spike", "dip", "level_shift"}, 0.05, 4, -4, 2, 10));
    lists.push_back(missing_at(s.data(), s.size(), seed + 2, "random", 0.1, 1, 1));
    lists.push_back(missing_at(s.data(), s.size(), seed + 3, "block", 0.1, 7, 1));
    lists.push_back(missing_at(s.data(), s.size(), seed + 4, "seasonal", 0.1, 1, 12));
    return std::pair{s, lists};
  };
  // Two runs with seed 2024 must match bit for bit, including NaN markers, which is why same_bits
  // is used. A run with 2025 must give different index lists.
  const auto a = run_all(2024), b = run_all(2024), c = run_all(2025);
  EXPECT_TRUE(same_bits(a.first, b.first));
  EXPECT_EQ(a.second, b.second);
  EXPECT_NE(a.second, c.second);
}

}  // namespace
}  // namespace velmora
