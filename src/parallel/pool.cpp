#include "parallel/pool.hpp"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace velmora::parallel {
namespace {

// Bumped in a forked child. A pool built under an older generation has no
// threads any more and its mutexes may be stuck locked, so it is never
// touched again: its passes run on the caller and it is leaked, not joined.
std::atomic<std::uint64_t> g_generation{0};

std::uint64_t current_generation() { return g_generation.load(std::memory_order_acquire); }

// Lets a pool notice that it is being destroyed from one of its own workers.
thread_local const void* tl_worker_of = nullptr;

// One call of for_each_index. Shared by the caller and the workers that help;
// fn lives on the caller's stack and is only used while an index is claimed
// and not yet counted in done, and the caller waits for done == n.
struct Pass {
  Pass(std::size_t n_, std::size_t threads_, std::size_t max_chunk_, const std::function<void(std::size_t)>* fn_,
       const std::atomic<bool>* external_stop_)
      : n(n_), threads(threads_), max_chunk(max_chunk_), fn(fn_), external_stop(external_stop_) {}

  const std::size_t n;
  const std::size_t threads;
  const std::size_t max_chunk;
  const std::function<void(std::size_t)>* const fn;
  const std::atomic<bool>* const external_stop;
  std::atomic<bool> failed{false};
  // Written once per chunk by every thread; kept off the line the others
  // read for every index.
  alignas(64) std::atomic<std::size_t> next{0};
  alignas(64) std::atomic<std::size_t> done{0};
  alignas(64) std::mutex mu;
  std::condition_variable finished;
  std::exception_ptr error;  // guarded by mu

  bool exhausted() const { return next.load(std::memory_order_relaxed) >= n; }

  bool stopped() const {
    return failed.load(std::memory_order_relaxed) ||
           (external_stop != nullptr && external_stop->load(std::memory_order_relaxed));
  }

  // Chunks shrink with what is left (guided scheduling): few claims while
  // much remains, and small ones at the end, so no thread is left with a
  // large share when the others run out, nor waits on a preempted one long.
  std::size_t chunk_at(std::size_t begin) const {
    const std::size_t left = n - begin;
    return std::min(left, std::clamp<std::size_t>(left / (4 * threads), 1, max_chunk));
  }

  // Claims chunks until none are left. A compare-exchange rather than
  // fetch_add keeps next from running past n.
  void work() {
    std::size_t begin = next.load(std::memory_order_relaxed);
    for (;;) {
      std::size_t end = 0;
      do {
        if (begin >= n) return;
        end = begin + chunk_at(begin);
      } while (!next.compare_exchange_weak(begin, end, std::memory_order_relaxed));

      for (std::size_t i = begin; i < end && !stopped(); ++i) {
        try {
          (*fn)(i);
        } catch (...) {
          std::lock_guard<std::mutex> lock(mu);
          if (!error) error = std::current_exception();
          failed.store(true, std::memory_order_relaxed);
        }
      }
      // Skipped indices count as done too, so a stopped pass still ends.
      const std::size_t count = end - begin;
      if (done.fetch_add(count, std::memory_order_acq_rel) + count == n) {
        std::lock_guard<std::mutex> lock(mu);
        finished.notify_all();
      }
      begin = next.load(std::memory_order_relaxed);
    }
  }

  void wait() {
    std::unique_lock<std::mutex> lock(mu);
    finished.wait(lock, [&] { return done.load(std::memory_order_acquire) == n; });
  }
};

}  // namespace

struct WorkerPool::State {
  std::mutex mu;
  std::condition_variable wake;
  std::vector<std::shared_ptr<Pass>> open;  // guarded by mu
  bool stopping = false;                    // guarded by mu
  std::vector<std::thread> threads;
  std::size_t size = 0;
  std::uint64_t generation = 0;
};

