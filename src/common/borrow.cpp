/*
 * Keeps one process-wide list of live borrows, each a byte range with a kind, guarded by a mutex.
 * borrow_acquire checks the new range against every entry and records it under a fresh id;
 * borrow_release drops the entry with that id. Id 0 signals a refusal and is never issued.
 */
#include "common/borrow.hpp"

#include <mutex>
#include <vector>

namespace velmora {
namespace {

struct Entry {
  uint64_t id;
  std::uintptr_t begin;
  std::uintptr_t end;
  BorrowKind kind;
};

// Never destroyed: borrows may be released during interpreter shutdown.
struct Registry {
  std::mutex mutex;
  std::vector<Entry> entries;
  uint64_t next_id = 2;  // id 1 marks an empty, unrecorded borrow
};

Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

constexpr uint64_t kEmptyBorrow = 1;

}  // namespace

uint64_t borrow_acquire(const void* begin, std::size_t bytes, BorrowKind kind) {
  if (bytes == 0) return kEmptyBorrow;
  auto b = reinterpret_cast<std::uintptr_t>(begin);
  auto e = b + bytes;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (const Entry& x : r.entries) {
    // Ranges are half-open: [0, 8) and [8, 16) touch but do not overlap.
    bool overlap = x.begin < e && b < x.end;
    if (overlap && (kind == BorrowKind::Exclusive || x.kind == BorrowKind::Exclusive)) return 0;
  }
  uint64_t id = r.next_id++;
  r.entries.push_back(Entry{id, b, e, kind});
  return id;
}

void borrow_release(uint64_t id) {
  if (id == kEmptyBorrow || id == 0) return;
  Registry& r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    if (r.entries[i].id == id) {
      // Order does not matter to the scan, so the last entry fills the gap.
      r.entries[i] = r.entries.back();
      r.entries.pop_back();
      return;
    }
  }
}

}  // namespace velmora
