/*
 * Computes twelve summary statistics of a series, singly or for every series of a flat panel split
 * by offsets. feature_set validates the series, standardises it with normalise and decomposes it.
 * It takes four values from basic_features_of and derives the rest from the standardised series
 * and the decomposition residual, leaving NaN wherever a statistic is undefined for the length,
 * period or window. feature_set_batch checks the offsets and runs feature_set over the series on a
 * worker pool in order of length. It writes each row by series index, so the result does not
 * depend on scheduling.
 */
#include "augmentation/feature_set.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include "augmentation/decompose.hpp"
#include "augmentation/features.hpp"
#include "common/moments.hpp"
#include "common/numeric.hpp"
#include "parallel/pool.hpp"

namespace velmora {
namespace {

// Every entry is preset to this before anything is computed, so a statistic skipped for a short
// series, a long period or a wide window stays NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Positions in FeatureSet, in the order the header lists the names; reordering them shifts the
// panel columns of feature_set_batch.
enum Index : std::size_t {
  kSpectralEntropy,
  kTrendStrength,
  kSeasonalStrength,
  kAcf1,
  kAcf10,
  kDiff1Acf1,
  kSeasonalAcf1,
  kSpikiness,
  kLumpiness,
  kMaxLevelShift,
  kMaxVarShift,
  kCrossingPoints,
};

// Scaled by the largest magnitude first so that the variance of huge
// values cannot overflow, then standardised.
std::vector<double> normalise(std::span<const double> x) {
  const std::size_t n = x.size();
  std::vector<double> z(n, 0.0);
  double largest = 0.0;
  for (double v : x) largest = fmax_nan(largest, std::fabs(v));
  // An all-zero series returns zeros without dividing by zero.
  if (largest == 0.0) return z;
  for (std::size_t k = 0; k < n; ++k) z[k] = x[k] / largest;
  const double mean = mean_of(z.data(), n);
  const double var = population_variance_of(z.data(), n);
  // A series whose scaled values are all equal becomes all zeros instead of dividing by a zero
  // standard deviation.
  if (var == 0.0) {
    std::fill(z.begin(), z.end(), 0.0);
    return z;
  }
  // Example: x = {2, 4} gives z = {0.5, 1}, mean 0.75, variance 0.0625, sd 0.25, result {-1, 1}.
  const double sd = std::sqrt(var);
  for (double& v : z) v = (v - mean) / sd;
  return z;
}

// Autocorrelation r_k of one series with its mean and total square sum.
class Autocorrelation {
 public:
  explicit Autocorrelation(std::span<const double> z) : z_(z) {
    const std::size_t n = z.size();
    mean_ = mean_of(z.data(), n);
    for (double v : z) {
      const double d = v - mean_;
      // denom_ is the total squared deviation, not divided by n, so at(k) divides a raw lagged sum
      // of products by a raw sum and both share one scale.
      denom_ += d * d;
    }
  }

  double at(uint64_t k) const {
    const std::size_t n = z_.size();
    // A lag of n or more has no overlapping pairs and yields NaN; a near-constant series yields 0
    // rather than dividing by a tiny denominator.
    if (k >= n) return kNaN;
    if (denom_ <= kFeatureEps) return 0.0;
    const auto lag = static_cast<std::size_t>(k);
    double sum = 0.0;
    for (std::size_t t = 0; t + lag < n; ++t) sum += (z_[t + lag] - mean_) * (z_[t] - mean_);
    return sum / denom_;
  }