WorkerPool::WorkerPool(std::size_t n_threads) : state_(std::make_shared<State>()) {
  if (n_threads == 0) throw std::invalid_argument("a worker pool needs at least one thread");
  if (n_threads > kMaxPoolThreads) {
    throw std::invalid_argument(std::to_string(n_threads) + " threads requested, at most " +
                                std::to_string(kMaxPoolThreads) + " allowed");
  }
  state_->size = n_threads;
  state_->generation = current_generation();
  // The thread that starts a pass works through it too, so a pool of n
  // threads runs n - 1 workers: n_workers = 1 really means one thread.
  const std::size_t background = n_threads - 1;
  state_->threads.reserve(background);
  for (std::size_t k = 0; k < background; ++k) {
    try {
      state_->threads.emplace_back(&WorkerPool::worker_main, state_);
    } catch (const std::system_error& e) {
      stop_and_join();
      throw std::system_error(e.code(), "started only " + std::to_string(k) + " of " +
                                            std::to_string(background) + " threads");
    } catch (...) {
      stop_and_join();
      throw;
    }
  }
}

// Last resort when no thread can be started: every pass runs on its caller.
WorkerPool::WorkerPool(InlineTag) : state_(std::make_shared<State>()) {
  state_->size = 1;
  state_->generation = current_generation();
}

WorkerPool::~WorkerPool() {
  if (state_->generation != current_generation()) {
    // Inherited across fork: the threads are gone, so neither join nor
    // destroy (a std::thread still joinable would terminate the process).
    [[maybe_unused]] auto* leaked = new std::shared_ptr<State>(std::move(state_));
    return;
  }
  stop_and_join();
}

void WorkerPool::stop_and_join() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->stopping = true;
  }
  state_->wake.notify_all();
  // A worker cannot join itself; detached workers keep the state alive
  // through their own reference and leave once no pass is open.
  const bool on_own_worker = tl_worker_of == state_.get();
  for (std::thread& t : state_->threads) {
    if (on_own_worker) {
      t.detach();
    } else {
      t.join();
    }
  }
}

std::size_t WorkerPool::size() const { return state_->size; }

void WorkerPool::worker_main(std::shared_ptr<State> state) {
  tl_worker_of = state.get();
  std::unique_lock<std::mutex> lock(state->mu);
  for (;;) {
    std::erase_if(state->open, [](const std::shared_ptr<Pass>& p) { return p->exhausted(); });
    if (!state->open.empty()) {
      // Newest first: nested passes finish sooner, so fewer callers sit blocked.
      std::shared_ptr<Pass> pass = state->open.back();
      lock.unlock();
      pass->work();
      pass.reset();
      lock.lock();
      continue;
    }
    if (state->stopping) return;
    state->wake.wait(lock);
  }
}

void WorkerPool::for_each_index(std::size_t n, const std::function<void(std::size_t)>& fn,
                                const std::atomic<bool>* stop) {
  if (n == 0) return;
  // Own reference: a task may drop the last owner of this pool mid-pass.
  const std::shared_ptr<State> state = state_;
  const std::size_t workers = state->threads.size();
  // Several chunks per thread balance uneven tasks without a claim per index.
  const std::size_t chunk = std::max<std::size_t>(1, n / (8 * (workers + 1)));
  const std::size_t chunks = n / chunk + (n % chunk != 0 ? 1 : 0);

  if (workers == 0 || chunks == 1 || state->generation != current_generation()) {
    for (std::size_t i = 0; i < n; ++i) {
      if (stop != nullptr && stop->load(std::memory_order_relaxed)) return;
      fn(i);
    }
    return;
  }

  auto pass = std::make_shared<Pass>(n, workers + 1, chunk, &fn, stop);
  {
    std::lock_guard<std::mutex> lock(state->mu);
    state->open.push_back(pass);
  }
  const std::size_t helpers = std::min(workers, chunks - 1);
  if (helpers == workers) {
    state->wake.notify_all();
  } else {
    for (std::size_t k = 0; k < helpers; ++k) state->wake.notify_one();
  }

  pass->work();
  {
    std::lock_guard<std::mutex> lock(state->mu);
    std::erase(state->open, pass);
  }
  pass->wait();
  if (pass->error) std::rethrow_exception(pass->error);
}

