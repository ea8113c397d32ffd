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

int32_t anomaly_count(int32_t n32, double fraction) {
  return saturating_cast<int32_t>(fraction * static_cast<double>(n32));
}

void throw_if(Status status) {
  if (!status) throw StatusError(std::move(status));
}

enum class AnomalyKind { kSpike, kDip, kLevelShift, kOther };

AnomalyKind anomaly_kind(const std::string& name) {
  if (name == kAnomalySpike) return AnomalyKind::kSpike;
  if (name == kAnomalyDip) return AnomalyKind::kDip;
  if (name == kAnomalyLevelShift) return AnomalyKind::kLevelShift;
  return AnomalyKind::kOther;
}

}  // namespace

std::vector<int32_t> sample_distinct_indices(Rng& rng, int32_t n, int32_t k) {
  const int32_t n_eff = std::max(n, 0);
  const int32_t k_eff = std::max(0, std::min(n, k));
  std::vector<int32_t> out;
  if (k_eff == 0) return out;
  out.reserve(static_cast<size_t>(k_eff));
  // Floyd's rule over any set: `seen(t)` asks, `mark(t)` records.
  auto floyd = [&](auto&& seen, auto&& mark) {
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

Status validate_length(size_t n) {
  if (n > static_cast<size_t>(kInt32Max)) return Status::error(kTooLong);
  return Status::ok();
}

Status validate_anomalies(size_t n, const std::vector<std::string>& anomaly_types,
                          double anomaly_fraction, int32_t level_shift_duration) {
  if (Status s = validate_length(n); !s) return s;
  const int32_t count = anomaly_count(narrow_length(n), anomaly_fraction);
  if (count < 0) return Status::error("anomaly_fraction must be >= 0");
  if (count > 0 && anomaly_types.empty()) {
    return Status::error("anomaly_types must not be empty when anomalies are injected");
  }
  if (level_shift_duration < 0) return Status::error("level_shift_duration must be >= 0");
  return Status::ok();
}

Status validate_changepoints(size_t n, int32_t num_changepoints) {
  if (Status s = validate_length(n); !s) return s;
  if (num_changepoints < 0) return Status::error("num_changepoints must be >= 0");
  return Status::ok();
}

Status validate_missingness(size_t n, const std::string& pattern, int32_t missing_block_size,
                            int32_t missing_seasonal_period) {
  if (Status s = validate_length(n); !s) return s;
  if (pattern == kMissingBlock && missing_block_size < 1) return Status::error(kBlockSizeMsg);
  if (pattern == kMissingSeasonal && missing_seasonal_period < 1) return Status::error(kSeasonalPeriodMsg);
  return Status::ok();
}

std::vector<int64_t> inject_anomalies(double* series, size_t n, uint64_t seed,
                                      const std::vector<std::string>& anomaly_types,
                                      double anomaly_fraction, double spike_magnitude,
                                      double dip_magnitude, double level_shift_magnitude,
                                      int32_t level_shift_duration) {
  throw_if(validate_anomalies(n, anomaly_types, anomaly_fraction, level_shift_duration));
  Rng rng(seed);
  const int32_t n32 = narrow_length(n);
  const int32_t count = anomaly_count(n32, anomaly_fraction);
  std::vector<int64_t> result;
  if (count == 0) return result;

  const std::vector<int32_t> positions = sample_distinct_indices(rng, n32, count);

  // Resolve the names once instead of comparing strings per anomaly.
  std::vector<AnomalyKind> kinds;
  kinds.reserve(anomaly_types.size());
  for (const std::string& name : anomaly_types) kinds.push_back(anomaly_kind(name));
  const int32_t n_kinds =
      static_cast<int32_t>(std::min(anomaly_types.size(), static_cast<size_t>(kInt32Max)));

  result.reserve(positions.size());
  for (const int32_t p : positions) {
    const int32_t i = rng.int_range(0, n_kinds);
    switch (kinds[static_cast<size_t>(i)]) {
      case AnomalyKind::kSpike:
        series[p] += spike_magnitude;
        break;
      case AnomalyKind::kDip:
        series[p] += dip_magnitude;
        break;
      case AnomalyKind::kLevelShift: {
        // 64-bit sum: a huge duration runs to the end instead of wrapping.
        const int64_t end = std::min<int64_t>(n32, int64_t{p} + level_shift_duration);
        for (int64_t q = p; q < end; ++q) series[q] += level_shift_magnitude;
        break;
      }
      case AnomalyKind::kOther:
        break;
    }
    result.push_back(p);
  }
  return result;
}

std::vector<int64_t> inject_missingness(double* series, size_t n, uint64_t seed,
                                        const std::string& pattern, double missing_rate,
                                        int32_t missing_block_size,
                                        int32_t missing_seasonal_period) {
  throw_if(validate_length(n));
  const int32_t n32 = narrow_length(n);
  std::vector<int64_t> result;
  if (missing_rate <= 0.0) return result;
  if (missing_rate >= 1.0) {
    result.reserve(n);
    for (int64_t q = 0; q < n32; ++q) {
      series[q] = kMissing;
      result.push_back(q);
    }
    return result;
  }
  // The pattern checks only matter once draws are about to happen.
  if (pattern == kMissingBlock && missing_block_size < 1) internal_abort(kBlockSizeMsg);
  if (pattern == kMissingSeasonal && missing_seasonal_period < 1) internal_abort(kSeasonalPeriodMsg);

  Rng rng(seed);
  const double expected = static_cast<double>(n32) * missing_rate;

  if (pattern == kMissingRandom) {
    const int32_t k = saturating_cast<int32_t>(expected);
    if (k >= 1) {
      const std::vector<int32_t> positions = sample_distinct_indices(rng, n32, k);
      result.reserve(positions.size());
      for (const int32_t p : positions) {
        series[p] = kMissing;
        result.push_back(p);
      }
    }
  } else if (pattern == kMissingBlock) {
    const int32_t b = missing_block_size;
    const int32_t blocks = std::max(saturating_cast<int32_t>(expected) / b, 1);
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
    const int32_t c = missing_seasonal_period;
    const double c_d = static_cast<double>(c);
    for (int32_t q = 0; q < n32; ++q) {
      const double u = rng.uniform(0.0, 1.0);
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
  return result;
}

std::vector<int64_t> inject_changepoints(double* series, size_t n, uint64_t seed,
                                         int32_t num_changepoints,
                                         std::span<const double> locations,
                                         const std::string& changepoint_type,
                                         std::span<const double> level_changes,
                                         std::span<const double> trend_changes,
                                         std::span<const double> variance_changes) {
  throw_if(validate_changepoints(n, num_changepoints));
  Rng rng(seed);
  const int32_t n32 = narrow_length(n);
  const size_t k = static_cast<size_t>(num_changepoints);

  std::vector<double> fractions(k);
  if (!locations.empty()) {
    // Caller-given locations keep their order.
    for (size_t i = 0; i < k; ++i) {
      fractions[i] = i < locations.size() ? locations[i] : rng.uniform(0.1, 0.9);
    }
  } else {
    for (size_t i = 0; i < k; ++i) fractions[i] = rng.uniform(0.1, 0.9);
    std::sort(fractions.begin(), fractions.end());
  }

  const int64_t last = int64_t{std::max(n32, int32_t{1})} - 1;
  std::vector<int64_t> positions(k);
  for (size_t i = 0; i < k; ++i) {
    const int64_t p = saturating_cast<int64_t>(fractions[i] * static_cast<double>(n32));
    positions[i] = std::clamp<int64_t>(p, 0, last);
  }

  const bool mixed = changepoint_type == kChangepointMixed;
  const bool level_on = mixed || changepoint_type == kChangepointLevel;
  const bool trend_on = mixed || changepoint_type == kChangepointTrend;
  const bool variance_on = mixed || changepoint_type == kChangepointVariance;

  // Drawn per changepoint: level, then trend, then factor.
  std::vector<double> levels(k, 0.0);
  std::vector<double> trends(k, 0.0);
  std::vector<double> factors(k, 1.0);
  for (size_t i = 0; i < k; ++i) {
    if (level_on) {
      levels[i] = i < level_changes.size() ? level_changes[i] : rng.uniform(-20.0, 20.0);
    }
    if (trend_on) {
      trends[i] = i < trend_changes.size() ? trend_changes[i] : rng.uniform(-0.5, 0.5);
    }
    if (variance_on) {
      factors[i] = i < variance_changes.size() ? variance_changes[i] : rng.uniform(0.5, 2.0);
    }
  }

  for (size_t i = 0; i < k; ++i) {
    const int64_t p = positions[i];
    const double level = levels[i];
    const double trend = trends[i];
    const double factor = factors[i];
    if (p < n32) {
      for (int64_t q = p; q < n32; ++q) {
        series[q] += level;
        series[q] += static_cast<double>(q - p) * trend;
      }
    }
    if (!(factor == 1.0)) {
      // Reads current contents: values this pass already rescaled count too.
      for (int64_t t = p; t < n32; ++t) {
        const int64_t lo = std::max<int64_t>(0, t - 10);
        double sum = 0.0;
        for (int64_t q = lo; q <= t; ++q) sum += series[q];
        const double w = sum / static_cast<double>(t - lo + 1);
        series[t] = (series[t] - w) * factor + w;
      }
    }
  }
  return positions;
}

}  // namespace velmora
