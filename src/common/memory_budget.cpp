/*
 * Resolves the memory budget: a nonzero override set by ScopedMemoryBudget wins; otherwise the
 * budget is the physical memory, read once from sysconf and cached. require_memory turns an
 * over-budget size into std::bad_alloc.
 */
#include "common/memory_budget.hpp"

#include <unistd.h>

#include <atomic>
#include <new>

namespace velmora {
namespace {

// 0 means no override.
std::atomic<std::size_t> g_override{0};

std::size_t physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // If sysconf cannot report, the budget is unlimited rather than zero.
  if (pages <= 0 || page_size <= 0) return std::numeric_limits<std::size_t>::max();
  return mul_sat(static_cast<std::size_t>(pages), static_cast<std::size_t>(page_size));
}

}  // namespace

std::size_t memory_budget_bytes() {
  const std::size_t forced = g_override.load(std::memory_order_relaxed);
  if (forced != 0) return forced;
  static const std::size_t physical = physical_memory_bytes();
  return physical;
}

void require_memory(std::size_t bytes) {
  if (bytes > memory_budget_bytes()) throw std::bad_alloc();
}

ScopedMemoryBudget::ScopedMemoryBudget(std::size_t bytes)
    : previous_(g_override.exchange(bytes == 0 ? 1 : bytes)) {}

ScopedMemoryBudget::~ScopedMemoryBudget() { g_override.store(previous_); }

}  // namespace velmora
