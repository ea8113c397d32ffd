// Sizes that inputs bound only by huge ranges (burn-in, seasonal period,
// lag and node counts) can ask for more memory than the machine has. With
// overcommit such a request may be granted and the process killed once the
// pages are touched, so cores check their buffer sizes against physical
// memory first and report an impossible request as std::bad_alloc.
#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

namespace velmora {

// a * b and a + b, saturating at SIZE_MAX instead of wrapping.
inline std::size_t mul_sat(std::size_t a, std::size_t b) {
  if (a != 0 && b > std::numeric_limits<std::size_t>::max() / a) {
    return std::numeric_limits<std::size_t>::max();
  }
  return a * b;
}

inline std::size_t add_sat(std::size_t a, std::size_t b) {
  const std::size_t r = a + b;
  return r < a ? std::numeric_limits<std::size_t>::max() : r;
}

// Bytes one run may hold at once: the machine's physical memory, unless a
// ScopedMemoryBudget is active.
std::size_t memory_budget_bytes();

// Throws std::bad_alloc when `bytes` exceeds the budget.
void require_memory(std::size_t bytes);

// Makes room for `extra` more elements of a growing vector, checking the
// old and the new block (both live while the elements move) against the
// budget first.
template <class T>
void reserve_within_budget(std::vector<T>& v, std::size_t extra) {
  const std::size_t needed = add_sat(v.size(), extra);
  if (needed <= v.capacity()) return;
  const std::size_t grown = std::max(needed, mul_sat(v.capacity(), 2));
  require_memory(mul_sat(add_sat(v.capacity(), grown), sizeof(T)));
  v.reserve(grown);
}

// Replaces the budget for the lifetime of the object (tests use it to reach
// the failure paths without touching real memory). Not thread-safe against
// concurrent scopes.
class ScopedMemoryBudget {
 public:
  explicit ScopedMemoryBudget(std::size_t bytes);
  ~ScopedMemoryBudget();
  ScopedMemoryBudget(const ScopedMemoryBudget&) = delete;
  ScopedMemoryBudget& operator=(const ScopedMemoryBudget&) = delete;

 private:
  std::size_t previous_;
};

}  // namespace velmora
