// The seeded random engine (MT19937-64), its conversions, the scalar samplers
// and the innovation draws. Every run owns one Rng; outputs must be
// bit-identical for a given seed, so the draw order and the grouping of each
// expression below are part of the contract, not style. Build without FMA
// contraction (-ffp-contract=off) and without fast-math.
//
// Hot paths (engine step, conversions, ziggurat fast paths, gamma) are inline
// here so they fold into generator loops; regeneration, ziggurat rejection
// steps and the long-tailed count samplers live in rng.cpp.
#pragma once

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "common/errors.hpp"
#include "common/generated/codes.hpp"
#include "common/numeric.hpp"
#include "rng/ziggurat_tables.hpp"

namespace velmora {

namespace rng_detail {

inline constexpr double kOneMinusHalfUlp = 0x1.fffffffffffffp-1;  // 1 - 2^-53
inline constexpr double kOneMinusUlp = 0x1.ffffffffffffep-1;      // 1 - 2^-52
inline constexpr double kTwoPow64 = 0x1p64;
inline constexpr double kSqrt3 = 1.7320508075688772;
inline constexpr double kSqrt2OverPi = 0.7978845608028654;

// A double in [1, 2) whose mantissa is the top 52 bits of w.
inline double one_to_two(uint64_t w) {
  return std::bit_cast<double>((w >> 12) | 0x3FF0000000000000ULL);
}

// A double in [2, 4) whose mantissa is the top 52 bits of w.
inline double two_to_four(uint64_t w) {
  return std::bit_cast<double>((w >> 12) | 0x4000000000000000ULL);
}

inline uint64_t temper(uint64_t y) {
  y ^= (y >> 29) & 0x5555555555555555ULL;
  y ^= (y << 17) & 0x71D67FFFEDA60000ULL;
  y ^= (y << 37) & 0xFFF7EEE000000000ULL;
  y ^= y >> 43;
  return y;
}

}  // namespace rng_detail

class Rng {
 public:
  static constexpr size_t kStateWords = 312;

  explicit Rng(uint64_t seed);

  // Outputs are tempered a whole generation at a time (see refill), so a
  // draw is a load.
  uint64_t next_u64() {
    if (index_ >= ready_) [[unlikely]]
      refill();
    return out_[index_++];
  }

  uint32_t next_u32() { return static_cast<uint32_t>(next_u64()); }

  // [0, 1), 53 random bits.
  double uniform01() { return static_cast<double>(next_u64() >> 11) * 0x1p-53; }

  // (0, 1), 52 random bits: [1, 2) shifted down by 1 - 2^-53 stays exact.
  double open01() {
    return rng_detail::one_to_two(next_u64()) - rng_detail::kOneMinusHalfUlp;
  }

  double uniform(double a, double b) {
    if (!(a < b) || !std::isfinite(b - a)) {
      internal_abort(
          "invalid uniform params: requires a < b and finite: a >= b or width not finite");
    }
    double scale = b - a;
    // Shrink the width until the largest draw stays below b.
    while (a + scale * rng_detail::kOneMinusUlp > b) scale = std::nextafter(scale, 0.0);
    return a + (rng_detail::one_to_two(next_u64()) - 1.0) * scale;
  }

  int32_t int_range(int32_t low, int32_t high) {
    if (!(low < high)) {
      internal_abort("invalid integer range: requires low < high: low >= high");
    }
    const uint32_t range = static_cast<uint32_t>(high) - static_cast<uint32_t>(low);
    const uint32_t threshold = (0u - range) % range;
    for (;;) {
      const uint64_t m = static_cast<uint64_t>(range) * next_u32();
      if (static_cast<uint32_t>(m) >= threshold) {
        return static_cast<int32_t>(static_cast<int64_t>(low) + static_cast<int64_t>(m >> 32));
      }
    }
  }

  bool bernoulli(double p) {
    if (!(p >= 0.0 && p <= 1.0)) {
      internal_abort("invalid bernoulli param: p must be in [0, 1]: p outside [0, 1]");
    }
    if (p == 1.0) return true;
    const uint64_t p_int = saturating_cast<uint64_t>(p * rng_detail::kTwoPow64);
    if (p_int == UINT64_MAX) return true;
    return next_u64() < p_int;
  }

  double standard_normal() {
    using namespace ziggurat;
    const uint64_t w = next_u64();
    const unsigned i = static_cast<unsigned>(w & 255u);
    const double u = rng_detail::two_to_four(w) - 3.0;
    const double x = u * kNormX[i];
    if (std::fabs(x) < kNormX[i + 1]) [[likely]]
      return x;
    return normal_slow(i, u, x);
  }

  double normal(double mean, double std) {
    if (!std::isfinite(std)) {
      internal_abort("invalid normal params: std must be finite and >= 0: std not finite");
    }
    return mean + std * standard_normal();
  }

  void normal_vector(double* out, size_t n, double mean, double std) {
    if (!std::isfinite(std)) {
      internal_abort("invalid normal params: std must be finite and >= 0: std not finite");
    }
    for (size_t k = 0; k < n; ++k) out[k] = mean + std * standard_normal();
  }

