#include "augmentation/dtw.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "augmentation/dtw_bounds.hpp"

namespace velmora::augmentation {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
// Costs are never NaN, so NaN can mark an abandoned run.
constexpr double kAbandoned = std::numeric_limits<double>::quiet_NaN();

uint64_t sat_add(uint64_t x, uint64_t y) {
  return x > std::numeric_limits<uint64_t>::max() - y ? std::numeric_limits<uint64_t>::max()
                                                      : x + y;
}

// Column window [lo(i), hi(i)] of row i (1-based) for effective band w.
struct Band {
  uint64_t m;
  uint64_t w;
  uint64_t lo(uint64_t i) const { return i > w ? i - w : 1; }
  uint64_t hi(uint64_t i) const { return std::min(m, sat_add(i, w)); }
};

// All rows share one buffer updated in place: cells outside the band behave
// as +inf, which the two sentinels around each row's window guarantee.
template <bool kCodes>
inline void scalar_row(double ai, const double* b, double* row, uint64_t js, uint64_t je,
                       uint64_t m, uint8_t* codes) {
  double d = row[js - 1];
  row[js - 1] = kInf;
  double h = kInf;
  for (uint64_t j = js; j <= je; ++j) {
    const double v = row[j];
    const double diff = ai - b[j - 1];
    const double cost = diff * diff;
    double c;
    if constexpr (kCodes) {
      double best = d;
      uint8_t code = kStepDiagonal;
      if (d > v) {
        best = v;
        code = kStepVertical;
      }
      if (best > h) {
        best = h;
        code = kStepHorizontal;
      }
      codes[j - js] = code;
      c = cost + best;
    } else {
      // Costs are never NaN nor -0.0, so any order of the minimum gives the
      // same value; this one keeps the compare off the h -> c chain's tail.
      const double dv = v < d ? v : d;
      c = cost + (h < dv ? h : dv);
    }
    row[j] = c;
    d = v;
    h = c;
  }
  if (je < m) row[je + 1] = kInf;
}

// ------------------------------------------------------------ blocked rows
//
// kBlockRows consecutive rows advance together, row r lagging r columns
// behind row 0, so the cells of one step are independent of each other and
// fill SIMD lanes. Every cell still sees the same three predecessors and the
// same arithmetic as in the row-by-row recurrence, so the bits agree.

typedef double v4d __attribute__((vector_size(32)));
typedef long long v4l __attribute__((vector_size(32)));

constexpr int kLanes = 4;
constexpr int kVecs = 3;
constexpr uint64_t kBlockRows = kLanes * kVecs;

struct BlockArgs {
  const double* a;
  const double* rbp;  // reversed b with kBlockRows zeros on each side
  double* row;
  Band band;
  uint8_t* steps;
  uint64_t width;
};

// One vector of kLanes rows: d, v, h are the diagonal, vertical and
// horizontal predecessors; out receives the new cells and, with codes, the
// four step codes go to codes_out (one 64-bit slot per row of the vector).
// Everything by reference so no 32-byte vector crosses a call boundary.
template <bool kCodes, bool kMasked>
__attribute__((always_inline)) inline void block_cells(const v4d& av, const double* bp,
                                                       const v4d& d, const v4d& v, const v4d& h,
                                                       const v4l& lo_t, const v4l& hi_t,
                                                       uint64_t t, long long* codes_out, v4d& out) {
  v4d bv;
  std::memcpy(&bv, bp, sizeof bv);
  const v4d diff = av - bv;
  const v4d cost = diff * diff;
  const v4d dh = h < d ? h : d;
  v4d c = cost + (v < dh ? v : dh);
  if constexpr (kMasked) {
    const long long tl = static_cast<long long>(t);
    const v4l tv = {tl, tl, tl, tl};
    const v4d inf = {kInf, kInf, kInf, kInf};
    c = ((tv >= lo_t) & (tv <= hi_t)) ? c : inf;
  }
  if constexpr (kCodes) {
    const v4l m1 = d > v;
    const v4d b1 = m1 ? v : d;
    const v4l m2 = b1 > h;
    const v4l code = (m2 & 2) | (~m2 & m1 & 1);
    // A whole-vector store; narrowing to bytes here would go lane by lane.
    std::memcpy(codes_out, &code, sizeof code);
  }
  out = c;
}

// Codes of a block are first written step-major (whole vectors, cheap inside
// the vector loop) and moved to their row-major bytes every kCodeChunk steps.
constexpr uint64_t kCodeChunk = 128;

// Rows i0 .. i0 + kBlockRows - 1 (1-based). The three vectors' state lives in
// named locals so that it stays in registers. The lambdas are forced inline:
// out of line they would lose the caller's instruction set.
template <bool kCodes>
__attribute__((always_inline)) inline void block_rows_impl(const BlockArgs& g, uint64_t i0) {
  static_assert(kVecs == 3, "the step below is written out for three vectors");
  constexpr uint64_t R = kBlockRows;
  const uint64_t m = g.band.m;
  uint64_t lo[R], hi[R];
  uint64_t first[R], last[R];  // steps at which each row is inside its window
  for (uint64_t r = 0; r < R; ++r) {
    lo[r] = g.band.lo(i0 + r);
    hi[r] = g.band.hi(i0 + r);
    first[r] = lo[r] + r;
    last[r] = hi[r] + r;
  }
  v4d av[kVecs];
  v4l lo_t[kVecs], hi_t[kVecs];
  for (uint64_t r = 0; r < R; ++r) {
    av[r / kLanes][r % kLanes] = g.a[i0 - 1 + r];
    lo_t[r / kLanes][r % kLanes] = static_cast<long long>(first[r]);
    hi_t[r / kLanes][r % kLanes] = static_cast<long long>(last[r]);
  }
  const v4d a0 = av[0], a1 = av[1], a2 = av[2];
  const v4l l0 = lo_t[0], l1 = lo_t[1], l2 = lo_t[2];
  const v4l h0 = hi_t[0], h1 = hi_t[1], h2 = hi_t[2];
  const v4d inf = {kInf, kInf, kInf, kInf};
  // x*: cells of the previous step; p*: vertical inputs of the previous step,
  // which are this step's diagonals.
  v4d x0 = inf, x1 = inf, x2 = inf;
  v4d p0 = inf, p1 = inf, p2 = inf;
  p0[0] = g.row[lo[0] - 1];
  double* row = g.row;
  const uint64_t hi_first = hi[0];

  alignas(32) long long scratch[kCodes ? kCodeChunk * R : 1];
  uint64_t chunk_base = lo[0];
  uint64_t filled = 0;
  // Row i0 + r's code at step t (column t - r) belongs at row_codes(r)[t].
  auto row_codes = [&](uint64_t r) __attribute__((always_inline)) {
    return g.steps + (i0 + r - 1) * g.width - first[r];
  };
  auto flush_codes = [&]() __attribute__((always_inline)) {
    for (int u = 0; u < kVecs; ++u) {
      uint64_t s = 0;
      if constexpr (std::endian::native == std::endian::little) {
        // Eight steps of four rows at a time: byte q of lane j becomes row
        // 4u + j's code at step s + q, stored as one 8-byte word.
        for (; s + 8 <= filled; s += 8) {
          v4l word = {0, 0, 0, 0};
          for (int q = 7; q >= 0; --q) {
            v4l c;
            std::memcpy(&c, scratch + (s + q) * R + kLanes * u, sizeof c);
            word = (word << 8) | c;
          }
          const uint64_t t = chunk_base + s;
          for (int j = 0; j < kLanes; ++j) {
            const uint64_t r = static_cast<uint64_t>(kLanes * u + j);
            const uint64_t bits = static_cast<uint64_t>(word[j]);
            if (t >= first[r] && t + 7 <= last[r]) {
              std::memcpy(row_codes(r) + t, &bits, sizeof bits);
            } else {
              for (uint64_t q = 0; q < 8; ++q) {
                if (t + q >= first[r] && t + q <= last[r]) {
                  row_codes(r)[t + q] = static_cast<uint8_t>(bits >> (8 * q));
                }
              }
            }
          }
        }
      }
      for (; s < filled; ++s) {
        const uint64_t t = chunk_base + s;
        for (int j = 0; j < kLanes; ++j) {
          const uint64_t r = static_cast<uint64_t>(kLanes * u + j);
          if (t >= first[r] && t <= last[r]) {
            row_codes(r)[t] = static_cast<uint8_t>(scratch[s * R + r]);
          }
        }
      }
    }
    chunk_base += filled;
    filled = 0;
  };

  auto step = [&](auto masked, uint64_t t) __attribute__((always_inline)) {
    constexpr bool kM = decltype(masked)::value;
    const double pt = t <= hi_first ? row[t] : kInf;
    const v4d ps = {pt, pt, pt, pt};
    const v4d v0 = __builtin_shufflevector(x0, ps, 7, 0, 1, 2);
    const v4d v1 = __builtin_shufflevector(x1, x0, 7, 0, 1, 2);
    const v4d v2 = __builtin_shufflevector(x2, x1, 7, 0, 1, 2);
    const double* bt = g.rbp + (R + m - t);
    long long* codes = scratch + (kCodes ? filled * R : 0);
    v4d n0, n1, n2;
    block_cells<kCodes, kM>(a0, bt, p0, v0, x0, l0, h0, t, codes, n0);
    block_cells<kCodes, kM>(a1, bt + kLanes, p1, v1, x1, l1, h1, t, codes + kLanes, n1);
    block_cells<kCodes, kM>(a2, bt + 2 * kLanes, p2, v2, x2, l2, h2, t, codes + 2 * kLanes, n2);
    p0 = v0;
    p1 = v1;
    p2 = v2;
    x0 = n0;
    x1 = n1;
    x2 = n2;
    if (t >= R - 1) row[t - (R - 1)] = x2[kLanes - 1];
    if constexpr (kCodes) {
      if (++filled == kCodeChunk) flush_codes();
    }
  };

  const uint64_t t_begin = lo[0];
  const uint64_t t_end = last[R - 1];
  const uint64_t steady_begin = first[R - 1];  // every row inside its window
  const uint64_t steady_end = last[0];
  uint64_t t = t_begin;
  for (const uint64_t stop = std::min(steady_begin, t_end + 1); t < stop; ++t) {
    step(std::true_type{}, t);
  }
  for (; t <= steady_end; ++t) step(std::false_type{}, t);
  for (; t <= t_end; ++t) step(std::true_type{}, t);
  if constexpr (kCodes) {
    if (filled > 0) flush_codes();
  }
  if (hi[R - 1] < m) row[hi[R - 1] + 1] = kInf;
}

template <bool kCodes>
void block_rows_base(const BlockArgs& g, uint64_t i0) {
  block_rows_impl<kCodes>(g, i0);
}

#if defined(__x86_64__) || defined(__i386__)
#define VELMORA_HAVE_AVX2_PATH 1
template <bool kCodes>
__attribute__((target("avx2"))) void block_rows_avx2(const BlockArgs& g, uint64_t i0) {
  block_rows_impl<kCodes>(g, i0);
}
#endif

bool cpu_has_avx2() {
#ifdef VELMORA_HAVE_AVX2_PATH
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
#else
  return false;
#endif
}

using detail::DtwKernel;

// Smallest accumulated cost of row i's band window. Every path crosses row i
// and adding non-negative costs never lowers a rounded sum, so D(n, m) is at
// least this value.
double row_window_min(const double* row, const Band& band, uint64_t i) {
  double lo = kInf;
  for (uint64_t j = band.lo(i), je = band.hi(i); j <= je; ++j) lo = row[j] < lo ? row[j] : lo;
  return lo;
}

// True once the bound after row i of n proves D(n, m) > cutoff.limit. With a
// tail the bound is row_min + tail[i], a sum in another order than the path's.
bool past_cutoff(const CostCutoff& cutoff, double row_min, uint64_t i, uint64_t n) {
  if (row_min > cutoff.limit) return true;
  if (cutoff.tail == nullptr || i >= n) return false;
  return reordered_sum_floor(row_min + cutoff.tail[i], n + 1) > cutoff.limit;
}

template <bool kCodes>
double run_recurrence(DtwKernel kernel, std::span<const double> a, std::span<const double> b,
                      uint64_t w, uint8_t* steps, const CostCutoff* cutoff = nullptr) {
  const uint64_t n = a.size();
  const uint64_t m = b.size();
  const Band band{m, w};
  const uint64_t width = kCodes ? step_code_width(m, w) : 0;
  std::vector<double> row(m + 1, kInf);
  row[0] = 0.0;

  if (kernel == DtwKernel::Auto) {
    // Blocks pay off once most of a block's steps have every row inside the band.
    // On x86 without AVX2 the 256-bit lanes are split and lose to the scalar rows.
    const bool wide = n >= kBlockRows && step_code_width(m, w) >= 2 * kBlockRows;
#ifdef VELMORA_HAVE_AVX2_PATH
    kernel = wide && cpu_has_avx2() ? DtwKernel::BlockedAvx2 : DtwKernel::Scalar;
#else
    kernel = wide ? DtwKernel::Blocked : DtwKernel::Scalar;
#endif
  }
  if (kernel == DtwKernel::BlockedAvx2 && !cpu_has_avx2()) kernel = DtwKernel::Blocked;

  uint64_t i = 1;
  if (kernel != DtwKernel::Scalar) {
    std::vector<double> rbp(m + 2 * kBlockRows, 0.0);
    for (uint64_t j = 1; j <= m; ++j) rbp[kBlockRows + m - j] = b[j - 1];
    const BlockArgs g{a.data(), rbp.data(), row.data(), band, steps, width};
    void (*block)(const BlockArgs&, uint64_t) = &block_rows_base<kCodes>;
#ifdef VELMORA_HAVE_AVX2_PATH
    if (kernel == DtwKernel::BlockedAvx2) block = &block_rows_avx2<kCodes>;
#endif
    for (; i + kBlockRows - 1 <= n; i += kBlockRows) {
      block(g, i);
      const uint64_t last = i + kBlockRows - 1;
      if (cutoff != nullptr && past_cutoff(*cutoff, row_window_min(row.data(), band, last), last, n)) {
        return kAbandoned;
      }
    }
  }
  for (; i <= n; ++i) {
    const uint64_t js = band.lo(i);
    scalar_row<kCodes>(a[i - 1], b.data(), row.data(), js, band.hi(i), m,
                       kCodes ? steps + (i - 1) * width : nullptr);
    if (cutoff != nullptr && past_cutoff(*cutoff, row_window_min(row.data(), band, i), i, n)) {
      return kAbandoned;
    }
  }
  return row[m];
}

}  // namespace

