// The failure of a parallel pass, as a Status, kept by one declared rule.
// A task's failure is whatever it returns or throws (status_of turns an
// exception into its Status), so a pass never carries bare messages or
// exceptions between threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <type_traits>
#include <utility>

#include "common/errors.hpp"

namespace velmora::parallel {

enum class Keep {
  // The failure stored first in time; the rest of the pass is skipped. Only
  // for the velmora._lib passes whose interface states this rule.
  first_stored,
  // The failure of the lowest index: indices above a failure are skipped,
  // those below still run, so the outcome is the same in every run.
  lowest_index,
};

class PassFailure {
 public:
  explicit PassFailure(Keep keep) : keep_(keep) {}
  PassFailure(const PassFailure&) = delete;
  PassFailure& operator=(const PassFailure&) = delete;

  // True when running index i can no longer change the outcome.
  bool skip(std::size_t i) const {
    const std::size_t bound = bound_.load(std::memory_order_relaxed);
    return keep_ == Keep::first_stored ? bound != kNone : i > bound;
  }

  void record(std::size_t i, Status status) {
    std::lock_guard<std::mutex> lock(mu_);
    if (keep_ == Keep::first_stored ? index_ != kNone : i >= index_) return;
    index_ = i;
    status_ = std::move(status);
    bound_.store(i, std::memory_order_relaxed);
  }

  // Runs task() for index i unless skipped; task returns a Status or
  // nothing. A returned failure or a thrown exception is recorded.
  template <class Task>
  void run(std::size_t i, Task&& task) {
    if (skip(i)) return;
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<Task&>>) {
        task();
      } else {
        Status s = task();
        if (!s) record(i, std::move(s));
      }
    } catch (...) {
      record(i, status_of(std::current_exception()));
    }
  }

  bool failed() const { return bound_.load(std::memory_order_relaxed) != kNone; }

  // The kept failure, or ok. Call after the pass.
  Status take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::move(status_);
  }

 private:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  const Keep keep_;
  std::atomic<std::size_t> bound_{kNone};
  std::mutex mu_;
  std::size_t index_ = kNone;  // guarded by mu_
  Status status_;              // guarded by mu_
};

}  // namespace velmora::parallel
