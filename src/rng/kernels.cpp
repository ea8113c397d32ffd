#include "rng/kernels.hpp"

#include <immintrin.h>

#include <algorithm>

#include "rng/rng.hpp"

namespace velmora::rng_kernels {
namespace {

constexpr uint64_t kMatrixA = 0xB5026F5AA96619E9ULL;
constexpr uint64_t kUpperMask = 0xFFFFFFFF80000000ULL;
constexpr uint64_t kLowerMask = 0x7FFFFFFFULL;

inline uint64_t twist(uint64_t upper, uint64_t lower, uint64_t far) {
  const uint64_t y = (upper & kUpperMask) | (lower & kLowerMask);
  return far ^ (y >> 1) ^ ((0ULL - (y & 1ULL)) & kMatrixA);
}

// Word i, with i + 1 wrapping to 0 and the far word kShift away either way.
inline void twist_one(uint64_t* s, std::size_t i) {
  const std::size_t next = i + 1 == kWords ? 0 : i + 1;
  const std::size_t far = i < kWords - kShift ? i + kShift : i - (kWords - kShift);
  s[i] = twist(s[i], s[next], s[far]);
}

void twist_scalar(uint64_t* s, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) twist_one(s, i);
}

void temper_scalar(const uint64_t* s, uint64_t* out, std::size_t begin, std::size_t end) {
  for (std::size_t i = begin; i < end; ++i) out[i] = rng_detail::temper(s[i]);
}

__attribute__((target("avx2"))) inline __m256i twist4(__m256i upper, __m256i lower, __m256i far) {
  const __m256i y = _mm256_or_si256(_mm256_and_si256(upper, _mm256_set1_epi64x(static_cast<long long>(kUpperMask))),
                                    _mm256_and_si256(lower, _mm256_set1_epi64x(static_cast<long long>(kLowerMask))));
  const __m256i odd = _mm256_sub_epi64(_mm256_setzero_si256(), _mm256_and_si256(y, _mm256_set1_epi64x(1)));
  const __m256i mag = _mm256_and_si256(odd, _mm256_set1_epi64x(static_cast<long long>(kMatrixA)));
  return _mm256_xor_si256(_mm256_xor_si256(far, _mm256_srli_epi64(y, 1)), mag);
}

// Four words at a time: the far word is kShift >= 4 away, so the words a
// vector reads are never among those it writes, and all loads of a step
// come before its store, as in the in-order loop.
__attribute__((target("avx2"))) void twist_avx2(uint64_t* s, std::size_t begin, std::size_t end) {
  std::size_t i = begin;
  // Far word ahead (i + kShift), up to kWords - kShift.
  const std::size_t first_end = std::min(end, kWords - kShift);
  for (; i + 4 <= first_end; i += 4) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + kShift));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), twist4(u, l, f));
  }
  for (; i < first_end; ++i) twist_one(s, i);
  // Far word behind; the last word wraps to word 0 and stays scalar.
  const std::size_t second_end = std::min(end, kWords - 1);
  for (; i + 4 <= second_end; i += 4) {
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    const __m256i l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i + 1));
    const __m256i f = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i - (kWords - kShift)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(s + i), twist4(u, l, f));
  }
  for (; i < end; ++i) twist_one(s, i);
}

__attribute__((target("avx2"))) void temper_avx2(const uint64_t* s, uint64_t* out, std::size_t begin,
                                                 std::size_t end) {
  const __m256i m1 = _mm256_set1_epi64x(0x5555555555555555LL);
  const __m256i m2 = _mm256_set1_epi64x(0x71D67FFFEDA60000LL);
  const __m256i m3 = _mm256_set1_epi64x(static_cast<long long>(0xFFF7EEE000000000ULL));
  std::size_t i = begin;
  for (; i + 4 <= end; i += 4) {
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + i));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_srli_epi64(y, 29), m1));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi64(y, 17), m2));
    y = _mm256_xor_si256(y, _mm256_and_si256(_mm256_slli_epi64(y, 37), m3));
    y = _mm256_xor_si256(y, _mm256_srli_epi64(y, 43));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), y);
  }
  temper_scalar(s, out, i, end);
}

}  // namespace

Kernel best_kernel() {
  static const Kernel best = __builtin_cpu_supports("avx2") ? Kernel::Avx2 : Kernel::Portable;
  return best;
}

// An AVX2 request on a processor without it runs the portable kernel.
void twist_words(uint64_t* state, std::size_t begin, std::size_t end, Kernel kernel) {
  if (kernel == Kernel::Avx2 && best_kernel() == Kernel::Avx2) {
    twist_avx2(state, begin, end);
  } else {
    twist_scalar(state, begin, end);
  }
}

void temper_words(const uint64_t* state, uint64_t* out, std::size_t begin, std::size_t end, Kernel kernel) {
  if (kernel == Kernel::Avx2 && best_kernel() == Kernel::Avx2) {
    temper_avx2(state, out, begin, end);
  } else {
    temper_scalar(state, out, begin, end);
  }
}

}  // namespace velmora::rng_kernels
