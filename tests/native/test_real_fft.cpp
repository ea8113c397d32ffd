/*
 * Checks the real-input forward FFT against a long double direct DFT over many lengths, then
 * exercises the transform's per-length plan cache. The cache tests cover least-recently-used
 * eviction, eight threads running transforms while plans are evicted, and the error messages for
 * empty and oversized input. The transform helper wraps real_fft_forward for the single-threaded
 * tests. The concurrent test compares its results with spectra computed earlier on one thread.
 */
#include "fft/real_fft.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <complex>
#include <cstddef>
#include <thread>
#include <vector>

namespace velmora {
namespace {

// Deterministic test input: a sine whose frequency and phase depend on salt, plus a small offset
// that repeats every seven samples. Different salts therefore give different signals of the same
// length.
std::vector<double> signal(std::size_t n, unsigned salt) {
  std::vector<double> x(n);
  for (std::size_t k = 0; k < n; ++k) x[k] = std::sin(0.37 * double(k * (salt + 1)) + salt) + 0.01 * double(k % 7);
  return x;
}

// Uses EXPECT rather than ASSERT because gtest's fatal assertions are only allowed in functions
// returning void. On failure the test is marked failed, and whatever out holds is still returned.
std::vector<std::complex<double>> transform(const std::vector<double>& x) {
  std::vector<std::complex<double>> out;
  Status s = real_fft_forward(x.data(), x.size(), out);
  EXPECT_TRUE(s.is_ok()) << s.message();
  return out;
}

TEST(RealFft, MatchesDirectDftForEveryLengthClass) {
  std::vector<std::size_t> lengths;
  // Every length from 1 to 70 brings in small primes, powers of two and mixed factorisations
  // before the larger hand-picked lengths are added.
  for (std::size_t n = 1; n <= 70; ++n) lengths.push_back(n);
  // 1031, 2062 and 3093 have a prime factor too large for the direct radix.
  for (std::size_t n : {97, 127, 128, 210, 250, 1000, 1024, 1031, 2062, 3093}) lengths.push_back(n);
  for (std::size_t n : lengths) {
    const std::vector<double> x = signal(n, 3);
    const std::vector<std::complex<double>> got = transform(x);
    // A real input of length n yields only the non-redundant half of the spectrum, n / 2 + 1 bins:
    // 4 bins for n = 7 and 5 bins for n = 8.
    ASSERT_EQ(got.size(), n / 2 + 1) << n;
    for (std::size_t k = 0; k <= n / 2; ++k) {
      std::complex<long double> want = 0;
      for (std::size_t t = 0; t < n; ++t) {
        // Reducing k * t modulo n before scaling keeps the angle within one turn, so the long
        // double cosine and sine stay accurate even when k and t are large.
        const long double angle = -2.0L * 3.14159265358979323846L * (long double)((k * t) % n) / (long double)n;
        want += (long double)x[t] * std::complex<long double>(std::cos(angle), std::sin(angle));
      }
      // The tolerance grows with n because rounding error accumulates with length: 1e-11 at n = 1
      // and about 3.1e-8 at n = 3093.
      EXPECT_NEAR(got[k].real(), (double)want.real(), 1e-11 * double(n)) << n << " bin " << k;
      EXPECT_NEAR(got[k].imag(), (double)want.imag(), 1e-11 * double(n)) << n << " bin " << k;
    }
  }
}

TEST(RealFft, KeepsSixteenLengthsLeastRecentlyUsedOut) {
  real_fft_clear_cache();
  // Sixteen distinct lengths, 100 to 115, enter the cache in that order, leaving 100 as the
  // oldest.
  for (std::size_t n = 100; n < 116; ++n) transform(signal(n, 0));
  transform(signal(100, 0));  // a hit moves 100 to the back
  transform(signal(116, 0));  // evicts 101, now the oldest
  std::vector<std::size_t> want;
  for (std::size_t n = 102; n < 116; ++n) want.push_back(n);
  want.push_back(100);
  want.push_back(116);
  // The cached lengths are listed from least to most recently used. 101 is gone, and 100 sits just
  // before the newly added 116.
  EXPECT_EQ(real_fft_cached_lengths(), want);
  EXPECT_EQ(real_fft_idle_plans(101), 0u);
  EXPECT_EQ(real_fft_idle_plans(116), 1u);
}

TEST(RealFft, ConcurrentCallersGetIdenticalResults) {
  // More lengths than cache slots, so plans are evicted while leased.
  std::vector<std::size_t> lengths;
  for (std::size_t n = 30; n < 54; ++n) lengths.push_back(n);
  std::vector<std::vector<double>> inputs;
  std::vector<std::vector<std::complex<double>>> expected;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    inputs.push_back(signal(lengths[i], unsigned(i)));
    expected.push_back(transform(inputs.back()));
  }
  // Each thread has its own counter, so no two threads write the same element and no locking is
  // needed.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 150; ++round) {
        // Each thread walks the 24 lengths in its own order. For example, thread 1 in round 2
        // takes (14 + 5) % 24 = 19, which is length 49.
        const std::size_t i = std::size_t(round * 7 + t * 5) % lengths.size();
        std::vector<std::complex<double>> out;
        // The expected spectra were computed on one thread before any worker started. Equality
        // here therefore means that leasing plans under contention changes no bit.
        if (!real_fft_forward(inputs[i].data(), inputs[i].size(), out) || out != expected[i]) {
          ++mismatches[std::size_t(t)];
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[std::size_t(t)], 0) << "thread " << t;
  EXPECT_LE(real_fft_cached_lengths().size(), kRealFftCacheLengths);
}

TEST(RealFft, ReportsLengthsItCannotTransform) {
  std::vector<std::complex<double>> out;
  Status empty = real_fft_forward(nullptr, 0, out);
  EXPECT_EQ(empty.message(), "real FFT failed: empty input");
  // A length one past INT_MAX must be refused before the null data pointer is read. rfind at
  // position 0 checks only that the message starts with the given prefix.
  Status huge = real_fft_forward(nullptr, std::size_t(INT_MAX) + 1, out);
  ASSERT_FALSE(huge.is_ok());
  EXPECT_EQ(huge.message().rfind("real FFT failed: length 2147483648", 0), 0u) << huge.message();
}

}  // namespace
}  // namespace velmora
