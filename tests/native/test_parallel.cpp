#include "parallel/pool.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/errors.hpp"

namespace velmora::parallel {
namespace {

std::uint64_t value_for(std::size_t i) { return i * 2654435761u + 7; }

// Fills n slots through map_into and checks every index ran exactly once.
bool map_fills_every_index(WorkerPool& pool, std::size_t n) {
  std::vector<std::uint64_t> out(n, 0);
  std::vector<std::atomic<int>> runs(n);
  Status status = map_into(pool, out, Keep::lowest_index, [&](std::size_t i, std::uint64_t& slot) {
    runs[i].fetch_add(1);
    slot = value_for(i);
  });
  if (!status || out.size() != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (out[i] != value_for(i) || runs[i].load() != 1) return false;
  }
  return true;
}

std::uint64_t triangle(std::size_t n) { return n * (n - 1) / 2; }

// Sums 0..n-1 with one map on the pool.
std::uint64_t parallel_sum(WorkerPool& pool, std::size_t n) {
  std::atomic<std::uint64_t> sum{0};
  pool.for_each_index(n, [&](std::size_t i) { sum.fetch_add(i); });
  return sum.load();
}

TEST(WorkerPool, EveryIndexRunsOnceAndResultsLandByIndex) {
  const std::size_t sizes[] = {0, 1, 2, 3, 7, 8, 9, 23, 24, 25, 63, 64, 65, 1000, 100003};
  for (std::size_t threads : {1, 2, 5}) {
    WorkerPool pool(threads);
    EXPECT_EQ(pool.size(), threads);
    for (std::size_t n : sizes) {
      EXPECT_TRUE(map_fills_every_index(pool, n)) << "threads " << threads << " n " << n;
    }
  }
  for (std::size_t n : sizes) EXPECT_TRUE(map_fills_every_index(default_pool(), n)) << n;
}

TEST(WorkerPool, NestedMapsCompleteOnSameAndOtherPools) {
  WorkerPool pool(2);
  const std::size_t outer = 16;
  std::vector<std::uint64_t> same(outer), other(outer), deep(outer);
  Status status = map_indexed(pool, outer, Keep::lowest_index, [&](std::size_t i) {
    same[i] = parallel_sum(pool, 100 + i);
    other[i] = parallel_sum(default_pool(), 50 + i);
    // A third level, mixing both pools again.
    std::atomic<std::uint64_t> sum{0};
    default_pool().for_each_index(4, [&](std::size_t j) { sum += parallel_sum(pool, 10 + j); });
    deep[i] = sum.load();
  });
  ASSERT_TRUE(status);
  for (std::size_t i = 0; i < outer; ++i) {
    EXPECT_EQ(same[i], triangle(100 + i));
    EXPECT_EQ(other[i], triangle(50 + i));
    EXPECT_EQ(deep[i], triangle(10) + triangle(11) + triangle(12) + triangle(13));
  }

  // One worker that blocks on a nested pass: the caller alone has to finish it.
  WorkerPool single(1);
  std::atomic<std::uint64_t> total{0};
  single.for_each_index(64, [&](std::size_t i) { total += parallel_sum(single, i + 2); });
  std::uint64_t expected = 0;
  for (std::size_t i = 0; i < 64; ++i) expected += triangle(i + 2);
  EXPECT_EQ(total.load(), expected);
}

TEST(WorkerPool, StopFlagSkipsIndicesNotYetStarted) {
  WorkerPool pool(4);
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> ran{0};
  // Every other task waits for index 0 to raise the flag, so each thread can
  // have started at most one task before it; nothing may start after it.
  pool.for_each_index(
      100000,
      [&](std::size_t i) {
        ran.fetch_add(1);
        if (i == 0) {
          stop = true;
          return;
        }
        while (!stop.load()) std::this_thread::yield();
      },
      &stop);
  EXPECT_LE(ran.load(), pool.size() + 1);
}

TEST(WorkerPool, FirstStoredStopsThePassAndDiscardsResults) {
  WorkerPool pool(4);
  const std::size_t n = 2000000;
  std::atomic<std::size_t> ran{0};
  std::atomic<bool> bad_ran{false};
  Status status = map_indexed(pool, n, Keep::first_stored, [&](std::size_t i) {
    ran.fetch_add(1);
    if (i == 0) {
      bad_ran = true;
      return Status::error("series 0 failed");
    }
    while (!bad_ran.load()) std::this_thread::yield();
    // The failing task may be preempted between raising bad_ran and
    // recording its error; pacing the others keeps the bound meaningful
    // on a loaded machine.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    return Status::ok();
  });
  ASSERT_FALSE(status);
  EXPECT_EQ(status.message(), "series 0 failed");
  EXPECT_LT(ran.load(), n / 2);

  // Two failing indices: one of the two messages, and no partial output.
  for (int round = 0; round < 50; ++round) {
    std::vector<int> out(5000, -1);
    status = map_into(pool, out, Keep::first_stored, [&](std::size_t i, int& slot) {
      if (i == 3 || i == 4) return Status::error("bad " + std::to_string(i));
      slot = static_cast<int>(i);
      return Status::ok();
    });
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.message() == "bad 3" || status.message() == "bad 4") << status.message();
    EXPECT_TRUE(out.empty());
  }

