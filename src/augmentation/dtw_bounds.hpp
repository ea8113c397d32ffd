// Lower bounds on the banded DTW cost, for searches that skip pairs which
// cannot matter. Every bound is a rounded sum, in path order, of values no
// larger than distinct cell costs of any warping path, each computed with the
// recurrence's own (x - y)^2. Rounded addition is monotone, so such a sum
// never exceeds the cost the recurrence returns, bit for bit.
#pragma once

#include <cstdint>
#include <span>

namespace velmora::augmentation {

// A lower bound on every rounded sum, in any order, of the k non-negative
// terms (among others) whose rounded sum in some order is `sum`: each order
// is within a relative (k - 1) ulps of the exact sum, so shrinking by 2k + 8
// ulps covers both and the product's own rounding. Below 2^-1000 the relative
// error model fails and the bound is dropped to 0. Sums must be finite.
inline double reordered_sum_floor(double sum, uint64_t k) {
  const double shrink = 1.0 - (2.0 * static_cast<double>(k) + 8.0) * 0x1p-53;
  const double floor = sum * shrink;
  return shrink > 0.5 && floor > 0x1p-1000 ? floor : 0.0;
}

// The cell cost exactly as the recurrence computes it.
inline double cell_cost(double x, double y) {
  const double d = x - y;
  return d * d;
}

struct SeriesProfile {
  double first = 0.0;
  double last = 0.0;
  double min = 0.0;
  double max = 0.0;
  double max_abs = 0.0;
};

// Of a non-empty finite series.
SeriesProfile profile_of(std::span<const double> x);

// True when no sum of the cell costs along a path of a pair with these
// profiles and lengths can overflow, so that skipping the pair cannot hide
// an infeasible-band error.
bool costs_stay_finite(const SeriesProfile& a, const SeriesProfile& b, uint64_t n, uint64_t m);

// Endpoint and extreme-value bound (LB_Kim) for any lengths and band: the
// first and last cells, or the cell matched to either series' maximum or
// minimum, whichever is larger.
double lb_kim(const SeriesProfile& a, const SeriesProfile& b, uint64_t n, uint64_t m);

// Envelope of x for band w against a series of x's own length: upper[t] and
// lower[t] are the maximum and minimum of x over positions |s - t| <= w.
void dtw_envelope(std::span<const double> x, uint64_t w, double* upper, double* lower);

// LB_Keogh of x against another series' envelope (equal lengths): the sum of
// the costs of x[t] outside [lower[t], upper[t]], four positions at a time
// and brought under every path-order sum with reordered_sum_floor. Returns a
// partial bound as soon as one exceeds stop; otherwise the full bound, with
// the term of every position in terms when given.
double lb_keogh(std::span<const double> x, const double* upper, const double* lower, double stop,
                double* terms);

}  // namespace velmora::augmentation
