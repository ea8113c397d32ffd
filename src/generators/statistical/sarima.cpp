#include "generators/statistical/sarima.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

namespace velmora {
namespace {

constexpr int64_t kMaxIndex = std::numeric_limits<int32_t>::max();
constexpr int32_t kBlock = 1024;  // innovations drawn per block, kept in L1

// Lag counts are compared with 32-bit positions only, so a longer
// polynomial behaves like one of INT32_MAX terms.
int32_t lag_count(std::size_t n) {
  return n > static_cast<std::size_t>(kMaxIndex) ? static_cast<int32_t>(kMaxIndex)
                                                  : static_cast<int32_t>(n);
}

// Points consumed by differencing plus the burn-in; int64 so that no
// intermediate overflows before the range checks.
int64_t warm_up(int32_t d, int32_t seasonal_d, int32_t seasonal_period, int32_t burn_in) {
  return static_cast<int64_t>(seasonal_period) * seasonal_d + d + burn_in;
}

// Codes 1..4 pick the non-normal innovations; every other code is normal.
bool normal_innovations(const InnovationSpec& spec) {
  return spec.innov_dist < kInnovStudentT || spec.innov_dist > kInnovSkewNormal;
}

struct ArmaJob {
  const double* phi;
  int32_t p;
  const double* theta;
  int32_t q;
  double* w;
  int32_t n;
  double noise_std;
  const InnovationSpec& spec;
};

// w[t] = (e[t] + sum theta_k e[t-k]) + sum phi_k w[t-k], terms in increasing
// k, lags before t = 0 omitted. Innovations sit in blocks behind the last q
// values the MA terms need; the draws follow the stream of one block of n.
//
// The AR sum is a serial chain through w[t-1], so speed comes from two
// things: kFused draws each normal innovation right before its point, which
// lets the draws overlap the chain's latency (rng.normal(0, s) is the value
// a normal block holds), and P >= 0 keeps the last P = p values of w in
// registers instead of reloading them from the store just made.
template <bool kFused, int P>
void arma_filter(Rng& rng, const ArmaJob& job) {
  const int32_t n = job.n;
  const int32_t q = job.q;
  const double* const theta = job.theta;
  double* const w = job.w;
  const int32_t block = q > kBlock ? q : kBlock;
  std::vector<double> ebuf(static_cast<std::size_t>(q) + static_cast<std::size_t>(block));
  double* const fresh = ebuf.data() + q;

  constexpr int kRegs = P > 0 ? P : 1;
  double coef[kRegs] = {};
  double recent[kRegs] = {};  // recent[k - 1] is w[t - k] once t >= P
  for (int k = 0; k < P; ++k) coef[k] = job.phi[k];

  int32_t t0 = 0;
  do {
    const int32_t len = n - t0 < block ? n - t0 : block;
    if constexpr (!kFused) {
      fill_innovations(rng, fresh, static_cast<std::size_t>(len), job.noise_std, job.spec);
    }
    for (int32_t j = 0; j < len; ++j) {
      const int32_t t = t0 + j;
      double* const et = fresh + j;  // et[-k] is e[t-k]
      if constexpr (kFused) et[0] = rng.normal(0.0, job.noise_std);
      double u = et[0];
      const int32_t kq = t < q ? t : q;
      for (int32_t k = 1; k <= kq; ++k) u = u + theta[k - 1] * et[-k];
      double x = u;
      if constexpr (P >= 0) {
        if (t >= P) {
          for (int k = 1; k <= P; ++k) x = x + coef[k - 1] * recent[k - 1];
        } else {
          for (int32_t k = 1; k <= t; ++k) x = x + coef[k - 1] * w[t - k];
        }
        for (int k = P - 1; k > 0; --k) recent[k] = recent[k - 1];
        if constexpr (P > 0) recent[0] = x;
      } else {
        const int32_t kp = t < job.p ? t : job.p;
        for (int32_t k = 1; k <= kp; ++k) x = x + job.phi[k - 1] * w[t - k];
      }
      w[t] = x;
    }
    std::copy(ebuf.begin() + len, ebuf.begin() + len + q, ebuf.begin());
    t0 += len;
  } while (t0 < n);
}

template <bool kFused>
void arma_by_order(Rng& rng, const ArmaJob& job) {
  switch (job.p) {
    case 0: return arma_filter<kFused, 0>(rng, job);
    case 1: return arma_filter<kFused, 1>(rng, job);
    case 2: return arma_filter<kFused, 2>(rng, job);
    case 3: return arma_filter<kFused, 3>(rng, job);
    case 4: return arma_filter<kFused, 4>(rng, job);
    default: return arma_filter<kFused, -1>(rng, job);
  }
}

// The orders and warm-up for a series of `length` values (any sign of the
// total length).
Status orders_check(int32_t length, int32_t d, int32_t seasonal_d, int32_t seasonal_period, int32_t burn_in) {
  if (d < 0) return Status::error("d must be >= 0");
  if (seasonal_d < 0) return Status::error("seasonal_d must be >= 0");
  if (seasonal_d > 0 && seasonal_period < 1) {
    return Status::error("seasonal_period must be > 0 when seasonal_d > 0");
  }
  const int64_t offset = warm_up(d, seasonal_d, seasonal_period, burn_in);
  // A negative offset would read before the first simulated point.
  if (offset < 0) return Status::error("burn_in + seasonal_period * seasonal_d + d must be >= 0");
  if (offset + length > kMaxIndex) {
    return Status::error("length + burn_in + seasonal_period * seasonal_d + d must be <= " +
                         std::to_string(kMaxIndex));
  }
  return Status::ok();
}

}  // namespace

Status sarima_check(const SarimaParams& p, int32_t length) {
  // A negative total length N stays the core's internal abort; the messages
  // here cover N >= 0, where a negative warm-up would read before the buffer.
  const int64_t total = warm_up(p.d, p.seasonal_d, p.seasonal_period, p.burn_in) + length;
  if (total < 0) return Status::ok();
  return orders_check(length, p.d, p.seasonal_d, p.seasonal_period, p.burn_in);
}

void sarima_series(std::span<double> series, const SarimaParams& p, uint64_t seed) {
  double* const out = series.data();
  const int32_t length = static_cast<int32_t>(series.size());
  const int32_t d = p.d;
  const int32_t seasonal_d = p.seasonal_d;
  const int32_t seasonal_period = p.seasonal_period;
  const InnovationSpec& spec = p.innov;
  if (length < 0) internal_abort("sarima: length must be >= 0");
  const Status valid = orders_check(length, d, seasonal_d, seasonal_period, p.burn_in);
  if (!valid) internal_abort("sarima: " + valid.message());

  Rng rng(seed);
  const int32_t offset = static_cast<int32_t>(warm_up(d, seasonal_d, seasonal_period, p.burn_in));
  const int32_t n = offset + length;
  const int32_t q = lag_count(p.full_ma_poly.size());
  const int32_t ar_order = lag_count(p.full_ar_poly.size());

  // The path w: the output itself when no prefix is dropped, else scratch.
  std::vector<double> scratch;
  double* w = out;
  if (offset > 0) {
    scratch.resize(static_cast<std::size_t>(n));
    w = scratch.data();
  }

  const ArmaJob job{p.full_ar_poly.data(), ar_order, p.full_ma_poly.data(), q, w, n, p.noise_std, spec};
  if (normal_innovations(spec)) {
    // The block check runs once up front, even for an empty series.
    fill_innovations(rng, nullptr, 0, p.noise_std, spec);
    arma_by_order<true>(rng, job);
  } else {
    arma_by_order<false>(rng, job);
  }

  if (d >= 1 || seasonal_d >= 1) {
    for (int32_t t = 0; t < n; ++t) w[t] = w[t] + p.drift_val;
    if (d > 0 && n != 1) {
      for (int32_t r = 0; r < d; ++r) {
        for (int32_t t = 1; t < n; ++t) w[t] = w[t - 1] + w[t];
      }
    }
    if (seasonal_d > 0) {
      const int32_t s = seasonal_period;
      for (int32_t r = 0; r < seasonal_d; ++r) {
        for (int32_t t = s; t < n; ++t) w[t] = w[t - s] + w[t];
      }
    }
    if (w != out) std::copy(w + offset, w + n, out);
  } else {
    // The dropped prefix would get the mean too; only the kept points matter.
    for (int32_t i = 0; i < length; ++i) out[i] = w[offset + i] + p.mean;
  }
}

}  // namespace velmora
