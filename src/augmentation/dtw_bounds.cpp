#include "augmentation/dtw_bounds.hpp"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>

namespace velmora::augmentation {

SeriesProfile profile_of(std::span<const double> x) {
  SeriesProfile p{x.front(), x.back(), x.front(), x.front(), 0.0};
  for (double v : x) {
    p.min = std::min(p.min, v);
    p.max = std::max(p.max, v);
    p.max_abs = std::max(p.max_abs, std::fabs(v));
  }
  return p;
}

bool costs_stay_finite(const SeriesProfile& a, const SeriesProfile& b, uint64_t n, uint64_t m) {
  // A path has fewer than n + m cells, each costing at most s^2; keeping
  // (n + m) s^2 under a quarter of the largest double leaves room for every
  // rounding on the way.
  const double cells = static_cast<double>(n) + static_cast<double>(m);
  const double s = a.max_abs + b.max_abs;
  return cells < 0x1p50 && s <= 0.5 * std::sqrt(std::numeric_limits<double>::max() / cells);
}

double lb_kim(const SeriesProfile& a, const SeriesProfile& b, uint64_t n, uint64_t m) {
  // (1, 1) and (n, m) are on every path; they are one cell only for 1 x 1.
  const double ends = n == 1 && m == 1 ? cell_cost(a.first, b.first)
                                       : cell_cost(a.first, b.first) + cell_cost(a.last, b.last);
  // The larger maximum is matched to something no larger than the other's
  // maximum; the same for the minima.
  return std::max({ends, cell_cost(a.max, b.max), cell_cost(a.min, b.min)});
}

void dtw_envelope(std::span<const double> x, uint64_t w, double* upper, double* lower) {
  const std::size_t n = x.size();
  std::deque<std::size_t> hi, lo;  // indices with decreasing / increasing values
  std::size_t next = 0;            // next position to enter the window
  for (std::size_t t = 0; t < n; ++t) {
    const std::size_t end = w >= n - t ? n : t + w + 1;  // window [t - w, t + w]
    for (; next < end; ++next) {
      while (!hi.empty() && x[hi.back()] <= x[next]) hi.pop_back();
      hi.push_back(next);
      while (!lo.empty() && x[lo.back()] >= x[next]) lo.pop_back();
      lo.push_back(next);
    }
    const std::size_t start = t > w ? t - w : 0;
    while (hi.front() < start) hi.pop_front();
    while (lo.front() < start) lo.pop_front();
    upper[t] = x[hi.front()];
    lower[t] = x[lo.front()];
  }
}

double lb_keogh(std::span<const double> x, const double* upper, const double* lower, double stop,
                double* terms) {
  // Outside the envelope one of the two differences is positive, and it
  // rounds to the magnitude of the recurrence's own difference with that
  // envelope value; inside both are <= 0.
  auto term = [&](std::size_t t) {
    const double d = std::max({x[t] - upper[t], lower[t] - x[t], 0.0});
    if (terms != nullptr) terms[t] = d * d;
    return d * d;
  };
  const std::size_t n = x.size();
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  std::size_t t = 0;
  // Four independent sums; checked against stop every 8 positions.
  for (std::size_t next = 8; t + 4 <= n; t += 4) {
    s0 += term(t);
    s1 += term(t + 1);
    s2 += term(t + 2);
    s3 += term(t + 3);
    if (t + 4 >= next) {
      next += 8;
      const double partial = reordered_sum_floor((s0 + s1) + (s2 + s3), n);
      if (partial > stop) return partial;
    }
  }
  for (; t < n; ++t) s0 += term(t);
  return reordered_sum_floor((s0 + s1) + (s2 + s3), n);
}

}  // namespace velmora::augmentation