 private:
  std::span<const double> z_;
  double mean_ = 0.0;
  double denom_ = 0.0;
};

double diff1_acf1(std::span<const double> z) {
  // feature_set only calls this with at least three values, so there are at least two differences
  // and at least one lagged product.
  const std::size_t m = z.size() - 1;
  std::vector<double> d(m);
  for (std::size_t t = 0; t < m; ++t) d[t] = z[t + 1] - z[t];
  const double mean = mean_of(d.data(), m);
  double denom = 0.0;
  for (double v : d) {
    const double e = v - mean;
    denom += e * e;
  }
  // Differences with near-zero spread, as from a straight line, give 0.
  if (denom <= kFeatureEps) return 0.0;
  double sum = 0.0;
  for (std::size_t t = 0; t + 1 < m; ++t) sum += (d[t] - mean) * (d[t + 1] - mean);
  return sum / denom;
}

// Variance of the leave-one-out variances of the residual.
double spikiness(const std::vector<double>& residual) {
  const std::size_t n = residual.size();
  const double mean = mean_of(residual.data(), n);
  std::vector<double> e(n);
  double q = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    e[k] = residual[k] - mean;
    q += e[k] * e[k];
  }
  const double nd = static_cast<double>(n);
  // Removing value k lowers the squared-deviation sum from q to q - n/(n-1) e_k^2, and dividing by
  // n - 1 gives the population variance of the others. Example: residual {0, 0, 3} has mean 1, e =
  // {-1, -1, 2}, q = 6 and scale 1.5. Dropping the 3 gives (6 - 6)/2 = 0; dropping a 0 gives (6 -
  // 1.5)/2 = 2.25.
  const double scale = nd / (nd - 1.0);
  std::vector<double> loo(n);
  for (std::size_t k = 0; k < n; ++k) {
    // Taken against zero so that rounding in the subtraction cannot leave a negative variance.
    loo[k] = fmax_nan((q - (scale * e[k]) * e[k]) / (nd - 1.0), 0.0);
  }
  return population_variance_of(loo.data(), n);
}

// Entries 8-10 for a window w <= n/2.
void window_statistics(std::span<const double> z, std::size_t w, FeatureSet& out) {
  const std::size_t n = z.size();
  // Lumpiness uses n / w non-overlapping blocks; a trailing partial block is dropped.
  const std::size_t blocks = n / w;
  std::vector<double> block_vars(blocks);
  for (std::size_t b = 0; b < blocks; ++b) {
    block_vars[b] = population_variance_of(z.data() + b * w, w);
  }
  out[kLumpiness] = population_variance_of(block_vars.data(), blocks);

  const std::size_t windows = n - w + 1;
  const double wd = static_cast<double>(w);
  std::vector<double> means(windows), vars(windows);
  double a = 0.0, b = 0.0;
  // Running sums of the first window. Each later window adds the entering value and removes the
  // leaving one, so every window costs constant time.
  for (std::size_t k = 0; k < w; ++k) {
    a += z[k];
    b += z[k] * z[k];
  }
  for (std::size_t i = 0;; ++i) {
    means[i] = a / wd;
    // The mean of squares minus the squared mean can round below zero, hence the floor at 0.
    vars[i] = fmax_nan(b / wd - means[i] * means[i], 0.0);
    // Stops before the update, which after the last window would read z[n].
    if (i + 1 == windows) break;
    const double enter = z[i + w];
    const double leave = z[i];
    a += enter - leave;
    b += enter * enter - leave * leave;
  }
  double level_shift = 0.0, var_shift = 0.0;
  // Compares each window with the one starting w later, the adjacent non-overlapping window.
  // Because w <= n/2 there is at least one such pair: n = 20 and w = 10 give 11 windows and
  // compare only windows 0 and 10.
  for (std::size_t i = 0; i + w < windows; ++i) {
    level_shift = fmax_nan(level_shift, std::fabs(means[i] - means[i + w]));
    var_shift = fmax_nan(var_shift, std::fabs(vars[i] - vars[i + w]));
  }
  out[kMaxLevelShift] = level_shift;
  out[kMaxVarShift] = var_shift;
}

double crossing_points(std::span<const double> z) {
  const std::size_t n = z.size();
  std::vector<double> copy(z.begin(), z.end());
  const std::size_t mid = n / 2;
  // nth_element places the middle order statistic at mid with no larger value before it, so for
  // even n the lower middle is the largest of the first mid entries. Example: z = {1, 3, 2, 4}
  // gives copy[mid] = 3, lower = 2 and median 2.5.
  std::nth_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(mid), copy.end());
  double median = copy[mid];
  if (n % 2 == 0) {
    const double lower = *std::max_element(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(mid));
    median = (lower + median) / 2.0;
  }
  std::size_t count = 0;
  for (std::size_t t = 0; t + 1 < n; ++t) {
    // A crossing is a change of side relative to the median, with values equal to it counting as
    // below. {1, 3, 2, 4} against 2.5 switches at every step, giving 3.
    if ((z[t] <= median) != (z[t + 1] <= median)) ++count;
  }
  return static_cast<double>(count);
}

}  // namespace

