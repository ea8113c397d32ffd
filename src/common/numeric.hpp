// Small numeric helpers used across the cores. Every float-to-integer
// conversion goes through saturating_cast: a plain static_cast is undefined
// behaviour out of range, and NaN must map to 0.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace velmora {

inline constexpr double kTwoPi = 6.283185307179586;
inline constexpr double kPi = 3.141592653589793;

// Truncate toward zero, saturate at the target's limits, NaN -> 0.
template <class T>
inline T saturating_cast(double x) {
  static_assert(std::is_integral_v<T>);
  if (std::isnan(x)) return T(0);
  constexpr T lo = std::numeric_limits<T>::min();
  constexpr T hi = std::numeric_limits<T>::max();
  // lo is exactly representable; hi + 1 is a power of two and exact as well.
  if (x <= static_cast<double>(lo)) return lo;
  constexpr double hi_plus_one = static_cast<double>(hi / 2 + 1) * 2.0;
  if (x >= hi_plus_one) return hi;
  return static_cast<T>(x);
}

// fmax/fmin semantics: a NaN operand yields the other operand.
inline double fmax_nan(double a, double b) { return std::fmax(a, b); }
inline double fmin_nan(double a, double b) { return std::fmin(a, b); }

// Clamp that lets a NaN through (comparisons with NaN are false).
inline double clamp_keep_nan(double x, double lo, double hi) {
  if (x < lo) return lo;
  if (x > hi) return hi;
  return x;
}

// x^k by binary exponentiation (not pow); 1/r for negative k.
inline double powi(double x, int64_t k) {
  bool negative = k < 0;
  uint64_t e = negative ? (uint64_t(0) - static_cast<uint64_t>(k)) : static_cast<uint64_t>(k);
  double r = 1.0;
  for (;;) {
    if (e & 1u) r *= x;
    e >>= 1;
    if (e == 0) break;
    x *= x;
  }
  return negative ? 1.0 / r : r;
}

}  // namespace velmora
