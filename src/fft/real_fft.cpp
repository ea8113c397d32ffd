#include "fft/real_fft.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include <unsupported/Eigen/FFT>

namespace velmora {
namespace {

constexpr double kPiForChirp = 3.141592653589793;

// Eigen builds twiddles lazily on the first transform; doing it up front
// means a plan is complete before it is ever stored in the cache.
struct PreparedKissFft : Eigen::internal::kissfft_impl<double> {
  void prepare(int n) {
    if (n & 3) {
      get_plan(n, false);
      m_tmpBuf1.resize(static_cast<std::size_t>(n));
    } else {
      get_plan(n >> 1, false);
      real_twiddles(n >> 2);
    }
  }
};

struct Plan {
  explicit Plan(int n) : length(n) {
    fft.SetFlag(Eigen::FFT<double, PreparedKissFft>::HalfSpectrum);
    fft.impl().prepare(n);
  }
  int length;
  Eigen::FFT<double, PreparedKissFft> fft;
};

// Idle plans of one length. Touched only under the cache lock.
struct Slot {
  std::vector<std::unique_ptr<Plan>> idle;
};

// More idle plans than this per length only happen after a burst of
// concurrent callers; the surplus is dropped instead of kept.
constexpr std::size_t kMaxIdlePlans = 64;

class PlanCache {
 public:
  struct Lease {
    std::size_t n = 0;
    std::shared_ptr<Slot> slot;
    std::unique_ptr<Plan> plan;
  };

  Lease acquire(std::size_t n) {
    Lease lease;
    lease.n = n;
    {
      std::lock_guard<std::mutex> lock(mu_);
      auto it = table_.find(n);
      if (it != table_.end()) {
        touch(n);
        lease.slot = it->second;
        if (take_idle(*lease.slot, lease.plan)) return lease;
      }
    }
    // Built without the lock: a long build must not block other lengths.
    std::unique_ptr<Plan> fresh = std::make_unique<Plan>(static_cast<int>(n));
    if (lease.slot) {
      // Cached, but every plan of this length is leased right now.
      lease.plan = std::move(fresh);
      return lease;
    }
    std::shared_ptr<Slot> evicted;  // released after the lock
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(n);
    if (it != table_.end()) {
      // Another thread stored this length meanwhile: prefer its plan.
      touch(n);
      lease.slot = it->second;
      if (!take_idle(*lease.slot, lease.plan)) lease.plan = std::move(fresh);
      return lease;
    }
    if (table_.size() >= kRealFftCacheLengths) {
      const std::size_t victim = order_.front();
      order_.pop_front();
      auto v = table_.find(victim);
      evicted = std::move(v->second);
      table_.erase(v);
    }
    lease.slot = std::make_shared<Slot>();
    table_.emplace(n, lease.slot);
    order_.push_back(n);
    lease.plan = std::move(fresh);
    return lease;
  }

  void release(Lease& lease) {
    if (!lease.plan) return;
    std::unique_ptr<Plan> surplus;  // freed after the lock
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(lease.n);
    if (it != table_.end() && it->second == lease.slot && lease.slot->idle.size() < kMaxIdlePlans) {
      lease.slot->idle.push_back(std::move(lease.plan));
    } else {
      surplus = std::move(lease.plan);
    }
  }

  std::vector<std::size_t> lengths() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::vector<std::size_t>(order_.begin(), order_.end());
  }

  std::size_t idle(std::size_t n) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = table_.find(n);
    return it == table_.end() ? 0 : it->second->idle.size();
  }

  void clear() {
    std::unordered_map<std::size_t, std::shared_ptr<Slot>> old;
    std::lock_guard<std::mutex> lock(mu_);
    old.swap(table_);
    order_.clear();
  }

 private:
  // Moves n to the most recently used end of the queue.
  void touch(std::size_t n) {
    order_.erase(std::find(order_.begin(), order_.end(), n));
    order_.push_back(n);
  }

  static bool take_idle(Slot& slot, std::unique_ptr<Plan>& out) {
    if (slot.idle.empty()) return false;
    out = std::move(slot.idle.back());
    slot.idle.pop_back();
    return true;
  }