uint64_t effective_band(uint64_t n, uint64_t m, std::optional<uint64_t> band) {
  const uint64_t longest = std::max(n, m);
  const uint64_t diff = n > m ? n - m : m - n;
  const uint64_t b0 = band ? *band : longest;
  return std::min(longest, std::max(b0, diff));
}

uint64_t step_code_width(uint64_t m, uint64_t w) {
  return std::min(m, sat_add(sat_add(w, w), 1));
}

Status validate_dtw_series(std::span<const double> x) {
  if (x.empty()) return Status::error(kMsgEmpty);
  for (double v : x) {
    if (!std::isfinite(v)) return Status::error(kMsgNotFinite);
  }
  return Status::ok();
}

namespace detail {

bool avx2_available() { return cpu_has_avx2(); }

double banded_dtw_cost_with(DtwKernel kernel, std::span<const double> a, std::span<const double> b,
                            uint64_t w, uint8_t* steps) {
  return steps != nullptr ? run_recurrence<true>(kernel, a, b, w, steps)
                          : run_recurrence<false>(kernel, a, b, w, nullptr);
}

}  // namespace detail

double banded_dtw_cost(std::span<const double> a, std::span<const double> b, uint64_t w,
                       uint8_t* steps) {
  return detail::banded_dtw_cost_with(DtwKernel::Auto, a, b, w, steps);
}

