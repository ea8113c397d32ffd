// Lower bounds on the banded DTW cost, for searches that skip pairs which
// cannot matter. Every bound is a rounded sum, in path order, of values no
// larger than distinct cell costs of any warping path, each computed with the
// recurrence's own (x - y)^2. Rounded addition is monotone, so such a sum
// never exceeds the cost the recurrence returns, bit for bit.
#pragma once

#include <cstdint>
#include <span>

namespace velmora::augmentation {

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

// LB_Keogh of x against another series' envelope (equal lengths): the sum in
// position order of the cost of x[t] outside [lower[t], upper[t]]. Returns the
// partial sum as soon as it exceeds stop; otherwise the full sum, with the
// term of every position in terms when given.
double lb_keogh(std::span<const double> x, const double* upper, const double* lower, double stop,
                double* terms);

}  // namespace velmora::augmentation