  double lognormal(double mu, double sigma) {
    if (!std::isfinite(sigma)) {
      internal_abort("invalid lognormal params: std must be finite and >= 0: sigma not finite");
    }
    return std::exp(mu + sigma * standard_normal());
  }

  double standard_exponential() {
    using namespace ziggurat;
    const uint64_t w = next_u64();
    const unsigned i = static_cast<unsigned>(w & 255u);
    const double x = (rng_detail::one_to_two(w) - rng_detail::kOneMinusHalfUlp) * kExpX[i];
    if (x < kExpX[i + 1]) [[likely]]
      return x;
    return exponential_slow(i, x);
  }

  double exponential(double lambda) {
    if (std::isnan(lambda) || std::signbit(lambda)) {
      internal_abort(
          "invalid exponential param: lambda must be > 0 and finite: lambda negative or NaN");
    }
    const double inv = 1.0 / lambda;
    return standard_exponential() * inv;
  }

  double gamma(double shape, double scale) {
    if (!(shape > 0.0 && scale > 0.0)) {
      internal_abort(
          "invalid gamma params: shape and scale must be > 0 and finite: shape <= 0 or scale <= 0");
    }
    if (shape == 1.0) {
      const double inv = 1.0 / (1.0 / scale);
      return standard_exponential() * inv;
    }
    if (shape > 1.0) return marsaglia_tsang(shape - 1.0 / 3.0) * scale;
    // Boost to shape + 1 and pull back with b^(1/shape); b is drawn first.
    const double b = open01();
    const double dv = marsaglia_tsang((shape + 1.0) - 1.0 / 3.0);
    const double inv_shape = 1.0 / shape;
    return (dv * scale) * std::pow(b, inv_shape);
  }

  int32_t poisson(double lambda) {
    if (lambda <= 0.0) return 0;  // before the check: -inf is a valid zero mean
    if (!(lambda <= 1.844e19)) {
      internal_abort("invalid poisson param: lambda must be finite: lambda not finite or too large");
    }
    if (lambda < 12.0) return poisson_knuth(lambda);
    return poisson_pd(lambda);
  }

  int32_t binomial(int32_t n, double p);
  int32_t negative_binomial(double r, double p);
  uint64_t geometric(double p);

 private:
  double normal_slow(unsigned i, double u, double x);
  double exponential_slow(unsigned i, double x);
  int32_t poisson_pd(double lambda);
  int64_t binomial_inversion(int32_t n, double p, double q);
  int64_t binomial_btpe(int32_t n, double p, double q, double np);
  uint64_t geometric_small_p(double p);

  // Knuth's product method; lambda < 12 keeps the loop short.
  int32_t poisson_knuth(double lambda) {
    const double limit = std::exp(-lambda);
    int64_t count = 1;
    double p = uniform01();
    while (p > limit) {
      p = p * uniform01();
      ++count;
    }
    return saturating_cast<int32_t>(static_cast<double>(count - 1));
  }

  // Marsaglia-Tsang for d = shape - 1/3 with shape >= 1; returns d*v.
  double marsaglia_tsang(double d) {
    const double c = 1.0 / std::sqrt(9.0 * d);
    for (;;) {
      const double x = standard_normal();
      const double t = 1.0 + c * x;
      if (t <= 0.0) continue;
      const double v = (t * t) * t;
      const double u = open01();
      const double xx = x * x;
      if (u < 1.0 - (0.0331 * xx) * xx) return d * v;
      if (std::log(u) < 0.5 * xx + d * ((1.0 - v) + std::log(v))) return d * v;
    }
  }

  // Makes out_[index_] available: the next generation, or, while the first
  // one is still being built, its next stretch.
  void refill();
  void seed_through(size_t words);

