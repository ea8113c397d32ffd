// Mean and population variance with sums taken in index order from zero.
// The feature values must not depend on how a sum is grouped, so these are
// the plain two-pass forms: no pairwise or vectorised reduction.
#pragma once

#include <cstddef>

namespace velmora {

// Mean of value(0) ... value(m - 1); value is any callable of the index.
template <class F>
inline double mean_of(std::size_t m, F&& value) {
  double sum = 0.0;
  for (std::size_t k = 0; k < m; ++k) sum += value(k);
  return sum / static_cast<double>(m);
}

// Population variance (divided by m) around mean_of.
template <class F>
inline double population_variance_of(std::size_t m, F&& value) {
  const double mean = mean_of(m, value);
  double sum = 0.0;
  for (std::size_t k = 0; k < m; ++k) {
    const double d = value(k) - mean;
    sum += d * d;
  }
  return sum / static_cast<double>(m);
}

inline double mean_of(const double* v, std::size_t m) {
  return mean_of(m, [v](std::size_t k) { return v[k]; });
}

inline double population_variance_of(const double* v, std::size_t m) {
  return population_variance_of(m, [v](std::size_t k) { return v[k]; });
}

}  // namespace velmora
