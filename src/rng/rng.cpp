// Cold paths of the random engine: seeding, regeneration, the ziggurat
// rejection steps and the count samplers whose setup dwarfs a call.
#include "rng/rng.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "rng/kernels.hpp"

namespace velmora {

namespace {

constexpr size_t kShift = rng_kernels::kShift;

// 1/sqrt(2*pi)
constexpr double kInvSqrt2Pi = 0.3989422804014327;

// Series coefficients of log(1 + v) - v for the Poisson log-density, A0..A9.
constexpr double kPdA[10] = {-0.5000000002, 0.3333333343,  -0.2499998565, 0.1999997049,
                             -0.1666848753, 0.1428833286,  -0.1241963125, 0.1101687109,
                             -0.1142650302, 0.1055093006};

constexpr double kFactorial[10] = {1.0,   1.0,    2.0,     6.0,     24.0,
                                   120.0, 720.0, 5040.0, 40320.0, 362880.0};

}  // namespace

namespace {

constexpr uint64_t kSeedMultiplier = 6364136223846793005ULL;

struct PreparedSeeds {
  uint64_t seeds[kPreparedSeeds];
  bool live[kPreparedSeeds] = {};
  size_t count = 0;  // live entries
  uint64_t words[kPreparedSeeds][Rng::kStateWords];
};

// Per thread, so no locking; allocated on first use, so threads that never
// prepare carry one null pointer.
thread_local std::unique_ptr<PreparedSeeds> tl_prepared;

// Index of the live prepared entry for seed, or kPreparedSeeds.
size_t find_prepared(const PreparedSeeds& p, uint64_t seed) {
  for (size_t k = 0; k < kPreparedSeeds; ++k) {
    if (p.live[k] && p.seeds[k] == seed) return k;
  }
  return kPreparedSeeds;
}

}  // namespace

void prepare_seeds(const uint64_t* seeds, size_t n) {
  if (!tl_prepared) tl_prepared = std::make_unique<PreparedSeeds>();
  PreparedSeeds& p = *tl_prepared;
  n = std::min(n, kPreparedSeeds);
  uint64_t prev[kPreparedSeeds];
  for (size_t k = 0; k < kPreparedSeeds; ++k) {
    p.live[k] = k < n;
    p.seeds[k] = k < n ? seeds[k] : 0;
    prev[k] = p.seeds[k];
    p.words[k][0] = prev[k];
  }
  p.count = n;
  for (size_t i = 1; i < Rng::kStateWords; ++i) {
    for (size_t k = 0; k < kPreparedSeeds; ++k) {
      prev[k] = kSeedMultiplier * (prev[k] ^ (prev[k] >> 62)) + static_cast<uint64_t>(i);
      p.words[k][i] = prev[k];
    }
  }
}

bool seed_prepared(uint64_t seed) {
  const PreparedSeeds* p = tl_prepared.get();
  return p != nullptr && p->count != 0 && find_prepared(*p, seed) < kPreparedSeeds;
}

Rng::Rng(uint64_t seed) {
  state_[0] = seed;
  PreparedSeeds* p = tl_prepared.get();
  if (p == nullptr || p->count == 0) return;
  const size_t k = find_prepared(*p, seed);
  if (k == kPreparedSeeds) return;
  std::memcpy(state_, p->words[k], sizeof state_);
  seeded_ = kStateWords;
  p->live[k] = false;
  --p->count;
}

void Rng::seed_through(size_t words) {
  for (size_t i = seeded_; i < words; ++i) {
    const uint64_t prev = state_[i - 1];
    state_[i] = kSeedMultiplier * (prev ^ (prev >> 62)) + static_cast<uint64_t>(i);
  }
  if (words > seeded_) seeded_ = static_cast<uint32_t>(words);
}

namespace {

// The first generation is built in two stretches: series that draw only a
// few words need the seeding recurrence only up to kFirstStretch + kShift
// and a few twists, instead of all 312 of each.
constexpr size_t kFirstStretch = 16;

}  // namespace

void Rng::refill() {
  if (ready_ == kStateWords) {
    rng_kernels::twist_words(state_, 0, kStateWords);
    rng_kernels::temper_words(state_, out_, 0, kStateWords);
    index_ = 0;
    return;
  }
  // Word i < kShift of the first generation reads seeding words i, i + 1 and
  // i + kShift; words from kShift on need all 312.
  const size_t end = ready_ == 0 ? kFirstStretch : kStateWords;
  seed_through(std::min(kStateWords, end + kShift));
  rng_kernels::twist_words(state_, ready_, end);
  rng_kernels::temper_words(state_, out_, ready_, end);
  ready_ = static_cast<uint32_t>(end);
}

double Rng::normal_slow(unsigned i, double u, double x) {
  using namespace ziggurat;
  for (;;) {
    if (i == 0) {
      double a;
      double b;
      do {
        a = std::log(open01()) / kNormR;
        b = std::log(open01());
      } while (!(a * a <= -2.0 * b));
      return u < 0.0 ? a - kNormR : kNormR - a;
    }
    const double v = uniform01();
    if (kNormF[i + 1] + (kNormF[i] - kNormF[i + 1]) * v < std::exp((-x * x) / 2.0)) return x;

    const uint64_t w = next_u64();
    i = static_cast<unsigned>(w & 255u);
    u = rng_detail::two_to_four(w) - 3.0;
    x = u * kNormX[i];
    if (std::fabs(x) < kNormX[i + 1]) return x;
  }
}

double Rng::exponential_slow(unsigned i, double x) {
  using namespace ziggurat;
  for (;;) {
    if (i == 0) return kExpR - std::log(uniform01());
    const double v = uniform01();
    if (kExpF[i + 1] + (kExpF[i] - kExpF[i + 1]) * v < std::exp(-x)) return x;

    const uint64_t w = next_u64();
    i = static_cast<unsigned>(w & 255u);
    x = (rng_detail::one_to_two(w) - rng_detail::kOneMinusHalfUlp) * kExpX[i];
    if (x < kExpX[i + 1]) return x;
  }
}

namespace {

// Constants of the Ahrens-Dieter PD sampler for one lambda.
struct PoissonPd {
  double lambda, s, d, big_l, c, omega, c0, c1, c2, c3;

