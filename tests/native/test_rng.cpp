// Native tests of the random engine, samplers and innovation draws.
//
// The recorded sequences in data/sampler_sequences.json pin every sampler bit
// for bit; the remaining tests cover what a fixed sequence cannot: draw
// accounting at the edges, parameter checks, distribution shape of every
// branch, and the innovation block path.
#include <gtest/gtest.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "rng/kernels.hpp"
#include "rng/rng.hpp"
#include "rng/ziggurat_tables.hpp"

#ifndef VELMORA_TEST_DATA_DIR
#error "VELMORA_TEST_DATA_DIR must name the directory holding the test data"
#endif

namespace velmora {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Comparing bits tells -0.0 from +0.0 and compares NaNs by payload, which == cannot do. The
// recorded-sequence and innovation checks depend on this.
uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }

// ---------------------------------------------------------------------------
// Recorded sequences

struct Sequence {
  // Holds the sampler name, its parameters and the seed, separated by spaces; replay splits it
  // with split_words.
  std::string key;
  std::vector<std::string> values;  // raw number tokens, parsed per sampler
};

// gtest prints a parameter through PrintTo in failure messages, so only the key is shown instead
// of raw bytes.
void PrintTo(const Sequence& s, std::ostream* os) { *os << s.key; }

// Just enough JSON for the data file: one object whose members are either a
// string or an array of numbers.
class TinyJson {
 public:
  explicit TinyJson(std::string text) : s_(std::move(text)) {}

  // Returns false at the first malformed token, leaving out with whatever was read so far. Members
  // whose value is a string are skipped, and each array member becomes one Sequence in file order.
  bool parse(std::vector<Sequence>& out) {
    skip_ws();
    if (!eat('{')) return false;
    skip_ws();
    if (eat('}')) return true;
    for (;;) {
      std::string key;
      if (!read_string(key)) return false;
      skip_ws();
      if (!eat(':')) return false;
      skip_ws();
      if (peek() == '"') {
        std::string ignored;
        if (!read_string(ignored)) return false;
      } else {
        Sequence seq{key, {}};
        if (!read_number_array(seq.values)) return false;
        out.push_back(std::move(seq));
      }
      skip_ws();
      if (eat('}')) return true;
      if (!eat(',')) return false;
      skip_ws();
    }
  }

 private:
  // Yields '\0' past the end, so eat and the character checks fail on truncated input instead of
  // reading out of range.
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void skip_ws() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool read_string(std::string& out) {
    if (!eat('"')) return false;
    while (pos_ < s_.size() && s_[pos_] != '"') {
      // A backslash is dropped and the next character is copied as is, so \" ends up as a plain
      // quote inside the string.
      if (s_[pos_] == '\\') ++pos_;  // no escapes expected beyond a plain quote
      if (pos_ < s_.size()) out.push_back(s_[pos_++]);
    }
    return eat('"');
  }
  // Keeps each number as text so replay can parse it with the right type later. A token is any run
  // of sign, digit, dot or exponent characters, and an empty run fails the parse.
  bool read_number_array(std::vector<std::string>& out) {
    if (!eat('[')) return false;
    skip_ws();
    if (eat(']')) return true;
    for (;;) {
      const size_t start = pos_;
      while (pos_ < s_.size() && std::strchr("+-0123456789.eE", s_[pos_]) != nullptr) ++pos_;
      if (pos_ == start) return false;
      out.push_back(s_.substr(start, pos_ - start));
      skip_ws();
      if (eat(']')) return true;
      if (!eat(',')) return false;
      skip_ws();
    }
  }

  std::string s_;
  size_t pos_ = 0;
};

// Loaded once on first use through a function-local static, whose initialisation C++ makes
// thread-safe. A missing file or a parse error yields an empty list instead of throwing, which is
// why LoadsEverySampler checks the count.
const std::vector<Sequence>& recorded_sequences() {
  static const std::vector<Sequence> sequences = [] {
    std::vector<Sequence> out;
    std::ifstream in(std::string(VELMORA_TEST_DATA_DIR) + "/sampler_sequences.json");
    if (!in) return out;
    std::stringstream buf;
    buf << in.rdbuf();
    if (!TinyJson(buf.str()).parse(out)) out.clear();
    return out;
  }();
  return sequences;
}

