// Choice by running sums: the first index whose running sum w_0 + ... + w_i
// exceeds u, or the last index when none does. The sums are formed once, left
// to right. Weights may be unnormalised, negative or NaN, so the sums need
// not grow; a running fmax of them does, and "first sum > u" equals "first
// running max > u", which allows a binary search for long weight lists.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

namespace velmora {

class CumulativePick {
 public:
  void assign(const double* weights, std::size_t count) {
    sums_.resize(count);
    peaks_.resize(count);
    double sum = 0.0;
    double peak = 0.0;
    for (std::size_t i = 0; i < count; ++i) {
      sum = i == 0 ? weights[0] : sum + weights[i];
      peak = i == 0 ? sum : std::fmax(peak, sum);
      sums_[i] = sum;
      peaks_[i] = peak;
    }
  }

  std::size_t size() const { return sums_.size(); }

  // Requires size() >= 1.
  std::size_t pick(double u) const {
    const std::size_t n = sums_.size();
    if (n <= kLinearLimit) {
      for (std::size_t i = 0; i < n; ++i) {
        if (u < sums_[i]) return i;
      }
      return n - 1;
    }
    std::size_t lo = 0;
    std::size_t hi = n;  // first index with peak > u lies in [lo, hi]
    while (lo < hi) {
      const std::size_t mid = lo + (hi - lo) / 2;
      if (u < peaks_[mid]) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo == n ? n - 1 : lo;
  }

 private:
  static constexpr std::size_t kLinearLimit = 16;
  std::vector<double> sums_;
  std::vector<double> peaks_;
};

}  // namespace velmora