  explicit PoissonPd(double lam) : lambda(lam) {
    s = std::sqrt(lambda);
    d = 6.0 * (lambda * lambda);
    big_l = std::floor(lambda - 1.1484);
    c = 0.1069 / lambda;
    omega = kInvSqrt2Pi / std::sqrt(lambda);
    const double b1 = (1.0 / 24.0) / lambda;
    const double b2 = (0.3 * b1) * b1;
    c3 = ((1.0 / 7.0) * b1) * b2;
    c2 = b2 - 15.0 * c3;
    c1 = (b1 - 6.0 * b2) + 45.0 * c3;
    c0 = ((1.0 - b1) + 3.0 * b2) - 15.0 * c3;
  }

  // Procedure F: log-density pieces of the Poisson (px, py) and of the
  // normal hat (fx, fy) at the integer k >= 0.
  void density(double k, double& px, double& py, double& fx, double& fy) const {
    if (k < 10.0) {
      px = -lambda;
      py = std::pow(lambda, k) / kFactorial[saturating_cast<int>(k)];
    } else {
      double delta = 1.0 / (12.0 * k);
      delta = delta - 4.8 * powi(delta, 3);
      const double v = (lambda - k) / k;
      if (std::fabs(v) <= 0.25) {
        double acc = 0.0;
        for (int j = 9; j >= 0; --j) acc = acc * v + kPdA[j];
        px = ((k * (v * v)) * acc) - delta;
      } else {
        px = (k * std::log(1.0 + v) - (lambda - k)) - delta;
      }
      py = kInvSqrt2Pi / std::sqrt(k);
    }
    const double x = ((k - lambda) + 0.5) / s;
    fx = (-0.5 * x) * x;
    double h = (c3 * x) * x + c2;
    h = (h * x) * x + c1;
    h = (h * x) * x + c0;
    fy = omega * h;
  }
};

}  // namespace

int32_t Rng::poisson_pd(double lambda) {
  const PoissonPd pd(lambda);
  double px, py, fx, fy;

  const double g = lambda + pd.s * standard_normal();
  if (g >= 0.0) {
    const double k = std::floor(g);
    if (k >= pd.big_l) return saturating_cast<int32_t>(k);
    const double u = uniform01();
    if (pd.d * u >= powi(lambda - k, 3)) return saturating_cast<int32_t>(k);
    pd.density(k, px, py, fx, fy);
    if (fy * (1.0 - u) <= py * std::exp(px - fx)) return saturating_cast<int32_t>(k);
  }
  // Double-exponential hat.
  for (;;) {
    const double e = standard_exponential();
    const double u = 2.0 * uniform01() - 1.0;
    const double t = 1.8 + (std::signbit(u) ? -e : e);
    if (!(t > -0.6744)) continue;
    const double k = std::floor(lambda + pd.s * t);
    pd.density(k, px, py, fx, fy);
    if (pd.c * std::fabs(u) <= py * std::exp(px + e) - fy * std::exp(fx + e)) {
      return saturating_cast<int32_t>(k);
    }
  }
}

int32_t Rng::binomial(int32_t n, double p) {
  if (std::isnan(p)) internal_abort("invalid binomial params: n >= 0 and p in [0, 1]: p is NaN");
  if (n < 1 || p <= 0.0) return 0;
  if (p >= 1.0) return n;

  // Sample with the smaller tail probability and mirror the count back.
  const bool flipped = p > 0.5;
  if (flipped) p = 1.0 - p;
  const double q = 1.0 - p;
  const double np = static_cast<double>(n) * p;

  int64_t y;
  if (np < 10.0) {
    // A p below ~1e-16 makes q round to 1 and the inversion ratio degenerate.
    y = (q == 1.0) ? poisson_knuth(np) : binomial_inversion(n, p, q);
  } else {
    y = binomial_btpe(n, p, q, np);
  }
  return static_cast<int32_t>(flipped ? n - y : y);
}

int64_t Rng::binomial_inversion(int32_t n, double p, double q) {
  const double s = p / q;
  const double a = (static_cast<double>(n) + 1.0) * s;
  const double r0 = std::pow(q, static_cast<double>(n));
  for (;;) {
    double u = uniform01();
    double r = r0;
    int64_t x = 0;
    bool restart = false;
    while (u > r) {
      u = u - r;
      ++x;
      if (x > 110) {
        restart = true;
        break;
      }
      r = r * (a / static_cast<double>(x) - s);
    }
    if (!restart) return x;
  }
}

namespace {

inline double btpe_lambda(double a) { return a * (1.0 + 0.5 * a); }

// Stirling correction terms of the BTPE final test.
inline double btpe_stirling(double a) {
  const double a2 = a * a;
  return (13860.0 - (462.0 - (132.0 - (99.0 - 140.0 / a2) / a2) / a2) / a2) / a / 166320.0;
}

}  // namespace

int64_t Rng::binomial_btpe(int32_t n, double p, double q, double np) {
  const double dn = static_cast<double>(n);
  const double npq = np * q;
  const double p1 = std::floor(2.195 * std::sqrt(npq) - 4.6 * q) + 0.5;
  const double fm = np + p;
  const int64_t m = saturating_cast<int64_t>(fm);
  const double dm = static_cast<double>(m);
  const double xm = dm + 0.5;
  const double xl = xm - p1;
  const double xr = xm + p1;
  const double c = 0.134 + 20.5 / (15.3 + dm);
  const double p2 = p1 * (1.0 + 2.0 * c);
  const double ll = btpe_lambda((fm - xl) / (fm - xl * p));
  const double lr = btpe_lambda((xr - fm) / (xr * q));
  const double p3 = p2 + c / ll;
  const double p4 = p3 + c / lr;

  for (;;) {
    const double u = uniform(0.0, p4);
    double v = uniform(0.0, 1.0);
    int64_t y;
    if (u <= p1) {
      return saturating_cast<int64_t>(xm - p1 * v + u);  // triangular core
    } else if (u <= p2) {
      const double x = xl + (u - p1) / c;
      v = v * c + 1.0 - std::fabs(x - xm) / p1;
      if (v > 1.0) continue;
      y = saturating_cast<int64_t>(x);
    } else if (u <= p3) {
      y = saturating_cast<int64_t>(xl + std::log(v) / ll);
      if (y < 0) continue;
      v = v * ((u - p2) * ll);
    } else {
      y = saturating_cast<int64_t>(xr - std::log(v) / lr);
      if (y > n) continue;
      v = v * ((u - p3) * lr);
    }

    const int64_t k = std::llabs(y - m);
    const double dk = static_cast<double>(k);
    if (!(k > 20 && dk < 0.5 * npq - 1.0)) {
      // Close to the mode: exact density ratio by recursion.
      const double s = p / q;
      const double a = s * (dn + 1.0);
      double f = 1.0;
      if (m < y) {
        for (int64_t i = m + 1; i <= y; ++i) f = f * (a / static_cast<double>(i) - s);
      } else if (m > y) {
        for (int64_t i = y + 1; i <= m; ++i) f = f / (a / static_cast<double>(i) - s);
      }
      if (v <= f) return y;
      continue;
    }

    // Squeeze on log(v) before the full Stirling test.
    const double rho = (dk / npq) * ((dk * (dk / 3.0 + 0.625) + 1.0 / 6.0) / npq + 0.5);
    const double t = (-0.5 * dk * dk) / npq;
    const double alpha = std::log(v);
    if (alpha < t - rho) return y;
    if (alpha > t + rho) continue;

    const double dy = static_cast<double>(y);
    const double x1 = dy + 1.0;
    const double f1 = dm + 1.0;
    const double z = dn + 1.0 - dm;
    const double w = dn - dy + 1.0;
    const double bound = xm * std::log(f1 / x1) + (dn - dm + 0.5) * std::log(z / w) +
                         (dy - dm) * std::log(w * p / (x1 * q)) + btpe_stirling(f1) +
                         btpe_stirling(z) - btpe_stirling(x1) - btpe_stirling(w);
    if (alpha > bound) continue;
    return y;
  }
}

int32_t Rng::negative_binomial(double r, double p) {
  const double scale = (1.0 - p) / p;
  if (!(r > 0.0 && scale > 0.0)) {
    internal_abort(
        "invalid negative binomial params: r > 0 and p in (0, 1): r <= 0 or p outside (0, 1)");
  }
  const double lambda = gamma(r, scale);
  if (!std::isfinite(lambda)) {
    internal_abort("negative binomial: gamma sample produced invalid lambda: lambda not finite");
  }
  if (lambda <= 0.0) return 0;
  return poisson(lambda);
}

uint64_t Rng::geometric(double p) {
  if (!(std::isfinite(p) && p >= 0.0 && p <= 1.0)) {
    internal_abort("invalid geometric param: p must be in (0, 1]: p outside [0, 1]");
  }
  if (p >= 2.0 / 3.0) {
    uint64_t failures = 0;
    while (!(uniform01() <= p)) ++failures;
    return failures;
  }
  if (p == 0.0) return UINT64_MAX;
  return geometric_small_p(p);
}

// Bringmann-Friedrich: draw the high part D with success chance 1 - (1-p)^(2^k)
// and the low k bits by rejection.
uint64_t Rng::geometric_small_p(double p) {
  const double q = 1.0 - p;
  if (q == 1.0) {
    // 1 - p rounds to 1, so the squaring loop would never reach 0.5;
    // invert the distribution function directly instead.
    const double u = open01();
    return saturating_cast<uint64_t>(std::floor(std::log(u) / std::log1p(-p)));
  }
  unsigned k = 1;
  double pi = q * q;
  while (pi > 0.5) {
    ++k;
    pi = pi * pi;
  }
  uint64_t d = 0;
  while (uniform01() < pi) ++d;

  const uint64_t mask = k >= 64 ? UINT64_MAX : (uint64_t(1) << k) - 1;
  for (;;) {
    const uint64_t m = next_u64() & mask;
    const double r = m <= 2147483647ULL ? powi(q, static_cast<int64_t>(m))
                                        : std::pow(q, static_cast<double>(m));
    if (uniform01() < r) return (k >= 64 ? 0 : (d << k)) + m;
  }
}

}  // namespace velmora
