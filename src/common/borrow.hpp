// Process-wide registry of array borrows, keyed by memory range. It lets a
// call that writes an array fail cleanly while another call reads it,
// instead of racing on the data once the interpreter lock is released.
// It lives in the shared runtime library, so every extension module of the
// package sees the same registry.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/runtime_api.hpp"

namespace velmora {

enum class BorrowKind { Shared, Exclusive };

// Returns an id (> 0) on success, 0 on conflict. Empty ranges never conflict
// and are not recorded (id is still non-zero).
VELMORA_RUNTIME_API uint64_t borrow_acquire(const void* begin, std::size_t bytes, BorrowKind kind);
VELMORA_RUNTIME_API void borrow_release(uint64_t id);

class BorrowGuard {
 public:
  BorrowGuard() = default;
  explicit BorrowGuard(uint64_t id) : id_(id) {}
  BorrowGuard(const BorrowGuard&) = delete;
  BorrowGuard& operator=(const BorrowGuard&) = delete;
  BorrowGuard(BorrowGuard&& other) noexcept : id_(other.id_) { other.id_ = 0; }
  BorrowGuard& operator=(BorrowGuard&& other) noexcept {
    if (this != &other) {
      reset();
      id_ = other.id_;
      other.id_ = 0;
    }
    return *this;
  }
  ~BorrowGuard() { reset(); }
  void reset() {
    if (id_ != 0) borrow_release(id_);
    id_ = 0;
  }

 private:
  uint64_t id_ = 0;
};

}  // namespace velmora