std::optional<double> banded_dtw_cost_cutoff(std::span<const double> a, std::span<const double> b,
                                             uint64_t w, const CostCutoff& cutoff,
                                             detail::DtwKernel kernel) {
  const double cost = run_recurrence<false>(kernel, a, b, w, nullptr, &cutoff);
  if (std::isnan(cost)) return std::nullopt;
  return cost;
}

Status compute_dtw_distance(std::span<const double> a, std::span<const double> b,
                            std::optional<uint64_t> band, double& distance) {
  if (a.empty() || b.empty()) return Status::error(kMsgEmpty);
  if (Status s = validate_dtw_series(a); !s) return s;
  if (Status s = validate_dtw_series(b); !s) return s;
  const uint64_t w = effective_band(a.size(), b.size(), band);
  const double cost = banded_dtw_cost(a, b, w);
  if (!std::isfinite(cost)) return Status::error(kMsgInfeasible);
  distance = std::sqrt(cost);
  return Status::ok();
}

Status compute_dtw_alignment(std::span<const double> a, std::span<const double> b,
                             std::optional<uint64_t> band, DtwAlignment& out) {
  if (a.empty() || b.empty()) return Status::error(kMsgEmpty);
  if (Status s = validate_dtw_series(a); !s) return s;
  if (Status s = validate_dtw_series(b); !s) return s;
  const uint64_t n = a.size();
  const uint64_t m = b.size();
  const uint64_t w = effective_band(n, m, band);
  const Band win{m, w};
  const uint64_t width = step_code_width(m, w);
  if (n > kMaxStepCodeBytes / width) {
    return Status::error(
        "DTW alignment exceeds the 64 MiB parent-storage limit; shorten series or reduce the band");
  }
  std::unique_ptr<uint8_t[]> steps(new (std::nothrow) uint8_t[n * width]);
  if (!steps) return Status::memory("unable to allocate DTW parent storage");
  std::memset(steps.get(), kStepUnset, n * width);

  const double cost = banded_dtw_cost(a, b, w, steps.get());
  if (!std::isfinite(cost)) return Status::error(kMsgInfeasible);
  if (sat_add(n, m) > kMaxPathLengthSum) return Status::error("DTW path exceeds 64 MiB");

  std::vector<PathPair> path;
  try {
    path.reserve(n + m);
  } catch (const std::bad_alloc&) {
    return Status::memory("unable to allocate DTW path");
  } catch (const std::length_error&) {
    return Status::memory("unable to allocate DTW path");
  }
  uint64_t i = n;
  uint64_t j = m;
  while (i > 0 && j > 0) {
    path.push_back({i - 1, j - 1});
    const uint64_t js = win.lo(i);
    if (j < js || j > win.hi(i)) return Status::error(kMsgInfeasible);
    switch (steps[(i - 1) * width + (j - js)]) {
      case kStepDiagonal:
        --i;
        --j;
        break;
      case kStepVertical:
        --i;
        break;
      case kStepHorizontal:
        --j;
        break;
      default:
        return Status::error(kMsgInfeasible);
    }
  }
  std::reverse(path.begin(), path.end());
  out.distance = std::sqrt(cost);
  out.path = std::move(path);
  return Status::ok();
}

}  // namespace velmora::augmentation