std::vector<std::string> split_words(const std::string& s) {
  std::vector<std::string> words;
  std::istringstream in(s);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// Neither parser checks for errors: a malformed token parses as 0 and shows up as a mismatching
// draw.
double to_double(const std::string& s) { return std::strtod(s.c_str(), nullptr); }
uint64_t to_u64(const std::string& s) { return std::strtoull(s.c_str(), nullptr, 10); }

::testing::AssertionResult same_double(size_t index, double actual, double expected) {
  // %.17g prints enough digits to round-trip any double, so the two numbers in a failure message
  // differ visibly.
  if (bits_of(actual) == bits_of(expected)) return ::testing::AssertionSuccess();
  char buf[160];
  std::snprintf(buf, sizeof buf, "draw %zu: got %.17g, recorded %.17g", index, actual, expected);
  return ::testing::AssertionFailure() << buf;
}

template <class T>
::testing::AssertionResult same_value(size_t index, T actual, T expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "draw " << index << ": got " << actual << ", recorded "
                                       << expected;
}

// Replays one recorded key ('<sampler> <params...> <seed>') on a fresh Rng.
::testing::AssertionResult replay(const Sequence& seq) {
  const std::vector<std::string> w = split_words(seq.key);
  if (w.size() < 2) return ::testing::AssertionFailure() << "malformed key";
  const std::string& kind = w.front();
  // Every word between the first and the last is a parameter. "gamma 2 3 7" has the two parameters
  // 2 and 3 and seeds the engine with 7.
  const size_t n_params = w.size() - 2;
  Rng rng(to_u64(w.back()));
  auto param = [&](size_t i) { return to_double(w[1 + i]); };

  // Checks the parameter count before drawing, so a key with the wrong count fails instead of
  // misreading words. The first differing draw stops the replay and reports its index.
  auto run_double = [&](size_t want_params, auto draw) -> ::testing::AssertionResult {
    if (n_params != want_params) return ::testing::AssertionFailure() << "parameter count";
    for (size_t i = 0; i < seq.values.size(); ++i) {
      auto r = same_double(i, draw(), to_double(seq.values[i]));
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  };
  auto run_int = [&](size_t want_params, auto draw, auto parse) -> ::testing::AssertionResult {
    if (n_params != want_params) return ::testing::AssertionFailure() << "parameter count";
    for (size_t i = 0; i < seq.values.size(); ++i) {
      auto r = same_value(i, draw(), parse(seq.values[i]));
      if (!r) return r;
    }
    return ::testing::AssertionSuccess();
  };
  // Integer samples are parsed through double and saturated to int64, so they compare with the
  // int32 results widened to int64.
  auto as_i64 = [](const std::string& s) { return saturating_cast<int64_t>(to_double(s)); };

  if (kind == "u64") return run_int(0, [&] { return rng.next_u64(); }, to_u64);
  if (kind == "normal") return run_double(0, [&] { return rng.standard_normal(); });
  if (kind == "exp1") return run_double(0, [&] { return rng.standard_exponential(); });
  if (kind == "uniform01") return run_double(0, [&] { return rng.uniform01(); });
  if (kind == "open01") return run_double(0, [&] { return rng.open01(); });
  if (kind == "gamma") return run_double(2, [&] { return rng.gamma(param(0), param(1)); });
  if (kind == "uniform") return run_double(2, [&] { return rng.uniform(param(0), param(1)); });
  if (kind == "poisson") {
    return run_int(1, [&] { return int64_t{rng.poisson(param(0))}; }, as_i64);
  }
  if (kind == "binomial") {
    // The count is converted once, outside the draw loop; a parameter beyond the int32 range
    // saturates instead of overflowing.
    const int32_t n = saturating_cast<int32_t>(param(0));
    return run_int(2, [&] { return int64_t{rng.binomial(n, param(1))}; }, as_i64);
  }
  // geometric returns an unsigned 64-bit count, so its recorded values are parsed with to_u64
  // directly.
  if (kind == "geometric") return run_int(1, [&] { return rng.geometric(param(0)); }, to_u64);
  if (kind == "int_range") {
    const int32_t lo = saturating_cast<int32_t>(param(0));
    const int32_t hi = saturating_cast<int32_t>(param(1));
    return run_int(2, [&] { return int64_t{rng.int_range(lo, hi)}; }, as_i64);
  }
  if (kind == "bernoulli") {
    return run_int(1, [&] { return int64_t{rng.bernoulli(param(0)) ? 1 : 0}; }, as_i64);
  }
  // An unrecognised sampler name fails the case instead of passing with no draws.
  return ::testing::AssertionFailure() << "unknown sampler '" << kind << "'";
}

class RecordedSequence : public ::testing::TestWithParam<Sequence> {};

TEST_P(RecordedSequence, ReproducedBitForBit) {
  const Sequence& seq = GetParam();
  // An empty array would replay zero draws and pass without checking anything.
  ASSERT_FALSE(seq.values.empty());
  EXPECT_TRUE(replay(seq)) << seq.key;
}

INSTANTIATE_TEST_SUITE_P(Samplers, RecordedSequence, ::testing::ValuesIn(recorded_sequences()),
                         [](const ::testing::TestParamInfo<Sequence>& info) {
                           // The index prefix keeps names unique even if two keys sanitise to the
                           // same text. Other characters become underscores because gtest accepts
                           // only letters, digits and underscores in parameter names.
                           std::string name = std::to_string(info.index) + "_";
                           for (char c : info.param.key) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// Guards against the parametrised suite silently running nothing.
TEST(RecordedSequenceFile, LoadsEverySampler) {
  const auto& seqs = recorded_sequences();
  // VELMORA_TEST_DATA_DIR is a string literal, so it joins the message by adjacent-literal
  // concatenation.
  ASSERT_GE(seqs.size(), 97u) << "missing or unreadable " VELMORA_TEST_DATA_DIR;
  std::vector<std::string> kinds;
  // The first word of each key is its sampler kind; every kind that replay handles must appear at
  // least once.
  for (const auto& s : seqs) kinds.push_back(split_words(s.key).front());
  for (const char* k : {"u64", "normal", "exp1", "uniform01", "open01", "gamma", "poisson",
                        "binomial", "geometric", "uniform", "int_range", "bernoulli"}) {
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), k), kinds.end()) << k;
  }
}

// ---------------------------------------------------------------------------
// Engine

TEST(Engine, MatchesReferenceMt64) {
  Rng rng(5489);
  EXPECT_EQ(rng.next_u64(), 14514284786278117030ULL);
  // The 10000th output for the default seed is fixed by the reference.
  for (int i = 2; i < 10000; ++i) rng.next_u64();
  // The loop consumed draws 2 to 9999, so this call returns the 10000th output.
  EXPECT_EQ(rng.next_u64(), 9981545732273789042ULL);

  // Same seeding and twist as the standard 64-bit twister, across many
  // regenerations and seeds including 0 and all-ones.
  for (uint64_t seed : {0ULL, 1ULL, 42ULL, 0x8000000000000000ULL, ~0ULL}) {
    // std::mt19937_64 is the reference. Seed 0 and all-ones test the seeding arithmetic at its
    // extremes, and 2000 draws span several regenerations of the 312-word state.
    Rng a(seed);
    std::mt19937_64 ref(seed);
    for (int i = 0; i < 2000; ++i) {
      const uint64_t want = ref();
      ASSERT_EQ(a.next_u64(), want) << "seed " << seed << " draw " << i;
    }
  }
}

TEST(Engine, NextU32IsLowHalfAndCopiesReplay) {
  Rng a(77), b(77);
  for (int i = 0; i < 1000; ++i) {
    // Each next_u32 call consumes one whole 64-bit word and returns its low 32 bits, so the twin
    // keeps step through next_u64.
    ASSERT_EQ(a.next_u32(), static_cast<uint32_t>(b.next_u64()));
  }
  // A copy carries the full state and position, so both continue with identical words.
  Rng copy = a;
  for (int i = 0; i < 700; ++i) ASSERT_EQ(copy.next_u64(), a.next_u64());
}

// The first generation is made in stretches on demand; copies taken at any
// point of it, and the words after it, still follow the reference engine.
TEST(Engine, LazyFirstGenerationMatchesReferenceAtEveryCut) {
  for (uint64_t seed = 0; seed < 300; ++seed) {
    const uint64_t s = seed * 0x9E3779B97F4A7C15ULL;
    std::mt19937_64 ref(s);
    std::vector<uint64_t> want(1000);
    for (uint64_t& w : want) w = ref();
    // The cuts sit on both sides of 16, 156 and 312 words. 312 is the full state, so 313 is the
    // first word of the second generation.
    for (int cut : {0, 1, 15, 16, 17, 155, 156, 311, 312, 313}) {
      Rng a(s);
      for (int i = 0; i < cut; ++i) ASSERT_EQ(a.next_u64(), want[i]) << s << " " << i;
      // The copy is taken mid-generation and must finish that generation and continue exactly as
      // the original does.
      Rng copy = a;
      for (int i = cut; i < 1000; ++i) {
        ASSERT_EQ(a.next_u64(), want[i]) << s << " cut " << cut << " draw " << i;
        ASSERT_EQ(copy.next_u64(), want[i]);
      }
    }
  }
}

// Seeds prepared together give the same generators as seeds prepared alone,
// for prepared, duplicated, unprepared and already-taken seeds alike.
TEST(Engine, PreparedSeedsChangeNoWord) {
  const uint64_t seeds[] = {5, 0, ~0ULL, 5, 0x8000000000000000ULL, 42, 7, 9, 11, 13};
  auto draws = [](Rng& r) {
    std::vector<uint64_t> v(700);
    for (uint64_t& w : v) w = r.next_u64();
    return v;
  };
  // n = 1 and n = 3 leave later seeds unprepared, kPreparedSeeds uses the named capacity, and 10
  // passes the whole list, duplicates included.
  for (std::size_t n : {std::size_t{1}, std::size_t{3}, kPreparedSeeds, std::size_t{10}}) {
    prepare_seeds(seeds, n);
    EXPECT_TRUE(seed_prepared(seeds[0]));
    EXPECT_FALSE(seed_prepared(12345));
    // 12345 is never prepared. seeds[0] appears twice, so the second construction follows the
    // taking of its entry. seeds[3] repeats seeds[0]'s value, and seeds[7] and seeds[9] are
    // unprepared for small n. Each must still match the reference for 700 words.
    for (uint64_t s : {uint64_t{12345}, seeds[0], seeds[0], seeds[3], seeds[2], seeds[7], seeds[9]}) {
      Rng got(s);
      std::mt19937_64 ref(s);
      for (uint64_t w : draws(got)) ASSERT_EQ(w, ref()) << "seed " << s << " n " << n;
    }
  }
  prepare_seeds(seeds, 2);
  { Rng a(seeds[1]); }
  // Constructing an Rng from seeds[1] used that seed's prepared entry, while seeds[0] stays
  // prepared.
  EXPECT_TRUE(seed_prepared(seeds[0]));
  EXPECT_FALSE(seed_prepared(seeds[1]));  // each prepared entry is taken once
}

// Both twist and temper kernels give the words of the in-order portable loop,
// whatever the split of a generation into ranges.
TEST(Engine, Avx2KernelsEqualPortableForEverySplit) {
  using rng_kernels::Kernel;
  // The comparison needs AVX2, so processors without it skip the test instead of failing.
  if (rng_kernels::best_kernel() != Kernel::Avx2) GTEST_SKIP() << "no AVX2 on this processor";
  std::mt19937_64 src(99);
  for (int trial = 0; trial < 20; ++trial) {
    uint64_t init[rng_kernels::kWords];
    for (uint64_t& w : init) w = src();
    uint64_t want[rng_kernels::kWords];
    std::memcpy(want, init, sizeof init);
    // The portable kernel over the whole state in one range is the reference for every split
    // below.
    rng_kernels::twist_words(want, 0, rng_kernels::kWords, Kernel::Portable);
    // Splits at 0 and at 312 leave one range empty. The others put a range boundary at small and
    // odd offsets and around 156 and 312.
    for (std::size_t mid : {0, 1, 3, 4, 16, 153, 155, 156, 157, 160, 308, 310, 311, 312}) {
      uint64_t got[rng_kernels::kWords];
      std::memcpy(got, init, sizeof init);
      rng_kernels::twist_words(got, 0, mid, Kernel::Avx2);
      rng_kernels::twist_words(got, mid, rng_kernels::kWords, Kernel::Avx2);
      ASSERT_EQ(0, std::memcmp(got, want, sizeof got)) << "split at " << mid;
      uint64_t t_portable[rng_kernels::kWords];
      uint64_t t_avx2[rng_kernels::kWords];
      // Tempering reads the twisted words and writes to a separate buffer, so both kernels temper
      // the same want array.
      rng_kernels::temper_words(want, t_portable, 0, rng_kernels::kWords, Kernel::Portable);
      rng_kernels::temper_words(want, t_avx2, 0, mid, Kernel::Avx2);
      rng_kernels::temper_words(want, t_avx2, mid, rng_kernels::kWords, Kernel::Avx2);
      ASSERT_EQ(0, std::memcmp(t_portable, t_avx2, sizeof t_avx2)) << "split at " << mid;
    }
  }
}

TEST(Conversions, ResolutionAndRange) {
  Rng rng(9);
  for (int i = 0; i < 200000; ++i) {
    const double u = rng.uniform01();
    ASSERT_TRUE(u >= 0.0 && u < 1.0);
    // Multiplying by 2^53 gives a whole number, so every value lies on a 53-bit grid.
    ASSERT_EQ(std::ldexp(u, 53), std::floor(std::ldexp(u, 53)));  // 53-bit grid
    const double o = rng.open01();
    ASSERT_TRUE(o > 0.0 && o < 1.0);
    // Odd multiples of 2^-53: the 52-bit value shifted by half a step.
    ASSERT_EQ(std::fmod(std::ldexp(o, 53), 2.0), 1.0);
    // uniform(a, b) works on a coarser 52-bit grid than uniform01, even over [0, 1).
    const double v = rng.uniform(0.0, 1.0);
    ASSERT_TRUE(v >= 0.0 && v < 1.0);
    ASSERT_EQ(std::ldexp(v, 52), std::floor(std::ldexp(v, 52)));  // 52-bit grid
  }
}

// Ordinary ranges never reach b. When b - a is a single rounding step of a
// or b, the top draws round onto b itself: allowed, but never beyond it.
TEST(Conversions, UniformStaysWithinBounds) {
  // b_reachable marks ranges that are only one or a few doubles wide, where rounding of the top
  // draws may land on b. -DBL_MAX / 2 to DBL_MAX / 2 has width DBL_MAX and is still finite; the
  // full -DBL_MAX to DBL_MAX range is refused among the abort cases below.
  const struct {
    double a, b;
    bool b_reachable;
  } ranges[] = {{0.1, 0.3, false},
                {-1e-300, 1e-300, false},
                {-0.9, 0.9, false},
                {-DBL_MAX / 2, DBL_MAX / 2, false},
                {1.0, std::nextafter(1.0, 2.0), true},
                {1e15, 1e15 + 3.0, true},
                {-3.0, std::nextafter(-3.0, 0.0), true}};
  for (const auto& r : ranges) {
    // Each range restarts from seed 123, so all ranges see the same underlying draws.
    Rng rng(123);
    double lo = kInf, hi = -kInf;
    for (int i = 0; i < 20000; ++i) {
      const double x = rng.uniform(r.a, r.b);
      lo = std::fmin(lo, x);
      hi = std::fmax(hi, x);
    }
    if (r.b_reachable) {
      // Only a couple of values exist here, so both ends turn up.
      EXPECT_EQ(lo, r.a) << r.a << " " << r.b;
      EXPECT_EQ(hi, r.b) << r.a << " " << r.b;
    } else {
      EXPECT_GE(lo, r.a) << r.a << " " << r.b;
      EXPECT_LT(hi, r.b) << r.a << " " << r.b;
    }
  }
}

TEST(Conversions, IntRangeCoversWholeRangeUniformly) {
  const struct {
    int32_t lo, hi;
  } ranges[] = {{0, 1}, {-5, 5}, {0, 7}, {INT32_MIN, INT32_MIN + 3}, {INT32_MAX - 4, INT32_MAX}};
  for (const auto& r : ranges) {
    Rng rng(5);
    // The width is computed in int64 because hi - lo overflows int32 for the extreme ranges. Each
    // value in [lo, hi) gets its own counter, and hi is excluded.
    const int64_t width = int64_t{r.hi} - r.lo;
    std::vector<int> counts(static_cast<size_t>(width), 0);
    // 20000 draws are expected per value; for -5 to 5 that means 10 values and 200000 draws.
    const int n = 20000 * static_cast<int>(width);
    for (int i = 0; i < n; ++i) {
      const int32_t v = rng.int_range(r.lo, r.hi);
      ASSERT_TRUE(v >= r.lo && v < r.hi);
      ++counts[static_cast<size_t>(int64_t{v} - r.lo)];
    }
    // Six standard deviations of a count near 20000 is about 849, so a uniform sampler fails only
    // by extreme chance.
    for (int c : counts) EXPECT_NEAR(c, 20000, 6 * std::sqrt(20000.0)) << r.lo << " " << r.hi;
  }
  // The full 32-bit span minus one word still lands inside.
  Rng rng(6);
  // With lo = INT32_MIN and hi = INT32_MAX the width is 2^32 - 1, and hi itself is never returned.
  for (int i = 0; i < 10000; ++i) {
    const int32_t v = rng.int_range(INT32_MIN, INT32_MAX);
    ASSERT_LT(v, INT32_MAX);
  }
}

// ---------------------------------------------------------------------------
// Draw accounting at the edges: a call that returns without drawing leaves
// the stream exactly where a fresh Rng is.

struct DrawCount {
  const char* name;
  std::function<void(Rng&)> call;
  int words;  // engine outputs consumed
};

void PrintTo(const DrawCount& c, std::ostream* os) { *os << c.name; }

class EdgeDrawCount : public ::testing::TestWithParam<DrawCount> {};

TEST_P(EdgeDrawCount, ConsumesExactlyTheStatedWords) {
  const DrawCount& c = GetParam();
  for (uint64_t seed : {0ULL, 31337ULL}) {
    // rng makes the call. fresh skips the stated number of words and must then give the same next
    // word, which proves the call consumed exactly that many.
    Rng rng(seed), fresh(seed);
    c.call(rng);
    for (int i = 0; i < c.words; ++i) fresh.next_u64();
    EXPECT_EQ(rng.next_u64(), fresh.next_u64()) << c.name;
  }
}

// The zero-word cases return their fixed answer without touching the engine. bernoulli(0),
// int_range(0, 1) and geometric(1) still take one word even though their result is fixed. Empty
// vectors and blocks draw nothing.
INSTANTIATE_TEST_SUITE_P(
    Samplers, EdgeDrawCount,
    ::testing::Values(
        DrawCount{"poisson(0)", [](Rng& r) { EXPECT_EQ(r.poisson(0.0), 0); }, 0},
        DrawCount{"poisson(-3)", [](Rng& r) { EXPECT_EQ(r.poisson(-3.0), 0); }, 0},
        DrawCount{"poisson(-inf)", [](Rng& r) { EXPECT_EQ(r.poisson(-kInf), 0); }, 0},
        DrawCount{"binomial(0,.3)", [](Rng& r) { EXPECT_EQ(r.binomial(0, 0.3), 0); }, 0},
        DrawCount{"binomial(-4,.3)", [](Rng& r) { EXPECT_EQ(r.binomial(-4, 0.3), 0); }, 0},
        DrawCount{"binomial(5,0)", [](Rng& r) { EXPECT_EQ(r.binomial(5, 0.0), 0); }, 0},
        DrawCount{"binomial(5,1)", [](Rng& r) { EXPECT_EQ(r.binomial(5, 1.0), 5); }, 0},
        DrawCount{"bernoulli(1)", [](Rng& r) { EXPECT_TRUE(r.bernoulli(1.0)); }, 0},
        DrawCount{"bernoulli(0)", [](Rng& r) { EXPECT_FALSE(r.bernoulli(0.0)); }, 1},
        DrawCount{"int_range(0,1)", [](Rng& r) { EXPECT_EQ(r.int_range(0, 1), 0); }, 1},
        DrawCount{"geometric(0)",
                  [](Rng& r) { EXPECT_EQ(r.geometric(0.0), UINT64_MAX); }, 0},
        DrawCount{"geometric(1)", [](Rng& r) { EXPECT_EQ(r.geometric(1.0), 0u); }, 1},
        // 1 - p rounds to 1: one open01 draw instead of an endless setup loop.
        DrawCount{"geometric(1e-17)",
                  [](Rng& r) { EXPECT_GT(r.geometric(1e-17), 1000000000ULL); }, 1},
        DrawCount{"normal_vector(n=0)",
                  [](Rng& r) { r.normal_vector(nullptr, 0, 1.0, 2.0); }, 0},
        DrawCount{"uniform innovation", [](Rng& r) {
                    draw_innovation(r, 1.0, InnovationSpec{kInnovUniform, 0.0}); }, 1},
        DrawCount{"skew-normal empty block", [](Rng& r) {
                    fill_innovations(r, nullptr, 0, kNaN, InnovationSpec{kInnovSkewNormal, kNaN});
                  }, 0},
        DrawCount{"normal empty block", [](Rng& r) {
                    fill_innovations(r, nullptr, 0, 1.0, InnovationSpec{0, 0.0}); }, 0}),
    [](const ::testing::TestParamInfo<DrawCount>& info) { return std::to_string(info.index); });

TEST(Samplers, DegenerateValuesAreReturnedNotRejected) {
  Rng rng(3);
  // A rate of zero gives an infinite draw and an infinite rate gives zero; neither raises the rate
  // check.
  EXPECT_EQ(rng.exponential(0.0), kInf);
  EXPECT_EQ(rng.exponential(kInf), 0.0);
  // A negative std mirrors the draw.
  Rng a(11), b(11);
  for (int i = 0; i < 100; ++i) {
    const double z = b.standard_normal();
    // Adding 0.0 reproduces mean + std * z exactly, sign of zero included, because a -0.0 product
    // plus 0.0 is +0.0.
    ASSERT_EQ(bits_of(a.normal(0.0, -1.0)), bits_of(0.0 + -1.0 * z));
  }
  // Huge means saturate the int32 count instead of wrapping.
  EXPECT_EQ(rng.poisson(1.844e19), INT32_MAX);
  EXPECT_EQ(rng.poisson(1e12), INT32_MAX);
  // q rounds to 1: the Poisson shortcut must still give a count in range.
  for (int i = 0; i < 100; ++i) {
    // With p = 1e-17, 1 - p rounds to 1. 1.0 - 1e-17 is exactly 1.0 in double, so j is drawn with
    // p = 1. Both counts must stay in [0, 1000].
    const int32_t k = rng.binomial(1000, 1e-17);
    ASSERT_TRUE(k >= 0 && k <= 1000);
    const int32_t j = rng.binomial(1000, 1.0 - 1e-17);
    ASSERT_TRUE(j >= 0 && j <= 1000);
  }
}

// The recorded sequences use scales that survive a double reciprocal
// unchanged; pin the shape-1 scaling where it does not (1/(1/49) != 49).
TEST(Samplers, GammaShapeOneScalesThroughDoubleReciprocal) {
  const double scale = 49.0;
  // Confirms the premise: the double reciprocal of 49 is not 49. A sampler that multiplied by
  // scale directly would therefore be caught.
  ASSERT_NE(1.0 / (1.0 / scale), scale);
  Rng a(12), b(12);
  for (int i = 0; i < 200; ++i) {
    const double e = b.standard_exponential();
    // Shape 1 is an exponential draw times 1 / (1 / scale), matched bit for bit.
    ASSERT_EQ(bits_of(a.gamma(1.0, scale)), bits_of(e * (1.0 / (1.0 / scale))));
  }
}

// ---------------------------------------------------------------------------
// Parameter checks: the message is the fixed text plus ": <condition>" (or
// the text alone), and nothing is drawn before the check.

struct AbortCase {
  const char* name;
  std::function<void(Rng&)> call;
  const char* text;
  // True when the message is text followed by ": " and a condition; false when it is exactly text.
  bool with_condition;
  // True when the check runs before any draw, so the stream must still match a fresh engine
  // afterwards.
  bool checks_before_drawing;
};

void PrintTo(const AbortCase& c, std::ostream* os) { *os << c.name; }

class SamplerAborts : public ::testing::TestWithParam<AbortCase> {};

TEST_P(SamplerAborts, RaisesFixedMessage) {
  const AbortCase& c = GetParam();
  Rng rng(2024), fresh(2024);
  std::string message;
  // A call that returns normally leaves message empty, and the assertion below reports that as
  // "did not abort".
  try {
    c.call(rng);
  } catch (const StatusError& e) {
    message = e.what();
  }
  const std::string text = c.text;
  ASSERT_FALSE(message.empty()) << c.name << " did not abort";
  if (c.with_condition) {
    // Requires at least one character after ": ", so a bare text with a trailing separator fails.
    ASSERT_GT(message.size(), text.size() + 2) << message;
    EXPECT_EQ(message.substr(0, text.size() + 2), text + ": ") << message;
  } else {
    EXPECT_EQ(message, text);
  }
  if (c.checks_before_drawing) {
    EXPECT_EQ(rng.next_u64(), fresh.next_u64()) << c.name;
  }
}

// Sampler aborts travel as a Status of kind internal (InternalAbort in
// Python), never as a refusal of the caller's input (ValueError).
TEST(SamplerAbortsType, IsInternalStatus) {
  Rng rng(1);
  // The unary plus turns each captureless lambda into a plain function pointer, which gives the
  // initializer list a single element type.
  for (auto draw : {+[](Rng& r) { r.int_range(3, 3); }, +[](Rng& r) { r.poisson(kInf); }}) {
    try {
      draw(rng);
      ADD_FAILURE() << "no abort";
    } catch (const StatusError& e) {
      // Kind internal separates a sampler abort from a refusal of the caller's input, and what()
      // returns the Status message unchanged.
      EXPECT_EQ(e.status().kind(), Status::Kind::internal);
      EXPECT_STREQ(e.what(), e.status().message().c_str());
    }
  }
}

constexpr const char* kUniformMsg = "invalid uniform params: requires a < b and finite";
constexpr const char* kIntRangeMsg = "invalid integer range: requires low < high";
constexpr const char* kBernoulliMsg = "invalid bernoulli param: p must be in [0, 1]";
constexpr const char* kNormalMsg = "invalid normal params: std must be finite and >= 0";
constexpr const char* kLognormalMsg = "invalid lognormal params: std must be finite and >= 0";
constexpr const char* kExpMsg = "invalid exponential param: lambda must be > 0 and finite";
constexpr const char* kGammaMsg = "invalid gamma params: shape and scale must be > 0 and finite";
constexpr const char* kPoissonMsg = "invalid poisson param: lambda must be finite";
constexpr const char* kBinomialMsg = "invalid binomial params: n >= 0 and p in [0, 1]";
constexpr const char* kNegBinMsg = "invalid negative binomial params: r > 0 and p in (0, 1)";
constexpr const char* kNegBinLambdaMsg = "negative binomial: gamma sample produced invalid lambda";
constexpr const char* kGeometricMsg = "invalid geometric param: p must be in (0, 1]";
constexpr const char* kStudentMsg = "Student's t df must be > 2 for finite variance";
constexpr const char* kLaplaceMsg = "invalid laplace param: scale must be > 0";
constexpr const char* kUniformInnovMsg = "invalid uniform innovation param: scale must be > 0";
constexpr const char* kNormalInnovMsg =
    "invalid normal innovation param: scale must be finite and >= 0";

// In the cases below, codes 0 to 4 select normal, Student's t, Laplace, uniform and skew-normal,
// and unknown codes behave as normal.
InnovationSpec spec_of(int32_t code, double param = 0.0) { return InnovationSpec{code, param}; }

// Notable cases follow. -0.0 is refused where > 0 is required. binomial(0, nan) is refused even
// though binomial(0, 0.3) returns without drawing, so the parameter check comes before the n = 0
// shortcut. Empty vectors and blocks are still validated. An unknown code with a NaN scale fails
// the normal check, and the block path reports normal scales with its own message.
INSTANTIATE_TEST_SUITE_P(
    Samplers, SamplerAborts,
    ::testing::Values(
        AbortCase{"uniform(1,1)", [](Rng& r) { r.uniform(1.0, 1.0); }, kUniformMsg, true, true},
        AbortCase{"uniform(2,1)", [](Rng& r) { r.uniform(2.0, 1.0); }, kUniformMsg, true, true},
        AbortCase{"uniform(nan,1)", [](Rng& r) { r.uniform(kNaN, 1.0); }, kUniformMsg, true, true},
        AbortCase{"uniform(0,inf)", [](Rng& r) { r.uniform(0.0, kInf); }, kUniformMsg, true, true},
        AbortCase{"uniform(-max,max)", [](Rng& r) { r.uniform(-DBL_MAX, DBL_MAX); }, kUniformMsg,
                  true, true},
        AbortCase{"int_range(3,3)", [](Rng& r) { r.int_range(3, 3); }, kIntRangeMsg, true, true},
        AbortCase{"int_range(5,2)", [](Rng& r) { r.int_range(5, 2); }, kIntRangeMsg, true, true},
        AbortCase{"bernoulli(-0.1)", [](Rng& r) { r.bernoulli(-0.1); }, kBernoulliMsg, true, true},
        AbortCase{"bernoulli(1.5)", [](Rng& r) { r.bernoulli(1.5); }, kBernoulliMsg, true, true},
        AbortCase{"bernoulli(nan)", [](Rng& r) { r.bernoulli(kNaN); }, kBernoulliMsg, true, true},
        AbortCase{"normal(0,inf)", [](Rng& r) { r.normal(0.0, kInf); }, kNormalMsg, true, true},
        AbortCase{"normal(0,nan)", [](Rng& r) { r.normal(0.0, kNaN); }, kNormalMsg, true, true},
        AbortCase{"normal_vector(0 values, inf)",
                  [](Rng& r) { r.normal_vector(nullptr, 0, 0.0, kInf); }, kNormalMsg, true, true},
        AbortCase{"lognormal(0,-inf)", [](Rng& r) { r.lognormal(0.0, -kInf); }, kLognormalMsg,
                  true, true},
        AbortCase{"exponential(-1)", [](Rng& r) { r.exponential(-1.0); }, kExpMsg, true, true},
        AbortCase{"exponential(-0)", [](Rng& r) { r.exponential(-0.0); }, kExpMsg, true, true},
        AbortCase{"exponential(nan)", [](Rng& r) { r.exponential(kNaN); }, kExpMsg, true, true},
        AbortCase{"gamma(0,1)", [](Rng& r) { r.gamma(0.0, 1.0); }, kGammaMsg, true, true},
        AbortCase{"gamma(2,0)", [](Rng& r) { r.gamma(2.0, 0.0); }, kGammaMsg, true, true},
        AbortCase{"gamma(-1,1)", [](Rng& r) { r.gamma(-1.0, 1.0); }, kGammaMsg, true, true},
        AbortCase{"gamma(nan,1)", [](Rng& r) { r.gamma(kNaN, 1.0); }, kGammaMsg, true, true},
        AbortCase{"gamma(1,nan)", [](Rng& r) { r.gamma(1.0, kNaN); }, kGammaMsg, true, true},
        AbortCase{"poisson(inf)", [](Rng& r) { r.poisson(kInf); }, kPoissonMsg, true, true},
        AbortCase{"poisson(nan)", [](Rng& r) { r.poisson(kNaN); }, kPoissonMsg, true, true},
        AbortCase{"poisson(1.845e19)", [](Rng& r) { r.poisson(1.845e19); }, kPoissonMsg, true,
                  true},
        AbortCase{"binomial(5,nan)", [](Rng& r) { r.binomial(5, kNaN); }, kBinomialMsg, true, true},
        AbortCase{"binomial(0,nan)", [](Rng& r) { r.binomial(0, kNaN); }, kBinomialMsg, true, true},
        AbortCase{"negbin(0,.5)", [](Rng& r) { r.negative_binomial(0.0, 0.5); }, kNegBinMsg, true,
                  true},
        AbortCase{"negbin(1,1)", [](Rng& r) { r.negative_binomial(1.0, 1.0); }, kNegBinMsg, true,
                  true},
        AbortCase{"negbin(1,1.5)", [](Rng& r) { r.negative_binomial(1.0, 1.5); }, kNegBinMsg,
                  true, true},
        AbortCase{"negbin(1,nan)", [](Rng& r) { r.negative_binomial(1.0, kNaN); }, kNegBinMsg,
                  true, true},
        // p = 0 passes the scale check (+inf) and fails on the drawn mean.
        AbortCase{"negbin(2,0)", [](Rng& r) { r.negative_binomial(2.0, 0.0); }, kNegBinLambdaMsg,
                  true, false},
        AbortCase{"geometric(-0.1)", [](Rng& r) { r.geometric(-0.1); }, kGeometricMsg, true, true},
        AbortCase{"geometric(1.1)", [](Rng& r) { r.geometric(1.1); }, kGeometricMsg, true, true},
        AbortCase{"geometric(nan)", [](Rng& r) { r.geometric(kNaN); }, kGeometricMsg, true, true},
        AbortCase{"t df 2", [](Rng& r) { draw_innovation(r, 1.0, spec_of(1, 2.0)); },
                  kStudentMsg, false, true},
        AbortCase{"t df nan", [](Rng& r) { draw_innovation(r, 1.0, spec_of(1, kNaN)); },
                  kStudentMsg, false, true},
        AbortCase{"laplace scale -1", [](Rng& r) { draw_innovation(r, -1.0, spec_of(2)); },
                  kLaplaceMsg, true, true},
        AbortCase{"laplace scale -0", [](Rng& r) { draw_innovation(r, -0.0, spec_of(2)); },
                  kLaplaceMsg, true, true},
        AbortCase{"laplace scale nan", [](Rng& r) { draw_innovation(r, kNaN, spec_of(2)); },
                  kLaplaceMsg, true, true},
        AbortCase{"uniform scale 0", [](Rng& r) { draw_innovation(r, 0.0, spec_of(3)); },
                  kUniformInnovMsg, true, true},
        AbortCase{"uniform scale -1", [](Rng& r) { draw_innovation(r, -1.0, spec_of(3)); },
                  kUniformInnovMsg, true, true},
        AbortCase{"uniform scale max", [](Rng& r) { draw_innovation(r, DBL_MAX, spec_of(3)); },
                  kUniformInnovMsg, true, true},
        AbortCase{"uniform scale nan", [](Rng& r) { draw_innovation(r, kNaN, spec_of(3)); },
                  kUniformInnovMsg, true, true},
        AbortCase{"normal scale inf", [](Rng& r) { draw_innovation(r, kInf, spec_of(0)); },
                  kNormalMsg, true, true},
        AbortCase{"normal code 9 scale nan", [](Rng& r) { draw_innovation(r, kNaN, spec_of(9)); },
                  kNormalMsg, true, true},
        AbortCase{"block normal empty inf",
                  [](Rng& r) { fill_innovations(r, nullptr, 0, kInf, spec_of(0)); },
                  kNormalInnovMsg, true, true},
        AbortCase{"block normal nan",
                  [](Rng& r) {
                    // Code -7 is unknown and treated as normal, so the NaN scale fails the block's
                    // normal check before any draw.
                    double out[4];
                    fill_innovations(r, out, 4, kNaN, spec_of(-7));
                  },
                  kNormalInnovMsg, true, true},
        AbortCase{"block t empty df 2",
                  [](Rng& r) { fill_innovations(r, nullptr, 0, 1.0, spec_of(1, 2.0)); },
                  kStudentMsg, false, true},
        AbortCase{"block laplace empty -1",
                  [](Rng& r) { fill_innovations(r, nullptr, 0, -1.0, spec_of(2)); }, kLaplaceMsg,
                  true, true},
        AbortCase{"block uniform empty 0",
                  [](Rng& r) { fill_innovations(r, nullptr, 0, 0.0, spec_of(3)); },
                  kUniformInnovMsg, true, true}),
    [](const ::testing::TestParamInfo<AbortCase>& info) { return std::to_string(info.index); });

// ---------------------------------------------------------------------------
// Distribution shape: sample mean and variance of every branch. A wrong
// branch or constant shifts these well beyond the tolerances.

struct Moments {
  double mean;
  double var;
};

// Computes the population mean and variance over n draws. The variance takes a second pass about
// the mean, which avoids the cancellation of a single sum-of-squares pass.
Moments sample_moments(const std::function<double(Rng&)>& draw, uint64_t seed, int n) {
  Rng rng(seed);
  double sum = 0.0, sum_sq = 0.0;
  std::vector<double> xs(static_cast<size_t>(n));
  for (auto& x : xs) {
    x = draw(rng);
    sum += x;
  }
  const double mean = sum / n;
  for (double x : xs) sum_sq += (x - mean) * (x - mean);
  // Divides by n rather than n - 1; at 200000 draws the difference is far below the tolerance.
  return {mean, sum_sq / n};
}

struct MomentCase {
  const char* name;
  std::function<double(Rng&)> draw;
  double mean;
  double var;
};

void PrintTo(const MomentCase& c, std::ostream* os) { *os << c.name; }

class SamplerMoments : public ::testing::TestWithParam<MomentCase> {};

TEST_P(SamplerMoments, MatchDistribution) {
  const MomentCase& c = GetParam();
  constexpr int kDraws = 200000;
  for (uint64_t seed : {1ULL, 987654321ULL}) {
    const Moments m = sample_moments(c.draw, seed, kDraws);
    // For standard_normal, se = sqrt(1 / 200000) ≈ 0.00224, so the mean must lie within about
    // 0.0134 of 0.
    const double se = std::sqrt(c.var / kDraws);
    EXPECT_NEAR(m.mean, c.mean, 6.0 * se + 1e-12) << c.name << " seed " << seed;
    // The variance may be off by 4 % relative; the 1e-12 keeps both tolerances positive for a case
    // with zero variance.
    EXPECT_NEAR(m.var, c.var, 0.04 * c.var + 1e-12) << c.name << " seed " << seed;
  }
}

double poisson_of(Rng& r, double lam) { return r.poisson(lam); }
double binomial_of(Rng& r, int32_t n, double p) { return r.binomial(n, p); }
// The count is unsigned 64-bit and is converted to double for the moment helper.
double geometric_of(Rng& r, double p) { return static_cast<double>(r.geometric(p)); }

MomentCase poisson_case(const char* name, double lam) {
  return {name, [lam](Rng& r) { return poisson_of(r, lam); }, lam, lam};
}
MomentCase binomial_case(const char* name, int32_t n, double p) {
  // Mean n p and variance n p (1 - p); for n = 20 and p = 0.3 these are 6 and 4.2.
  return {name, [n, p](Rng& r) { return binomial_of(r, n, p); }, n * p, n * p * (1 - p)};
}
// Counts failures before the first success: mean (1 - p) / p and variance (1 - p) / p^2, so p =
// 0.5 gives 1 and 2.
MomentCase geometric_case(const char* name, double p) {
  return {name, [p](Rng& r) { return geometric_of(r, p); }, (1 - p) / p, (1 - p) / (p * p)};
}
MomentCase gamma_case(const char* name, double k, double theta) {
  return {name, [k, theta](Rng& r) { return r.gamma(k, theta); }, k * theta, k * theta * theta};
}
MomentCase negbin_case(const char* name, double rr, double p) {
  // Mean r (1 - p) / p and variance r (1 - p) / p^2: for r = 2.5 and p = 0.4 these are 3.75 and
  // 9.375.
  return {name, [rr, p](Rng& r) { return double(r.negative_binomial(rr, p)); },
          rr * (1 - p) / p, rr * (1 - p) / (p * p)};
}

// The cases bracket each branch threshold. Poisson uses 11.9 and 12. Binomial compares 39 * 0.25 =
// 9.75 with 40 * 0.25 = 10, and (15, 0.8) and (1000, 0.7) run on the mirrored 0.2 and 0.3.
// Geometric lies on both sides of 2/3, and gamma shapes sit below, at and above 1. lognormal(0.1,
// 0.5) has mean exp(0.1 + 0.5^2 / 2), and int_range(-5, 5) covers -5 to 4 with variance (10^2 - 1)
// / 12 = 8.25.
INSTANTIATE_TEST_SUITE_P(
    Samplers, SamplerMoments,
    ::testing::Values(
        MomentCase{"standard_normal", [](Rng& r) { return r.standard_normal(); }, 0.0, 1.0},
        MomentCase{"normal(3,2)", [](Rng& r) { return r.normal(3.0, 2.0); }, 3.0, 4.0},
        MomentCase{"standard_exponential", [](Rng& r) { return r.standard_exponential(); }, 1.0,
                   1.0},
        MomentCase{"exponential(4)", [](Rng& r) { return r.exponential(4.0); }, 0.25, 0.0625},
        MomentCase{"lognormal(0.1,0.5)", [](Rng& r) { return r.lognormal(0.1, 0.5); },
                   std::exp(0.1 + 0.125), (std::exp(0.25) - 1.0) * std::exp(0.2 + 0.25)},
        MomentCase{"uniform01", [](Rng& r) { return r.uniform01(); }, 0.5, 1.0 / 12.0},
        MomentCase{"open01", [](Rng& r) { return r.open01(); }, 0.5, 1.0 / 12.0},
        MomentCase{"uniform(2,10)", [](Rng& r) { return r.uniform(2.0, 10.0); }, 6.0,
                   64.0 / 12.0},
        MomentCase{"int_range(-5,5)", [](Rng& r) { return double(r.int_range(-5, 5)); }, -0.5,
                   8.25},
        MomentCase{"bernoulli(0.3)", [](Rng& r) { return r.bernoulli(0.3) ? 1.0 : 0.0; }, 0.3,
                   0.21},
        // Poisson: product method below 12, PD from 12 on.
        poisson_case("poisson_0_7", 0.7), poisson_case("poisson_5", 5.0),
        poisson_case("poisson_11_9", 11.9), poisson_case("poisson_12", 12.0),
        poisson_case("poisson_30", 30.0), poisson_case("poisson_123_456", 123.456),
        poisson_case("poisson_1e6", 1e6),
        // Binomial: inversion below n*q = 10, BTPE from 10 on, mirrored above 0.5.
        binomial_case("binomial_20_0_3", 20, 0.3), binomial_case("binomial_39_0_25", 39, 0.25),
        binomial_case("binomial_40_0_25", 40, 0.25), binomial_case("binomial_1000_0_4", 1000, 0.4),
        binomial_case("binomial_15_0_8", 15, 0.8), binomial_case("binomial_1000_0_7", 1000, 0.7),
        binomial_case("binomial_50_0_99", 50, 0.99), binomial_case("binomial_1e5_0_5", 100000, 0.5),
        binomial_case("binomial_300_0_5", 300, 0.5),
        // Geometric: counting from 2/3 up, Bringmann-Friedrich below.
        geometric_case("geometric_0_9", 0.9), geometric_case("geometric_2_3", 2.0 / 3.0),
        geometric_case("geometric_0_6", 0.6), geometric_case("geometric_0_5", 0.5),
        geometric_case("geometric_0_3", 0.3), geometric_case("geometric_0_05", 0.05),
        geometric_case("geometric_1e_4", 1e-4),
        // 1 - p rounds to 1: inverted distribution function instead.
        geometric_case("geometric_1e_17", 1e-17),
        // Gamma: boosted below 1, exponential at 1, Marsaglia-Tsang above.
        gamma_case("gamma_0_3_1_7", 0.3, 1.7), gamma_case("gamma_0_5_1", 0.5, 1.0),
        gamma_case("gamma_1_2_5", 1.0, 2.5), gamma_case("gamma_1_0_3", 1.0, 0.3),
        gamma_case("gamma_3_7_1", 3.7, 1.0), gamma_case("gamma_2_0_4", 2.0, 0.4),
        gamma_case("gamma_50_2", 50.0, 2.0), negbin_case("negbin_2_5_0_4", 2.5, 0.4),
        negbin_case("negbin_10_0_05", 10.0, 0.05)),
    [](const ::testing::TestParamInfo<MomentCase>& info) {
      // Same sanitising as the recorded suite but without an index prefix, since these case names
      // are already distinct.
      std::string name;
      for (const char* c = info.param.name; *c; ++c) {
        name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      }
      return name;
    });

// The tails beyond R come from separate code; check their mass and sign.
TEST(Ziggurat, TailMassMatchesDistribution) {
  // Four million draws give only a small expected tail count, so the checks allow five standard
  // deviations of sqrt(expected).
  constexpr int kDraws = 4000000;
  Rng rng(55);
  int below = 0, above = 0, exp_tail = 0;
  for (int i = 0; i < kDraws; ++i) {
    const double z = rng.standard_normal();
    below += z < -ziggurat::kNormR;
    above += z > ziggurat::kNormR;
    exp_tail += rng.standard_exponential() > ziggurat::kExpR;
  }
  const double normal_tail = 0.5 * std::erfc(ziggurat::kNormR / std::sqrt(2.0)) * kDraws;
  const double expo_tail = std::exp(-ziggurat::kExpR) * kDraws;
  // Each side of the normal tail is checked separately, so a wrong sign on tail draws cannot
  // cancel out.
  EXPECT_NEAR(below, normal_tail, 5.0 * std::sqrt(normal_tail));
  EXPECT_NEAR(above, normal_tail, 5.0 * std::sqrt(normal_tail));
  EXPECT_NEAR(exp_tail, expo_tail, 5.0 * std::sqrt(expo_tail));
}

TEST(Ziggurat, LayerBoundariesFollowTheRecurrence) {
  using namespace ziggurat;
  // v is the area of each layer; x holds the 257 layer edges and f the density at each edge.
  const struct {
    const char* name;
    const double* x;
    const double* f;
    double r;
    double v;
    double (*pdf)(double);
    double (*inv)(double);
  } tables[] = {
      {"normal", kNormX, kNormF, kNormR, 0.00492867323399,
       [](double x) { return std::exp(-x * x / 2); },
       [](double y) { return std::sqrt(-2 * std::log(y)); }},
      {"exponential", kExpX, kExpF, kExpR, 0.0039496598225815571993,
       [](double x) { return std::exp(-x); }, [](double y) { return -std::log(y); }},
  };
  for (const auto& t : tables) {
    SCOPED_TRACE(t.name);
    // x[0] = v / pdf(r) is the width of a base rectangle of area v at height pdf(r). x[1] is R
    // itself, and x[256] closes the top layer at zero.
    EXPECT_EQ(t.x[0], t.v / t.pdf(t.r));
    EXPECT_EQ(t.x[1], t.r);
    EXPECT_EQ(t.x[256], 0.0);
    for (int i = 2; i <= 255; ++i) {
      // Each edge follows from the one below: the next layer's height is pdf(x[i-1]) + v / x[i-1],
      // and inv maps that height back to x. Exact equality means the table was built with this
      // same double arithmetic.
      ASSERT_EQ(t.x[i], t.inv(t.v / t.x[i - 1] + t.pdf(t.x[i - 1]))) << "x[" << i << "]";
    }
    // The densities are rounded published values: within a few ulps of f(x).
    for (int i = 0; i <= 256; ++i) {
      ASSERT_NEAR(t.f[i], t.pdf(t.x[i]), 4e-15 * t.pdf(t.x[i])) << "f[" << i << "]";
    }
  }
}

// ---------------------------------------------------------------------------
// Innovations

struct InnovCase {
  const char* name;
  InnovationSpec spec;
};

void PrintTo(const InnovCase& c, std::ostream* os) { *os << c.name; }

// Codes 5 and -1 are outside the named kinds and take the normal draw. skew_normal_0 takes the
// skew-normal path with a zero shape.
const InnovCase kInnovationKinds[] = {
    {"normal", {0, 0.0}},          {"student_t_8", {1, 8.0}},   {"student_t_2_5", {1, 2.5}},
    {"laplace", {2, 0.0}},         {"uniform", {3, 0.0}},       {"skew_normal_4", {4, 4.0}},
    {"skew_normal_neg", {4, -1.5}}, {"skew_normal_0", {4, 0.0}}, {"code_5", {5, 0.0}},
    {"code_neg", {-1, 3.0}},
};

class Innovations : public ::testing::TestWithParam<InnovCase> {};

TEST_P(Innovations, StandardisedToMeanZeroVarianceOne) {
  const InnovCase& c = GetParam();
  // Student's t with 2.5 df has infinite fourth moment: its sample variance
  // converges too slowly for a tight check, so only its mean is tested.
  const bool check_var = !(c.spec.innov_dist == 1 && c.spec.innov_param < 4.0);
  constexpr int kDraws = 400000;
  for (uint64_t seed : {17ULL, 4242ULL}) {
    const Moments m = sample_moments(
        [&](Rng& r) { return draw_innovation(r, 1.0, c.spec); }, seed, kDraws);
    // The tolerance is six standard errors of a unit-variance mean: 6 / sqrt(400000) ≈ 0.0095.
    EXPECT_NEAR(m.mean, 0.0, 6.0 / std::sqrt(kDraws)) << c.name;
    if (check_var) {
      EXPECT_NEAR(m.var, 1.0, 0.03) << c.name;
    }
    // Same shape through the block path, with a scale.
    std::vector<double> block(kDraws);
    Rng rng(seed);
    // Scale 2 gives variance 4, so the mean tolerance below doubles.
    fill_innovations(rng, block.data(), block.size(), 2.0, c.spec);
    // A mutable counter replays the block through sample_moments; that engine, seeded 0, is never
    // drawn from.
    const Moments b = sample_moments([&, k = size_t{0}](Rng&) mutable { return block[k++]; },
                                     0, kDraws);
    EXPECT_NEAR(b.mean, 0.0, 12.0 / std::sqrt(kDraws)) << c.name;
    if (check_var) {
      EXPECT_NEAR(b.var, 4.0, 0.12) << c.name;
    }
  }
}

// The block path takes the same draws in the same order; only hoisted
// constants may move the t and skew-normal values by a few ulps.
TEST_P(Innovations, BlockEqualsRepeatedDraws) {
  const InnovCase& c = GetParam();
  // t and skew-normal hoist constants out of the block loop, so their values may move by a few
  // ulps. Every other kind must match bit for bit.
  const bool exact = c.spec.innov_dist != 1 && c.spec.innov_dist != 4;
  for (size_t n : {size_t{0}, size_t{1}, size_t{7}, size_t{1000}}) {
    for (double scale : {1.0, 0.37, 25.0}) {
      Rng a(99), b(99);
      // One extra slot holding a sentinel catches any write beyond n values.
      std::vector<double> block(n + 1, -12345.0);
      fill_innovations(a, block.data(), n, scale, c.spec);
      EXPECT_EQ(block[n], -12345.0) << "wrote past the block";
      for (size_t k = 0; k < n; ++k) {
        const double one = draw_innovation(b, scale, c.spec);
        if (exact) {
          ASSERT_EQ(bits_of(block[k]), bits_of(one)) << c.name << " value " << k;
        } else {
          ASSERT_NEAR(block[k], one, 1e-14 * std::fabs(one) + 1e-300) << c.name << " value " << k;
        }
      }
      // After n values both engines must sit at the same word, so the block path consumes exactly
      // as many draws as n single calls.
      EXPECT_EQ(a.next_u64(), b.next_u64()) << c.name << " stream out of step, n = " << n;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(AllKinds, Innovations, ::testing::ValuesIn(kInnovationKinds),
                         [](const ::testing::TestParamInfo<InnovCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(InnovationCodes, UnknownCodesAreNormal) {
  for (int32_t code : {0, 5, -1, 1000, INT32_MIN, INT32_MAX}) {
    Rng a(8), b(8);
    for (int i = 0; i < 500; ++i) {
      const double z = b.standard_normal();
      // Every listed code behaves as normal, ignores the parameter 7.0 and gives scale * z + 0.0.
      ASSERT_EQ(bits_of(draw_innovation(a, 1.5, InnovationSpec{code, 7.0})),
                bits_of(1.5 * z + 0.0))
          << "code " << code;
    }
  }
  // A scale of zero gives exact zeros for normal and Laplace noise.
  for (int32_t code : {0, 2}) {
    Rng rng(4);
    std::vector<double> out(300, 1.0);
    // With zero scale the result must be +0.0 bit for bit. For normal, the + 0.0 turns a -0.0
    // product into +0.0. For Laplace, both exponentials have an infinite rate, each yields 0, and
    // their difference is +0.0.
    fill_innovations(rng, out.data(), out.size(), 0.0, InnovationSpec{code, 0.0});
    for (double x : out) ASSERT_EQ(bits_of(x), bits_of(0.0)) << "code " << code;
    for (int i = 0; i < 300; ++i) {
      ASSERT_EQ(draw_innovation(rng, 0.0, InnovationSpec{code, 0.0}), 0.0) << "code " << code;
    }
  }
}

// No recorded streams exist for the innovations: pin each kind's draw order
// and arithmetic against the public samplers on a twin engine.
TEST(InnovationCodes, DrawsFollowTheDocumentedOrder) {
  const double root2 = std::sqrt(2.0);
  const struct {
    const char* name;
    InnovationSpec spec;
    std::function<double(Rng&, double)> expected;
  } kinds[] = {
      {"student_t", {1, 5.0},
       [](Rng& r, double scale) {
         // Student's t draws a normal, then a gamma with shape df / 2 and scale 2, which is a
         // chi-square with df degrees of freedom. The factor sqrt((df - 2) / df) = sqrt(3 / 5)
         // brings the variance to one.
         const double z = r.standard_normal();
         const double c = r.gamma(2.5, 2.0);
         return scale * std::sqrt(3.0 / 5.0) * (z * std::sqrt(5.0 / c));
       }},
      {"laplace", {2, 0.0},
       [root2](Rng& r, double scale) {
         // Laplace is the difference of two exponentials with rate sqrt(2) / scale, drawn in this
         // order.
         const double e1 = r.exponential(1.0 / (scale / root2));
         const double e2 = r.exponential(1.0 / (scale / root2));
         return e1 - e2;
       }},
      {"uniform", {3, 0.0},
       [](Rng& r, double scale) {
         const double a = 1.7320508075688772 * scale;
         return r.uniform(-a, a);
       }},
      {"skew_normal", {4, 2.0},
       [](Rng& r, double scale) {
         // delta = alpha / sqrt(1 + alpha^2); with alpha = 2 that is 2 / sqrt(5).
         const double delta = 2.0 / std::sqrt(5.0);
         const double m = 1.0 - 2.0 * (delta * delta) / kPi;
         const double z1 = r.standard_normal();
         const double z2 = r.standard_normal();
         // Both normals are drawn in order, |z1| weighted by delta and z2 by sqrt(1 - delta^2);
         // dividing by sqrt(m) then scales the centred value to variance scale^2.
         const double v = std::sqrt(1.0 - delta * delta) * z2 + std::fabs(z1) * delta;
         return (scale / std::sqrt(m)) * (v - delta * 0.7978845608028654);
       }},
  };
  for (const auto& k : kinds) {
    for (double scale : {1.0, 0.6}) {
      // Twin engines from one seed: the sampler and the reference formula must consume the same
      // draws in the same order.
      Rng a(314), b(314);
      for (int i = 0; i < 500; ++i) {
        ASSERT_EQ(bits_of(draw_innovation(a, scale, k.spec)), bits_of(k.expected(b, scale)))
            << k.name << " value " << i;
      }
    }
  }
}

TEST(InnovationCodes, SkewNormalWithZeroShapeIsTheSecondNormal) {
  for (double scale : {1.0, 0.3, 7.25}) {
    Rng a(21), b(21), c(21);
    std::vector<double> block(200);
    fill_innovations(c, block.data(), block.size(), scale, InnovationSpec{4, 0.0});
    for (size_t i = 0; i < block.size(); ++i) {
      // The first normal is drawn and discarded because with shape 0, delta is 0 and only z2
      // survives.
      b.standard_normal();
      const double z2 = b.standard_normal();
      ASSERT_EQ(bits_of(draw_innovation(a, scale, InnovationSpec{4, 0.0})), bits_of(scale * z2));
      ASSERT_EQ(bits_of(block[i]), bits_of(scale * z2));
    }
  }
  // ...which is not the plain normal stream.
  Rng n(21), s(21);
  // The plain normal returns the first draw and the skew-normal returns the second, so the two
  // differ.
  EXPECT_NE(draw_innovation(n, 1.0, InnovationSpec{0, 0.0}),
            draw_innovation(s, 1.0, InnovationSpec{4, 0.0}));
}

TEST(InnovationCodes, UniformStaysInStandardisedRange) {
  const double edge = 1.7320508075688772;
  Rng rng(13);
  std::vector<double> out(200000);
  fill_innovations(rng, out.data(), out.size(), 1.0, InnovationSpec{3, 0.0});
  double lo = kInf, hi = -kInf;
  for (double x : out) {
    lo = std::fmin(lo, x);
    hi = std::fmax(hi, x);
  }
  // Values stay in [-edge, edge) with the upper end excluded, and both ends come within 1e-3, so
  // the range is neither cut short nor shifted.
  EXPECT_GE(lo, -edge);
  EXPECT_LT(hi, edge);
  EXPECT_LT(lo, -edge + 1e-3);
  EXPECT_GT(hi, edge - 1e-3);
}

TEST(InnovationCodes, StudentTJustAboveTwoDegreesWorks) {
  Rng rng(1);
  for (int i = 0; i < 2000; ++i) {
    // 2.5 is just above the refused df of 2; every draw, single or in a block, must be finite.
    ASSERT_TRUE(std::isfinite(draw_innovation(rng, 1.0, InnovationSpec{1, 2.5})));
  }
  std::vector<double> out(2000);
  fill_innovations(rng, out.data(), out.size(), 1.0, InnovationSpec{1, 2.5});
  for (double x : out) ASSERT_TRUE(std::isfinite(x));
}

}  // namespace
}  // namespace velmora
