// A small fixed-size worker pool for the parallel passes of the batch and
// feature code. The calling thread always works through the indices of its
// own pass, so a pass completes even when every worker is busy; that is what
// makes nested and concurrent passes deadlock-free.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/runtime_api.hpp"

namespace velmora::parallel {

// Larger requests are refused outright rather than left to exhaust the system.
inline constexpr std::size_t kMaxPoolThreads = 4096;

class VELMORA_RUNTIME_API WorkerPool {
 public:
  // n_threads counts the caller of a pass, which always works through it:
  // n_threads - 1 background workers are started. Throws
  // std::invalid_argument for 0 or more than kMaxPoolThreads threads,
  // std::system_error when a thread cannot be started.
  explicit WorkerPool(std::size_t n_threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  std::size_t size() const;

  // Runs fn(i) for every i < n and returns when all are done. Once *stop
  // reads true, indices not yet started are skipped. The first exception
  // thrown by fn stops the pass and is rethrown here.
  void for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn,
                      const std::atomic<bool>* stop = nullptr);

 private:
  struct State;
  struct InlineTag {};
  explicit WorkerPool(InlineTag);
  static void worker_main(std::shared_ptr<State> state);
  void stop_and_join();
  friend WorkerPool& default_pool();

  std::shared_ptr<State> state_;
};

// Process-wide pool with one worker per available processor, or
// VELMORA_NUM_THREADS workers when that is a positive integer. Built on first
// use; the reference stays valid for the life of the process.
VELMORA_RUNTIME_API WorkerPool& default_pool();

// The size default_pool() uses when it is built.
VELMORA_RUNTIME_API std::size_t default_thread_count();

// Process-wide pool of exactly n_threads workers, reused while callers keep
// asking for that size; another size replaces it, and the old pool ends when
// its last user lets go. On failure returns nullptr and sets error to a
// short reason.
VELMORA_RUNTIME_API std::shared_ptr<WorkerPool> cached_pool(std::size_t n_threads, std::string& error);

// The pool for a call's n_workers: the default pool for 0, else the cached
// pool of that size. On failure returns nullptr and sets error to the full
// message.
VELMORA_RUNTIME_API std::shared_ptr<WorkerPool> choose_pool(uint64_t n_workers, std::string& error);

namespace detail {

// Keeps whichever failure, message or exception, was recorded first, and
// raises the stop flag on any failure.
class VELMORA_RUNTIME_API FirstFailure {
 public:
  void record(std::string message);
  void record(std::exception_ptr exception);
  const std::atomic<bool>* stop_flag() const { return &stop_; }
  // Rethrows the kept exception, else returns the kept message if any.
  std::optional<std::string> take();

 private:
  std::mutex mu_;
  std::optional<std::string> message_;
  std::exception_ptr exception_;
  std::atomic<bool> stop_{false};
};

}  // namespace detail

// Runs fn(i) for i < n on the pool. fn returns void or an optional error
// message. Returns the first error; an exception thrown by fn is rethrown
// instead when it came first. After a failure the remaining indices are
// skipped, so any results written by fn must be discarded.
template <class F>
std::optional<std::string> map_indexed(WorkerPool& pool, std::size_t n, F&& fn) {
  using Result = std::invoke_result_t<F&, std::size_t>;
  static_assert(std::is_void_v<Result> ||
                    std::is_convertible_v<Result, std::optional<std::string>>,
                "fn must return void or an optional error message");
  detail::FirstFailure failure;
  pool.for_each_index(
      n,
      [&](std::size_t i) {
        try {
          if constexpr (std::is_void_v<Result>) {
            fn(i);
          } else {
            std::optional<std::string> error = fn(i);
            if (error) failure.record(std::move(*error));
          }
        } catch (...) {
          failure.record(std::current_exception());
        }
      },
      failure.stop_flag());
  return failure.take();
}

// map_indexed over out.size() indices with fn(i, out[i]); on any failure out
// is cleared so no partial results survive.
template <class R, class F>
std::optional<std::string> map_into(WorkerPool& pool, std::vector<R>& out, F&& fn) {
  // vector<bool> packs elements into shared words, so writes would race.
  static_assert(!std::is_same_v<R, bool>, "use a byte-sized element type");
  std::optional<std::string> error;
  try {
    error = map_indexed(pool, out.size(), [&](std::size_t i) { return fn(i, out[i]); });
  } catch (...) {
    out.clear();
    throw;
  }
  if (error) out.clear();
  return error;
}

}  // namespace velmora::parallel
