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
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/errors.hpp"
#include "common/runtime_api.hpp"
#include "parallel/failure.hpp"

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
// its last user lets go. On failure returns nullptr with the reason in status.
VELMORA_RUNTIME_API std::shared_ptr<WorkerPool> cached_pool(std::size_t n_threads, Status& status);

// The pool for a call's n_workers: the default pool for 0, else the cached
// pool of that size. On failure returns nullptr with the refusal in status.
VELMORA_RUNTIME_API std::shared_ptr<WorkerPool> choose_pool(uint64_t n_workers, Status& status);

// Runs fn(i) for i < n on the pool; fn returns void or a Status, and what it
// returns or throws is its failure. Returns the failure `keep` selects, or
// ok. After a failure the indices the rule no longer needs are skipped, so
// any results written by fn must be discarded.
template <class F>
Status map_indexed(WorkerPool& pool, std::size_t n, Keep keep, F&& fn) {
  using Result = std::invoke_result_t<F&, std::size_t>;
  static_assert(std::is_void_v<Result> || std::is_same_v<Result, Status>, "fn must return void or a Status");
  PassFailure failure(keep);
  pool.for_each_index(n, [&](std::size_t i) { failure.run(i, [&] { return fn(i); }); });
  return failure.take();
}

// map_indexed over out.size() indices with fn(i, out[i]); on failure out is
// cleared so no partial results survive.
template <class R, class F>
Status map_into(WorkerPool& pool, std::vector<R>& out, Keep keep, F&& fn) {
  // vector<bool> packs elements into shared words, so writes would race.
  static_assert(!std::is_same_v<R, bool>, "use a byte-sized element type");
  Status status = map_indexed(pool, out.size(), keep, [&](std::size_t i) { return fn(i, out[i]); });
  if (!status) out.clear();
  return status;
}

}  // namespace velmora::parallel
