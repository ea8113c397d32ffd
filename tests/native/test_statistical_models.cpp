#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "common/errors.hpp"
#include "generators/statistical/ets.hpp"
#include "generators/statistical/inar.hpp"
#include "generators/statistical/sarima.hpp"
#include "rng/rng.hpp"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/mman.h>
#endif

namespace velmora {
namespace {

// Per step: the binomial thinning of each lag in lag order, then the gamma
// mixing draw, then the Poisson draw; the first p entries and the 100 burn-in
// steps consume the stream too.
TEST(Inar, DrawOrderPerStep) {
  const std::vector<double> alpha{0.6, 0.3};
  const double mean = 4.0, dispersion = 1.5;
  const std::size_t length = 40;
  std::vector<double> out(length);
  inar_series(out, InarParams{2, alpha, 1, mean, dispersion}, 77);

  Rng rng(77);
  const double g = dispersion / (mean + dispersion);
  std::vector<int32_t> x(length + 100, static_cast<int32_t>(mean / (1.0 - (alpha[0] + alpha[1]))));
  for (std::size_t t = 2; t < x.size(); ++t) {
    int32_t count = 0;
    for (std::size_t j = 0; j < 2; ++j) {
      if (x[t - 1 - j] > 0) count += rng.binomial(x[t - 1 - j], alpha[j]);
    }
    count += rng.poisson(std::fmax(rng.gamma(dispersion, (1.0 - g) / g), 0.0));
    x[t] = count;
  }
  for (std::size_t i = 0; i < length; ++i) EXPECT_EQ(out[i], x[100 + i]) << i;
}

// The cores refuse layouts that would index outside their buffers even when
// called without the Python or batch checks in front of them.
TEST(Cores, RejectOutOfRangeLayoutsBeforeDrawing) {
  std::vector<double> out(4, -7.0);
  const std::vector<double> none;
  const std::vector<double> two{0.5, 0.5};
  const InnovationSpec normal{0, 0.0};
  const struct {
    const char* message;
    std::function<void()> call;
  } cases[] = {
      {"sarima: burn_in + seasonal_period * seasonal_d + d must be >= 0",
       [&] { sarima_series(out, SarimaParams{none, none, 1, 0, 1, 0, 0, 1, -2, normal}, 1); }},
      {"sarima: seasonal_period must be > 0 when seasonal_d > 0",
       [&] { sarima_series(out, SarimaParams{none, none, 0, 1, -1, 0, 0, 1, 0, normal}, 1); }},
      {"ets: seasonal_period must be > 0",
       [&] { ets_series(out, EtsParams{0, 0, 0, 0, 1, 0, none, 0, 0, 0, 1, false, 1, normal}, 1); }},
      {"ets: seasonal_init must have at least seasonal_period values when given",
       [&] { ets_series(out, EtsParams{0, 0, 2, 3, 1, 0, two, 0, 0, 0, 1, false, 1, normal}, 1); }},
      {"inar: alpha_arr must have at least p values",
       [&] { inar_series(out, InarParams{3, two, 0, 1.0, 1.0}, 1); }},
      {"inar: p must be >= 0", [&] { inar_series(out, InarParams{-1, two, 0, 1.0, 1.0}, 1); }},
  };
  for (const auto& c : cases) {
    try {
      c.call();
      ADD_FAILURE() << "no abort for: " << c.message;
    } catch (const StatusError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
    EXPECT_EQ(out, std::vector<double>(4, -7.0)) << c.message;
  }
}

// sarima counts in int32: a span of 2**31 or more values (beyond its stated
// limit of INT32_MAX) turns into a negative length, which its own guard
// aborts on before anything is written. The span covers reserved address
// space that cannot be touched, so a write would crash the test rather than
// let it pass.
TEST(Sarima, SpanBeyondInt32IsAnInternalAbort) {
#if defined(__unix__) || defined(__APPLE__)
  const std::size_t n = std::size_t{1} << 31;
  int flags = MAP_PRIVATE | MAP_ANON;
#ifdef MAP_NORESERVE
  flags |= MAP_NORESERVE;
#endif
  void* reserved = mmap(nullptr, n * sizeof(double), PROT_NONE, flags, -1, 0);
  if (reserved == MAP_FAILED) GTEST_SKIP() << "cannot reserve 16 GiB of address space";
  const std::vector<double> none;
  try {
    sarima_series({static_cast<double*>(reserved), n},
                  SarimaParams{none, none, 0, 0, 1, 0, 0, 1, 5, InnovationSpec{0, 0.0}}, 1);
    ADD_FAILURE() << "no abort";
  } catch (const StatusError& e) {
    EXPECT_EQ(std::string(e.what()), "sarima: length must be >= 0");
  }
  munmap(reserved, n * sizeof(double));
#else
  GTEST_SKIP() << "needs mmap";
#endif
}

}  // namespace
}  // namespace velmora
