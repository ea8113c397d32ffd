/*
 * Implements the in-place injection operations and their input checks. Each validate function
 * bounds the length to int32 and checks the params. Each inject function clears `indices`, reruns
 * its checks, seeds a fresh Rng from `seed` and draws in a fixed order, so equal inputs give equal
 * outputs. Anomalies and random missingness take distinct positions from sample_distinct_indices.
 * Block and seasonal missingness draw per block or per value. Changepoints draw locations, then
 * per-changepoint changes, then apply them in list order.
 */
#include "pattern_injection/pattern_injection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <unordered_set>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "common/numeric.hpp"

namespace velmora {

namespace {

constexpr int32_t kInt32Max = std::numeric_limits<int32_t>::max();
const double kMissing = std::bit_cast<double>(uint64_t{0x7FF8000000000000});

const char* const kTooLong =
    "series is too long for pattern injection (more than 2147483647 values)";
const char* const kBlockSizeMsg = "missing_block_size must be > 0 for block pattern";
const char* const kSeasonalPeriodMsg =
    "missing_seasonal_period must be > 0 for seasonal pattern";

// All position arithmetic works on a 32-bit length; callers validate first.
int32_t narrow_length(size_t n) { return static_cast<int32_t>(n); }

// fraction times length, saturated into int32: 0.05 on 1000 values gives 50, and a negative
// fraction gives a negative count, which validate_anomalies refuses.
int32_t anomaly_count(int32_t n32, double fraction) {
  return saturating_cast<int32_t>(fraction * static_cast<double>(n32));
}

}  // namespace

std::vector<int32_t> sample_distinct_indices(Rng& rng, int32_t n, int32_t k) {
  // Negative n or k are clamped to 0, and k is capped at n, so n = 10, k = 15 returns all ten
  // positions in drawn order.
  const int32_t n_eff = std::max(n, 0);
  const int32_t k_eff = std::max(0, std::min(n, k));
  std::vector<int32_t> out;
  if (k_eff == 0) return out;
  out.reserve(static_cast<size_t>(k_eff));
  // Floyd's rule over any set: `seen(t)` asks, `mark(t)` records.
  auto floyd = [&](auto&& seen, auto&& mark) {
    // Draws t from [0, j]; if t was already picked, j is taken instead, which is new because
    // earlier picks are all below j. For n = 5, k = 2: j = 3 may pick 1, then j = 4 picks 4 if it
    // draws 1 again.
    for (int32_t j = n_eff - k_eff; j < n_eff; ++j) {
      const int32_t t = rng.int_range(0, j + 1);
      const int32_t pick = seen(t) ? j : t;
      mark(pick);
      out.push_back(pick);
    }
  };
  // Any set gives the same picks; a byte map is much cheaper than hashing
  // when it stays small relative to the number of picks.
  if (static_cast<int64_t>(n_eff) <= std::max<int64_t>(4096, 32 * static_cast<int64_t>(k_eff))) {
    std::vector<uint8_t> chosen(static_cast<size_t>(n_eff), 0);
    floyd([&](int32_t t) { return chosen[static_cast<size_t>(t)] != 0; },
          [&](int32_t t) { chosen[static_cast<size_t>(t)] = 1; });
  } else {
    std::unordered_set<int32_t> chosen;
    chosen.reserve(static_cast<size_t>(k_eff));
    floyd([&](int32_t t) { return chosen.contains(t); }, [&](int32_t t) { chosen.insert(t); });
  }
  return out;
}

Status validate_length(std::size_t n) {
  // Refusing lengths above INT32_MAX is what makes narrow_length exact in every operation.
  if (n > static_cast<std::size_t>(kInt32Max)) return Status::error(kTooLong);
  return Status::ok();
}

Status validate_anomalies(std::size_t n, const AnomalyParams& p) {
  if (Status s = validate_length(n); !s) return s;
  const int32_t count = anomaly_count(narrow_length(n), p.anomaly_fraction);
  if (count < 0) return Status::error("anomaly_fraction must be >= 0");
  // Empty kinds are accepted when the fraction yields no anomalies, because no kind is then drawn.
  if (count > 0 && p.anomaly_types.empty()) {
    return Status::error("anomaly_types must not be empty when anomalies are injected");
  }
  if (p.level_shift_duration < 0) return Status::error("level_shift_duration must be >= 0");
  return Status::ok();
}

Status validate_changepoints(std::size_t n, const ChangepointParams& p) {
  if (Status s = validate_length(n); !s) return s;
  if (p.num_changepoints < 0) return Status::error("num_changepoints must be >= 0");
  return Status::ok();
}

Status validate_missingness(std::size_t n, const MissingParams& p) {
  if (Status s = validate_length(n); !s) return s;
  // Each pattern's setting is checked only when that pattern is selected.
  if (p.missing_pattern == kMissingBlock && p.missing_block_size < 1) return Status::error(kBlockSizeMsg);
  if (p.missing_pattern == kMissingSeasonal && p.missing_seasonal_period < 1) {
    return Status::error(kSeasonalPeriodMsg);
  }
  return Status::ok();
}

Status inject_anomalies(std::span<double> series, uint64_t seed, const AnomalyParams& p,
                        std::vector<int64_t>& indices) {
  indices.clear();
  if (Status s = validate_anomalies(series.size(), p); !s) return s;
  Rng rng(seed);
  const int32_t n32 = narrow_length(series.size());
  const int32_t count = anomaly_count(n32, p.anomaly_fraction);
  if (count == 0) return Status::ok();

  const std::vector<int32_t> positions = sample_distinct_indices(rng, n32, count);
  // Capping the list size keeps the kind draw within int32.
  const int32_t n_kinds =
      static_cast<int32_t>(std::min(p.anomaly_types.size(), static_cast<std::size_t>(kInt32Max)));

  indices.reserve(positions.size());
  for (const int32_t at : positions) {
    // The kind is drawn per position, after all positions are drawn, so changing the count changes
    // every later draw.
    const int32_t i = rng.int_range(0, n_kinds);
    switch (p.anomaly_types[static_cast<std::size_t>(i)]) {
      case kAnomalySpike:
        series[at] += p.spike_magnitude;
        break;
      case kAnomalyDip:
        series[at] += p.dip_magnitude;
        break;
      case kAnomalyLevelShift: {
        // 64-bit sum: a huge duration runs to the end instead of wrapping.
        const int64_t end = std::min<int64_t>(n32, int64_t{at} + p.level_shift_duration);
        for (int64_t q = at; q < end; ++q) series[q] += p.level_shift_magnitude;
        break;
      }
      default:  // a name not declared marks the position only
        break;
    }
    indices.push_back(at);
  }
  return Status::ok();
}

Status inject_missingness(std::span<double> series, uint64_t seed, const MissingParams& p,
                          std::vector<int64_t>& indices) {
  indices.clear();
  if (Status s = validate_length(series.size()); !s) return s;
  const int32_t n32 = narrow_length(series.size());
  std::vector<int64_t>& result = indices;
  const double missing_rate = p.missing_rate;
  // A rate at or below 0 returns before any draw, leaving the series untouched.
  if (missing_rate <= 0.0) return Status::ok();
  // A rate of 1 or more marks every position without seeding an Rng, already in ascending order.
  if (missing_rate >= 1.0) {
    result.reserve(series.size());
    for (int64_t q = 0; q < n32; ++q) {
      series[q] = kMissing;
      result.push_back(q);
    }
    return Status::ok();
  }
  // The pattern checks only matter once draws are about to happen; callers
  // that reach them without validate_missingness made an internal mistake.
  const int32_t pattern = p.missing_pattern;
  // These report internal failures, unlike the user-facing errors of validate_missingness.
  if (pattern == kMissingBlock && p.missing_block_size < 1) return Status::internal(kBlockSizeMsg);
  if (pattern == kMissingSeasonal && p.missing_seasonal_period < 1) return Status::internal(kSeasonalPeriodMsg);

  Rng rng(seed);
  // For example 1000 values at rate 0.1 expect 100 missing.
  const double expected = static_cast<double>(n32) * missing_rate;

  if (pattern == kMissingRandom) {
    const int32_t k = saturating_cast<int32_t>(expected);
    // When the expected count saturates to less than 1, for example on very short series, nothing
    // is drawn.
    if (k >= 1) {
      const std::vector<int32_t> positions = sample_distinct_indices(rng, n32, k);
      result.reserve(positions.size());
      for (const int32_t at : positions) {
        series[at] = kMissing;
        result.push_back(at);
      }
    }
  } else if (pattern == kMissingBlock) {
    const int32_t b = p.missing_block_size;
    // Integer division with a floor of one block: 100 expected with b = 7 gives 14 blocks, while b
    // = 500 still gives 1.
    const int32_t blocks = std::max(saturating_cast<int32_t>(expected) / b, 1);
    // Starts range over [0, n - b], so a block fits; when n <= b only start 0 is drawn and the
    // block is cut at n.
    const int32_t start_range = (n32 - b >= 1) ? n32 - b + 1 : 1;
    for (int32_t block = 0; block < blocks; ++block) {
      const int64_t start = rng.int_range(0, start_range);
      const int64_t end = std::min<int64_t>(n32, start + b);
      for (int64_t q = start; q < end; ++q) {
        series[q] = kMissing;
        result.push_back(q);
      }
    }
  } else if (pattern == kMissingSeasonal) {
    const int32_t c = p.missing_seasonal_period;
    const double c_d = static_cast<double>(c);
    for (int32_t q = 0; q < n32; ++q) {
      const double u = rng.uniform(0.0, 1.0);
      // Chance per value is (1 + sin(phase)) times the rate, between 0 and twice the rate: with c
      // = 4, q % 4 == 1 doubles it and q % 4 == 3 gives 0. One draw is made for every value.
      const double phase = (static_cast<double>(q % c) * kTwoPi) / c_d;
      if (u < (1.0 + std::sin(phase)) * missing_rate) {
        series[q] = kMissing;
        result.push_back(q);
      }
    }
  }

  // Overlapping blocks repeat positions.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return Status::ok();
}

Status inject_changepoints(std::span<double> series, uint64_t seed, const ChangepointParams& p,
                           std::vector<int64_t>& indices) {
  indices.clear();
  if (Status s = validate_changepoints(series.size(), p); !s) return s;
  Rng rng(seed);
  const int32_t n32 = narrow_length(series.size());
  const std::size_t k = static_cast<std::size_t>(p.num_changepoints);
  const std::span<const double> locations = p.changepoint_locations;

  std::vector<double> fractions(k);
  // Given locations fill the first k fractions unsorted; missing ones are drawn, and locations
  // beyond k are ignored.
  if (!locations.empty()) {
    // Caller-given locations keep their order.
    for (std::size_t i = 0; i < k; ++i) {
      fractions[i] = i < locations.size() ? locations[i] : rng.uniform(0.1, 0.9);
    }
  } else {
    for (std::size_t i = 0; i < k; ++i) fractions[i] = rng.uniform(0.1, 0.9);
    std::sort(fractions.begin(), fractions.end());
  }

  // The last valid index, 0 for an empty series, so clamping never leaves the series: n = 200 with
  // fraction 0.25 gives position 50.
  const int64_t last = int64_t{std::max(n32, int32_t{1})} - 1;
  std::vector<int64_t>& positions = indices;
  positions.resize(k);
  for (std::size_t i = 0; i < k; ++i) {
    const int64_t at = saturating_cast<int64_t>(fractions[i] * static_cast<double>(n32));
    positions[i] = std::clamp<int64_t>(at, 0, last);
  }

  // A type code outside these four enables nothing, yet the positions are still reported.
  const bool mixed = p.changepoint_type == kChangepointMixed;
  const bool level_on = mixed || p.changepoint_type == kChangepointLevel;
  const bool trend_on = mixed || p.changepoint_type == kChangepointTrend;
  const bool variance_on = mixed || p.changepoint_type == kChangepointVariance;

  // Drawn per changepoint: level, then trend, then factor.
  std::vector<double> levels(k, 0.0);
  std::vector<double> trends(k, 0.0);
  std::vector<double> factors(k, 1.0);
  // Caller lists supply the first entries, the rest are drawn; each kind draws only when enabled.
  for (std::size_t i = 0; i < k; ++i) {
    if (level_on) {
      levels[i] = i < p.changepoint_level_changes.size() ? p.changepoint_level_changes[i] : rng.uniform(-20.0, 20.0);
    }
    if (trend_on) {
      trends[i] = i < p.changepoint_trend_changes.size() ? p.changepoint_trend_changes[i] : rng.uniform(-0.5, 0.5);
    }
    if (variance_on) {
      factors[i] =
          i < p.changepoint_variance_changes.size() ? p.changepoint_variance_changes[i] : rng.uniform(0.5, 2.0);
    }
  }

  for (std::size_t i = 0; i < k; ++i) {
    const int64_t at = positions[i];
    const double level = levels[i];
    const double trend = trends[i];
    const double factor = factors[i];
    // Only false for an empty series, where positions clamp to 0.
    if (at < n32) {
      for (int64_t q = at; q < n32; ++q) {
        series[q] += level;
        // The trend grows linearly from the changepoint: trend 0.5 adds 2 four steps after `at`.
        series[q] += static_cast<double>(q - at) * trend;
      }
    }
    // The negated test also rescales for a NaN factor.
    if (!(factor == 1.0)) {
      // Reads current contents: values this pass already rescaled count too.
      for (int64_t t = at; t < n32; ++t) {
        // The window is up to 11 values ending at t. The deviation from its mean is scaled by the
        // factor: factor 2, value 5 and mean 3 give 7.
        const int64_t lo = std::max<int64_t>(0, t - 10);
        double sum = 0.0;
        for (int64_t q = lo; q <= t; ++q) sum += series[q];
        const double w = sum / static_cast<double>(t - lo + 1);
        series[t] = (series[t] - w) * factor + w;
      }
    }
  }
  return Status::ok();
}

}  // namespace velmora