namespace {

// Process-wide pools, each pointer guarded by its own mutex.
struct ProcessPools {
  std::mutex default_mu;
  std::shared_ptr<WorkerPool> default_pool;
  std::mutex cache_mu;
  std::shared_ptr<WorkerPool> cached;
};

// Never destroyed: joining workers during exit could hang, and a forked
// child overwrites it in place without running destructors.
union ProcessPoolsStorage {
  constexpr ProcessPoolsStorage() : pools() {}
  ~ProcessPoolsStorage() {}
  ProcessPools pools;
};

constinit ProcessPoolsStorage g_storage;

// The forking thread is the only one in the child. Mutexes another thread
// held at fork time would stay locked, so the whole state is rebuilt in
// place; the inherited pools are leaked and rebuilt on next use.
void reset_pools_in_child() {
  g_generation.fetch_add(1, std::memory_order_acq_rel);
  ::new (static_cast<void*>(&g_storage.pools)) ProcessPools();
}

[[maybe_unused]] const int g_atfork_registered =
    pthread_atfork(nullptr, nullptr, &reset_pools_in_child);

std::optional<std::size_t> parse_thread_count(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
  }
  errno = 0;
  const unsigned long long value = std::strtoull(text, nullptr, 10);
  if (value == 0) return std::nullopt;
  if (errno == ERANGE || value > kMaxPoolThreads) return kMaxPoolThreads;
  return static_cast<std::size_t>(value);
}

std::shared_ptr<WorkerPool> build_pool(std::size_t n_threads, Status& status) {
  try {
    return std::make_shared<WorkerPool>(n_threads);
  } catch (const std::exception& e) {
    status = Status::error(e.what());
  } catch (...) {
    status = Status::error("unknown failure");
  }
  return nullptr;
}

}  // namespace

std::size_t default_thread_count() {
  if (auto n = parse_thread_count(std::getenv("VELMORA_NUM_THREADS"))) return *n;
  std::size_t n = 0;
#ifdef __linux__
  // The affinity mask reflects CPU limits placed on the process.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof(set), &set) == 0) n = static_cast<std::size_t>(CPU_COUNT(&set));
#endif
  if (n == 0) n = std::thread::hardware_concurrency();
  return std::clamp<std::size_t>(n, 1, kMaxPoolThreads);
}

WorkerPool& default_pool() {
  ProcessPools& pools = g_storage.pools;
  std::lock_guard<std::mutex> lock(pools.default_mu);
  if (!pools.default_pool) {
    // Callers have no way to report a failure here, so settle for fewer
    // threads, down to running every pass on its caller.
    Status ignored;
    for (std::size_t n = default_thread_count(); n > 0 && !pools.default_pool; n /= 2) {
      pools.default_pool = build_pool(n, ignored);
    }
    if (!pools.default_pool) {
      pools.default_pool = std::shared_ptr<WorkerPool>(new WorkerPool(WorkerPool::InlineTag{}));
    }
  }
  return *pools.default_pool;
}

std::shared_ptr<WorkerPool> cached_pool(std::size_t n_threads, Status& status) {
  ProcessPools& pools = g_storage.pools;
  // Declared before the lock so a replaced pool is joined after unlocking.
  std::shared_ptr<WorkerPool> replaced;
  std::lock_guard<std::mutex> lock(pools.cache_mu);
  if (pools.cached && pools.cached->size() == n_threads) return pools.cached;
  std::shared_ptr<WorkerPool> fresh = build_pool(n_threads, status);
  if (!fresh) return nullptr;
  replaced = std::move(pools.cached);
  pools.cached = fresh;
  return fresh;
}

std::shared_ptr<WorkerPool> choose_pool(uint64_t n_workers, Status& status) {
  if (n_workers == 0) {
    // The default pool lives for the whole process; no ownership to share.
    return std::shared_ptr<WorkerPool>(&default_pool(), [](WorkerPool*) {});
  }
  Status reason;
  std::shared_ptr<WorkerPool> pool = cached_pool(static_cast<std::size_t>(n_workers), reason);
  if (!pool) status = Status::error("could not build the worker thread pool: " + reason.message());
  return pool;
}

}  // namespace velmora::parallel