  // The pool is fully usable after a stopped pass.
  EXPECT_TRUE(map_fills_every_index(pool, 10007));
}

TEST(WorkerPool, LowestIndexWinsInEveryRun) {
  WorkerPool pool(4);
  const std::size_t n = 4000;
  for (int round = 0; round < 50; ++round) {
    std::vector<int> out(n, -1);
    // The later failure is the quick one, so it is usually stored first.
    Status status = map_into(pool, out, Keep::lowest_index, [&](std::size_t i, int& slot) {
      if (i == 2001) return Status::error("bad 2001");
      if (i == 1998) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        return Status::error("bad 1998");
      }
      slot = static_cast<int>(i);
      return Status::ok();
    });
    ASSERT_EQ(status.message(), "bad 1998");
    EXPECT_TRUE(out.empty());
  }
}

// Failures from different tasks cannot be ordered deterministically through
// a pass, so the two rules are checked on the failure slot itself.
TEST(PassFailure, EachRuleKeepsItsFailure) {
  PassFailure first(Keep::first_stored);
  EXPECT_FALSE(first.skip(7));
  first.record(5, Status::error("first"));
  EXPECT_TRUE(first.skip(0));
  first.record(2, Status::error("second"));
  first.record(1, Status::internal("later abort"));
  EXPECT_EQ(first.take().message(), "first");

  PassFailure lowest(Keep::lowest_index);
  lowest.record(5, Status::error("at 5"));
  EXPECT_FALSE(lowest.skip(4));
  EXPECT_FALSE(lowest.skip(5));
  EXPECT_TRUE(lowest.skip(6));
  lowest.record(7, Status::error("at 7"));
  lowest.record(2, Status::internal("at 2"));
  const Status kept = lowest.take();
  EXPECT_EQ(kept.kind(), Status::Kind::internal);
  EXPECT_EQ(kept.message(), "at 2");

  PassFailure clean(Keep::lowest_index);
  EXPECT_TRUE(clean.take());
}

TEST(PassFailure, ThrownFailuresBecomeTheirStatus) {
  struct Case {
    std::function<void()> task;
    Status::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {[] { internal_abort("bad sampler parameter"); }, Status::Kind::internal, "bad sampler parameter"},
      {[] { throw StatusError(Status::error("refused")); }, Status::Kind::value, "refused"},
      {[] { throw std::bad_alloc(); }, Status::Kind::memory, ""},
      {[] { std::vector<int>().reserve(std::size_t{1} << 62); }, Status::Kind::memory, ""},
      {[] { throw std::runtime_error("x"); }, Status::Kind::internal, "x"},
      {[] { throw 3; }, Status::Kind::internal, "unknown internal error"},
  };
  for (const Case& c : cases) {
    PassFailure failure(Keep::lowest_index);
    failure.run(0, c.task);
    const Status s = failure.take();
    EXPECT_EQ(s.kind(), c.kind) << c.message;
    EXPECT_EQ(s.message(), c.message);
  }
}