  uint64_t state_[kStateWords];  // untempered state
  uint64_t out_[kStateWords];    // tempered words of the current generation
  uint32_t index_ = 0;           // next word of out_ to hand out
  uint32_t ready_ = 0;           // words of out_ made so far
  uint32_t seeded_ = 1;          // words of the seeding recurrence computed so far
};

// Seeding many generators on one thread: the 312-word seeding recurrences of
// up to kPreparedSeeds seeds are computed side by side (independent chains
// overlap in the pipeline, a single one cannot), and an Rng built afterwards
// on this thread with one of those seeds copies its words, once. Only a
// speed-up: an Rng is the same whether or not its seed was prepared.
inline constexpr size_t kPreparedSeeds = 8;
void prepare_seeds(const uint64_t* seeds, size_t n);  // the first min(n, kPreparedSeeds)
bool seed_prepared(uint64_t seed);

// Innovation distribution codes (kInnov*) come from common/generated/codes.hpp;
// anything outside 1..4 is normal.

struct InnovationSpec {
  int32_t innov_dist = 0;
  double innov_param = 0.0;
};

namespace rng_detail {

inline void check_student_t(double df) {
  if (!(df > 2.0)) internal_abort("Student's t df must be > 2 for finite variance");
}

// Returns 1/lambda of the exponential pair.
inline double laplace_inverse_rate(double scale) {
  const double lambda = 1.0 / (scale / std::sqrt(2.0));
  if (std::isnan(lambda) || std::signbit(lambda)) {
    internal_abort("invalid laplace param: scale must be > 0: scale <= 0 or NaN");
  }
  return 1.0 / lambda;
}

// Half-width a of the standardised uniform on [-a, a).
inline double uniform_half_width(double scale) {
  const double a = kSqrt3 * scale;
  if (!(a > 0.0 && std::isfinite(2.0 * a))) {
    internal_abort(
        "invalid uniform innovation param: scale must be > 0: scale <= 0 or not finite");
  }
  return a;
}

struct SkewNormalShape {
  double delta;
  double m;
  double root;  // sqrt(1 - delta^2)
};

inline SkewNormalShape skew_normal_shape(double alpha) {
  const double delta = alpha / std::sqrt(alpha * alpha + 1.0);
  return {delta, 1.0 - (2.0 * (delta * delta)) / kPi, std::sqrt(1.0 - delta * delta)};
}

}  // namespace rng_detail

inline double draw_innovation(Rng& rng, double scale, const InnovationSpec& spec) {
  switch (spec.innov_dist) {
    case kInnovStudentT: {
      const double df = spec.innov_param;
      rng_detail::check_student_t(df);
      const double z = rng.standard_normal();
      const double c = rng.gamma(0.5 * df, 2.0);
      return scale * std::sqrt((df - 2.0) / df) * (z * std::sqrt(df / c));
    }
    case kInnovLaplace: {
      const double inv = rng_detail::laplace_inverse_rate(scale);
      const double e1 = rng.standard_exponential();
      const double e2 = rng.standard_exponential();
      return e1 * inv - e2 * inv;
    }
    case kInnovUniform: {
      const double a = rng_detail::uniform_half_width(scale);
      return rng.uniform(-a, a);
    }
    case kInnovSkewNormal: {
      const rng_detail::SkewNormalShape sh = rng_detail::skew_normal_shape(spec.innov_param);
      const double z1 = rng.standard_normal();
      const double z2 = rng.standard_normal();
      const double v = sh.root * z2 + std::fabs(z1) * sh.delta;
      if (sh.m > 0.0) {
        return (scale / std::sqrt(sh.m)) * (v - sh.delta * rng_detail::kSqrt2OverPi);
      }
      return scale * v;  // NaN alpha only
    }
    default:
      return rng.normal(0.0, scale);
  }
}

// Same draws as n calls of draw_innovation; the check runs once (even for an
// empty block) and the per-value constants are hoisted, which changes the
// rounding of the t and skew-normal values but not the stream.
inline void fill_innovations(Rng& rng, double* out, size_t n, double scale,
                             const InnovationSpec& spec) {
  switch (spec.innov_dist) {
    case kInnovStudentT: {
      const double df = spec.innov_param;
      rng_detail::check_student_t(df);
      const double factor = scale * std::sqrt((df - 2.0) / df);
      const double shape = 0.5 * df;
      for (size_t k = 0; k < n; ++k) {
        const double z = rng.standard_normal();
        const double c = rng.gamma(shape, 2.0);
        out[k] = std::sqrt(df / c) * z * factor;
      }
      return;
    }
    case kInnovLaplace: {
      const double inv = rng_detail::laplace_inverse_rate(scale);
      for (size_t k = 0; k < n; ++k) {
        const double e1 = rng.standard_exponential();
        const double e2 = rng.standard_exponential();
        out[k] = e1 * inv - e2 * inv;
      }
      return;
    }
    case kInnovUniform: {
      const double a = rng_detail::uniform_half_width(scale);
      double width = a - -a;
      while (-a + width * rng_detail::kOneMinusUlp > a) width = std::nextafter(width, 0.0);
      for (size_t k = 0; k < n; ++k) {
        out[k] = -a + (rng_detail::one_to_two(rng.next_u64()) - 1.0) * width;
      }
      return;
    }
    case kInnovSkewNormal: {
      if (n == 0) return;
      const rng_detail::SkewNormalShape sh = rng_detail::skew_normal_shape(spec.innov_param);
      if (sh.m > 0.0) {
        const double factor = scale / std::sqrt(sh.m);
        const double shift = rng_detail::kSqrt2OverPi * sh.delta;
        for (size_t k = 0; k < n; ++k) {
          const double z1 = rng.standard_normal();
          const double z2 = rng.standard_normal();
          out[k] = ((z2 + 0.0) * sh.root + std::fabs(z1) * sh.delta - shift) * factor;
        }
      } else {
        for (size_t k = 0; k < n; ++k) {
          const double z1 = rng.standard_normal();
          const double z2 = rng.standard_normal();
          out[k] = scale * (sh.root * z2 + std::fabs(z1) * sh.delta);
        }
      }
      return;
    }
    default:
      if (!std::isfinite(scale)) {
        internal_abort(
            "invalid normal innovation param: scale must be finite and >= 0: scale not finite");
      }
      rng.normal_vector(out, n, 0.0, scale);
      return;
  }
}

}  // namespace velmora