Status feature_set(std::span<const double> x, std::optional<uint64_t> period,
                   std::optional<uint64_t> window_size, FeatureSet& out) {
  // An empty series fails here as well as any NaN or infinity.
  bool finite = !x.empty();
  for (double v : x) finite = finite && std::isfinite(v);
  if (!finite) return Status::error("values must be non-empty and finite");
  if (period && *period < 2) return Status::error("period must be >= 2 when provided");
  if (window_size && *window_size < 2) return Status::error("window_size must be >= 2 when provided");
  out.fill(kNaN);
  const std::size_t n = x.size();
  // Two or fewer values leave every entry NaN and still succeed.
  if (n <= 2) return Status::ok();

  const std::vector<double> z = normalise(x);
  Decomposition d;
  // The decomposition and basic features run on the standardised series, so they see z and not the
  // raw scale of x.
  if (Status s = classical_decomposition(z, period, d); !s) return s;
  BasicFeatures basic;
  if (Status s = basic_features_of(z, period, d, basic); !s) return s;
  // A period longer than half the series leaves trend strength, seasonal strength and spikiness as
  // NaN.
  const bool period_too_long = period && *period > n / 2;
  out[kSpectralEntropy] = basic.spectral_entropy;
  out[kTrendStrength] = period_too_long ? kNaN : basic.trend_strength;
  out[kSeasonalStrength] = period_too_long ? kNaN : basic.seasonal_strength;
  out[kAcf1] = basic.acf1;

  const Autocorrelation acf(z);
  // Lags 1 to 10 need at least 11 values, since at(k) is NaN for k >= n.
  if (n >= 11) {
    double sum = 0.0;
    for (uint64_t k = 1; k <= 10; ++k) {
      const double r = acf.at(k);
      sum += r * r;
    }
    out[kAcf10] = sum;
  }
  out[kDiff1Acf1] = diff1_acf1(z);
  // Without a period this is 0; a period of n or more gives NaN from at().
  out[kSeasonalAcf1] = period ? acf.at(*period) : 0.0;
  if (!period_too_long) out[kSpikiness] = spikiness(d.residual);

  // The window defaults to the period, then to 10. A window above n/2 leaves lumpiness and both
  // shift statistics NaN.
  const uint64_t w = window_size ? *window_size : (period ? *period : 10);
  if (w <= n / 2) window_statistics(z, static_cast<std::size_t>(w), out);
  out[kCrossingPoints] = crossing_points(z);
  return Status::ok();
}

Status check_offsets(std::span<const int64_t> offsets, std::size_t n_values) {
  // Negatives are rejected first, so the later unsigned casts of offsets cannot wrap.
  for (int64_t o : offsets) {
    if (o < 0) return Status::error("offsets must be non-negative");
  }
  // At least two offsets means at least one series, and strict increase rules out empty series.
  bool ok = offsets.size() >= 2 && offsets.front() == 0 &&
            static_cast<uint64_t>(offsets.back()) == static_cast<uint64_t>(n_values);
  for (std::size_t i = 1; ok && i < offsets.size(); ++i) ok = offsets[i - 1] < offsets[i];
  if (!ok) return Status::error("offsets must increase strictly from 0 to len(values)");
  return Status::ok();
}

Status feature_set_batch(std::span<const double> values, std::span<const int64_t> offsets,
                         std::optional<uint64_t> period, std::optional<uint64_t> window_size,
                         parallel::WorkerPool& pool, std::vector<double>& out) {
  if (Status s = check_offsets(offsets, values.size()); !s) return s;
  const std::size_t n_series = offsets.size() - 1;
  auto length = [&](std::size_t i) { return offsets[i + 1] - offsets[i]; };
  // Short series first; only the schedule depends on this order.
  std::vector<std::size_t> order(n_series);
  std::iota(order.begin(), order.end(), std::size_t{0});
  // stable_sort keeps equal lengths in index order, so the schedule is the same on every call.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return length(a) < length(b); });

  std::vector<FeatureSet> rows(n_series);
  // The pass runs in length order; failures are ranked by series index.
  parallel::PassFailure failure(parallel::Keep::lowest_index);
  pool.for_each_index(n_series, [&](std::size_t j) {
    const std::size_t i = order[j];
    // A failure is reported under the series index i, not the position j in the length order.
    failure.run(i, [&] {
      const auto begin = static_cast<std::size_t>(offsets[i]);
      const std::span<const double> series = values.subspan(begin, static_cast<std::size_t>(length(i)));
      // Each task writes only its own rows[i], so tasks share no output slot.
      return feature_set(series, period, window_size, rows[i]);
    });
  });
  // On any failure the function returns before out is touched.
  if (Status s = failure.take(); !s) return s;
  // Row i occupies out[12 i] to out[12 i + 11].
  out.assign(n_series * kFeatureSetSize, 0.0);
  for (std::size_t i = 0; i < n_series; ++i) {
    std::copy(rows[i].begin(), rows[i].end(), out.begin() + static_cast<std::ptrdiff_t>(i * kFeatureSetSize));
  }
  return Status::ok();
}

}  // namespace velmora