TEST(WorkerPool, ThrowingTasksFailTheMap) {
  WorkerPool pool(3);
  for (std::size_t n : {1, 2, 500, 50000}) {
    const std::size_t bad = n / 2;
    for (Keep keep : {Keep::first_stored, Keep::lowest_index}) {
      const Status status = map_indexed(pool, n, keep, [&](std::size_t i) {
        if (i == bad) internal_abort("bad sampler parameter at " + std::to_string(i));
      });
      EXPECT_EQ(status.kind(), Status::Kind::internal);
      EXPECT_EQ(status.message(), "bad sampler parameter at " + std::to_string(bad));

      std::vector<double> out(n, 0.0);
      EXPECT_EQ(map_into(pool, out, keep,
                         [&](std::size_t i, double& slot) {
                           if (i == bad) throw std::bad_alloc();
                           slot = 1.0;
                         })
                    .kind(),
                Status::Kind::memory);
      EXPECT_TRUE(out.empty());
    }

    // for_each_index itself rethrows, also when the throw happens in a nested pass.
    EXPECT_THROW(pool.for_each_index(n,
                                     [&](std::size_t i) {
                                       pool.for_each_index(3, [&](std::size_t j) {
                                         if (i == bad && j == 2) throw std::runtime_error("x");
                                       });
                                     }),
                 std::runtime_error);
  }
  EXPECT_TRUE(map_fills_every_index(pool, 10007));
}

TEST(WorkerPool, ReleasedFromItsOwnWorker) {
  auto owner = std::make_shared<WorkerPool>(2);
  WorkerPool& pool = *owner;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> released{false};
  std::vector<std::uint64_t> out(64, 0);
  // The caller waits inside its first index, so a worker must take some
  // index and drop the last owner there; the pass must still complete.
  Status status =
      map_into(pool, out, Keep::lowest_index, [&](std::size_t i, std::uint64_t& slot) {
        if (std::this_thread::get_id() == caller) {
          while (!released.load()) std::this_thread::yield();
        } else if (!released.exchange(true)) {
          owner.reset();
        }
        slot = value_for(i);
      });
  ASSERT_TRUE(status);
  EXPECT_FALSE(owner);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], value_for(i));
}

TEST(CachedPool, ReusedForSameSizeReplacedForAnother) {
  Status error;
  std::shared_ptr<WorkerPool> a = cached_pool(3, error);
  ASSERT_TRUE(a) << error.message();
  EXPECT_EQ(a->size(), 3u);
  EXPECT_EQ(cached_pool(3, error), a);

  std::shared_ptr<WorkerPool> b = cached_pool(2, error);
  ASSERT_TRUE(b) << error.message();
  EXPECT_NE(b, a);
  EXPECT_EQ(b->size(), 2u);
  // The replaced pool keeps working for the users that still hold it.
  EXPECT_TRUE(map_fills_every_index(*a, 5000));
  EXPECT_EQ(cached_pool(2, error), b);
  std::shared_ptr<WorkerPool> c = cached_pool(3, error);
  EXPECT_NE(c, a);
  EXPECT_TRUE(error);
}

TEST(CachedPool, UnbuildableSizesFailWithReasonAndKeepTheCache) {
  Status error;
  std::shared_ptr<WorkerPool> kept = cached_pool(2, error);
  ASSERT_TRUE(kept);
  for (std::size_t n : {std::size_t{0}, kMaxPoolThreads + 1, std::size_t{1000000000000}}) {
    error = Status::ok();
    EXPECT_EQ(cached_pool(n, error), nullptr) << n;
    EXPECT_FALSE(error) << n;
  }
  cached_pool(1000000000000, error);
  EXPECT_NE(error.message().find("1000000000000"), std::string::npos) << error.message();
  EXPECT_EQ(cached_pool(2, error), kept);
  EXPECT_THROW(WorkerPool(0), std::invalid_argument);
}

// Zero workers means the process default pool, never owned by the caller;
// any other count is the cached pool, and its failure reads as one message.
TEST(ChoosePool, ZeroIsTheDefaultPoolOtherCountsTheCachedOne) {
  Status error;
  std::shared_ptr<WorkerPool> d = choose_pool(0, error);
  ASSERT_TRUE(d) << error.message();
  EXPECT_EQ(d.get(), &default_pool());
  d.reset();
  EXPECT_TRUE(map_fills_every_index(default_pool(), 100));

  std::shared_ptr<WorkerPool> two = choose_pool(2, error);
  ASSERT_TRUE(two) << error.message();
  EXPECT_EQ(two, cached_pool(2, error));

  EXPECT_EQ(choose_pool(uint64_t{1000000000000}, error), nullptr);
  EXPECT_EQ(error.message().rfind("could not build the worker thread pool: ", 0), 0u) << error.message();
  EXPECT_NE(error.message().find("1000000000000"), std::string::npos) << error.message();
}