  std::mutex mu_;
  std::unordered_map<std::size_t, std::shared_ptr<Slot>> table_;
  std::deque<std::size_t> order_;  // least recently used first
};

// Never destroyed: worker threads may still transform during process exit.
PlanCache& cache() {
  static PlanCache* instance = new PlanCache();
  return *instance;
}

class LeaseGuard {
 public:
  explicit LeaseGuard(std::size_t n) : lease_(cache().acquire(n)) {}
  ~LeaseGuard() { cache().release(lease_); }
  LeaseGuard(const LeaseGuard&) = delete;
  LeaseGuard& operator=(const LeaseGuard&) = delete;
  Plan& plan() { return *lease_.plan; }

 private:
  PlanCache::Lease lease_;
};

std::size_t largest_prime_factor(std::size_t n) {
  std::size_t largest = 1;
  for (std::size_t f = 2; f * f <= n; ++f) {
    while (n % f == 0) {
      largest = f;
      n /= f;
    }
  }
  return n > 1 ? n : largest;
}

// Eigen's generic radix costs O(n * p) for a prime factor p, which turns a
// 100,003-point series into a minute of work. Such lengths go through a
// chirp-z (Bluestein) transform on Eigen's power-of-two FFT instead.
constexpr std::size_t kLargestDirectFactor = 512;

void chirp_z_forward(const double* x, std::size_t n, std::vector<std::complex<double>>& out) {
  using C = std::complex<double>;
  std::size_t m = 1;
  while (m < 2 * n - 1) m <<= 1;
  // c[j] = exp(-i*pi*j^2/n), with j^2 reduced mod 2n so the angle stays exact.
  std::vector<C> chirp(n);
  const std::uint64_t two_n = 2 * static_cast<std::uint64_t>(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t r = (static_cast<std::uint64_t>(j) * j) % two_n;
    const double angle = -kPiForChirp * static_cast<double>(r) / static_cast<double>(n);
    chirp[j] = C(std::cos(angle), std::sin(angle));
  }
  std::vector<C> a(m, C(0.0, 0.0)), b(m, C(0.0, 0.0));
  for (std::size_t j = 0; j < n; ++j) a[j] = x[j] * chirp[j];
  b[0] = std::conj(chirp[0]);
  for (std::size_t j = 1; j < n; ++j) b[j] = b[m - j] = std::conj(chirp[j]);
  Eigen::FFT<double> fft;
  std::vector<C> fa, fb;
  fft.fwd(fa, a);
  fft.fwd(fb, b);
  for (std::size_t k = 0; k < m; ++k) fa[k] *= fb[k];
  std::vector<C> conv;
  fft.inv(conv, fa);
  for (std::size_t k = 0; k < out.size(); ++k) out[k] = chirp[k] * conv[k];
}

}  // namespace

Status real_fft_forward(const double* x, std::size_t n, std::vector<std::complex<double>>& out) {
  if (n == 0) return Status::internal("real FFT failed: empty input");
  // Eigen indexes its plans with int.
  if (n > static_cast<std::size_t>(INT_MAX)) {
    return Status::internal("real FFT failed: length " + std::to_string(n) +
                         " exceeds the transform limit of " + std::to_string(INT_MAX));
  }
  out.assign(n / 2 + 1, std::complex<double>(0.0, 0.0));
  if (n == 1) {
    // kissfft cannot plan a single point (its radix-1 stage reads an empty scratch).
    out[0] = x[0];
    return Status::ok();
  }
  try {
    if (largest_prime_factor(n) > kLargestDirectFactor) {
      chirp_z_forward(x, n, out);
      return Status::ok();
    }
    LeaseGuard guard(n);
    guard.plan().fft.fwd(out.data(), x, static_cast<Eigen::Index>(n));
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& e) {
    return Status::internal(std::string("real FFT failed: ") + e.what());
  }
  return Status::ok();
}

std::vector<std::size_t> real_fft_cached_lengths() { return cache().lengths(); }

std::size_t real_fft_idle_plans(std::size_t n) { return cache().idle(n); }

void real_fft_clear_cache() { cache().clear(); }

}  // namespace velmora