TEST(CachedPool, ManyConcurrentCallers) {
  std::atomic<int> failures{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < 8; ++t) {
    callers.emplace_back([t, &failures] {
      for (int round = 0; round < 40; ++round) {
        Status error;
        // Alternating sizes keeps replacing the cached pool under other users.
        std::shared_ptr<WorkerPool> pool = cached_pool(2 + (t + round) % 2, error);
        const std::size_t n = 100 + 37 * static_cast<std::size_t>(t + round);
        if (!pool || !map_fills_every_index(*pool, n) ||
            !map_fills_every_index(default_pool(), n) || parallel_sum(*pool, n) != triangle(n)) {
          failures.fetch_add(1);
        }
      }
    });
  }
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(DefaultPool, SizeFromEnvironment) {
  unsetenv("VELMORA_NUM_THREADS");
  const std::size_t natural = default_thread_count();
  EXPECT_GE(natural, 1u);
  setenv("VELMORA_NUM_THREADS", "3", 1);
  EXPECT_EQ(default_thread_count(), 3u);
  setenv("VELMORA_NUM_THREADS", "99999999999999999999999", 1);
  EXPECT_EQ(default_thread_count(), kMaxPoolThreads);
  for (const char* junk : {"0", "", "-2", "abc", "4x", " 4"}) {
    setenv("VELMORA_NUM_THREADS", junk, 1);
    EXPECT_EQ(default_thread_count(), natural) << '"' << junk << '"';
  }
  unsetenv("VELMORA_NUM_THREADS");
  EXPECT_EQ(&default_pool(), &default_pool());
}

// The thread sanitizer cannot start threads in the child of a threaded fork.
#if !defined(__SANITIZE_THREAD__)
// Exit codes of the forked child, so a failure says which check broke.
int child_checks(WorkerPool* parent_default, WorkerPool* parent_cached) {
  // Safety net: a deadlocked child is killed and reported by the parent.
  alarm(60);
  setenv("VELMORA_NUM_THREADS", "3", 1);
  WorkerPool& fresh = default_pool();
  if (&fresh == parent_default || fresh.size() != 3) return 10;
  if (!map_fills_every_index(fresh, 20000)) return 11;
  Status error;
  std::shared_ptr<WorkerPool> cached = cached_pool(2, error);
  if (!cached || cached.get() == parent_cached) return 12;
  if (!map_fills_every_index(*cached, 20000)) return 13;
  std::atomic<std::uint64_t> nested{0};
  cached->for_each_index(8, [&](std::size_t i) { nested += parallel_sum(fresh, 100 + i); });
  std::uint64_t expected = 0;
  for (std::size_t i = 0; i < 8; ++i) expected += triangle(100 + i);
  if (nested.load() != expected) return 14;
  // Pools inherited from the parent have no threads, yet still work.
  if (!map_fills_every_index(*parent_default, 5000)) return 15;
  if (!map_fills_every_index(*parent_cached, 5000)) return 16;
  return 0;
}

TEST(Fork, ChildBuildsFreshPools) {
  Status error;
  std::shared_ptr<WorkerPool> parent_cached = cached_pool(2, error);
  ASSERT_TRUE(parent_cached);
  WorkerPool& parent_default = default_pool();
  ASSERT_TRUE(map_fills_every_index(parent_default, 1000));

  // Keep the pools and their mutexes busy while forking. The address
  // sanitizer's allocator is not fork-safe, so it runs the quiet variant.
  std::atomic<bool> quit{false};
  std::thread busy([&] {
#if !defined(__SANITIZE_ADDRESS__)
    while (!quit.load()) {
      Status e;
      std::shared_ptr<WorkerPool> p = cached_pool(2, e);
      if (p) parallel_sum(*p, 2000);
      parallel_sum(default_pool(), 2000);
    }
#endif
  });
  for (int round = 0; round < 10; ++round) {
    const pid_t pid = fork();
    if (pid == 0) _exit(child_checks(&parent_default, parent_cached.get()));
    int status = 0;
    if (pid == -1 || waitpid(pid, &status, 0) != pid) {
      ADD_FAILURE() << "fork or wait failed in round " << round;
      break;
    }
    if (!WIFEXITED(status)) {
      ADD_FAILURE() << "child killed by signal " << WTERMSIG(status) << " in round " << round;
      break;
    }
    EXPECT_EQ(WEXITSTATUS(status), 0) << "round " << round;
  }
  quit = true;
  busy.join();
  EXPECT_TRUE(map_fills_every_index(parent_default, 1000));
}
#endif

}  // namespace
}  // namespace velmora::parallel
