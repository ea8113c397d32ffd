// The gamma quantile's two methods: where the Newton iteration is accepted
// it must agree with the log-scale solve, and the side-by-side evaluation
// must give every value exactly as a lone call does, with either kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "distributions/special.hpp"

namespace {

using velmora::GammaKernel;
using velmora::GammaQuantile;

std::vector<double> probe_points() {
  std::vector<double> p;
  for (int k = 1; k < 1000; ++k) p.push_back(k / 1000.0);
  for (double e = 3.0; e <= 300.0; e += 0.25) p.push_back(std::pow(10.0, -e));
  for (double e = 3.0; e <= 16.0; e += 0.25) p.push_back(1.0 - std::pow(10.0, -e));
  return p;
}

TEST(GammaQuantile, AcceptedNewtonAgreesWithTheLogScaleSolve) {
  const std::vector<double> points = probe_points();
  for (double shape : {1e-3, 0.05, 0.3, 1.0, 2.5, 7.0, 30.0, 300.0, 2000.0, 3100.0, 10000.0}) {
    const GammaQuantile q(shape, 1.0);
    int accepted_count = 0;
    for (double p : points) {
      bool accepted = false;
      const double x = q.newton(p, accepted);
      if (!accepted) continue;
      ++accepted_count;
      const double reference = q.log_scale_solve(p);
      EXPECT_NEAR(x, reference, 2.0 * GammaQuantile::kAcceptBound * reference)
          << "shape " << shape << " p " << p;
    }
    if (shape >= 0.3 && shape <= 300.0) {
      EXPECT_GT(accepted_count, 900) << "shape " << shape;
    }
  }
}

// From GammaQuantile::kLargeShape on the Newton iteration is skipped where
// it can not be accepted; wherever it is accepted its bits must stay, and
// elsewhere the result is the log-scale solve's.
TEST(GammaQuantile, LargeShapesKeepEveryAcceptedNewtonResult) {
  std::vector<double> points = probe_points();
  for (double e = 300.25; e <= 323.0; e += 0.25) points.push_back(std::pow(10.0, -e));
  int accepted_count = 0;
  int skipped_count = 0;
  for (double shape : {999.0, 1000.0, 1500.0, 4000.0, 2.5e4, 1e5, 7e5, 1e6, 1e7, 3e8}) {
    for (double scale : {1.0, 0.3, 7e3}) {
      const GammaQuantile q(shape, scale);
      for (double p : points) {
        bool accepted = false;
        const double newton = q.newton(p, accepted);
        const double got = q(p);
        const double expected = accepted ? newton : q.log_scale_solve(p);
        accepted_count += accepted;
        skipped_count += !accepted;
        EXPECT_TRUE(std::memcmp(&got, &expected, sizeof(double)) == 0)
            << "shape " << shape << " scale " << scale << " p " << p << " accepted " << accepted;
      }
    }
  }
  // Both kinds occur on this grid.
  EXPECT_GT(accepted_count, 3000);
  EXPECT_GT(skipped_count, 3000);
}

std::vector<GammaKernel> kernels() {
  std::vector<GammaKernel> k{GammaKernel::Portable};
  if (velmora::best_gamma_kernel() == GammaKernel::Avx2) k.push_back(GammaKernel::Avx2);
  return k;
}

TEST(GammaQuantile, SideBySideEvaluationMatchesLoneCalls) {
  std::vector<double> p = probe_points();
  p.insert(p.end(), {0.0, 1.0, std::numeric_limits<double>::quiet_NaN(), -0.5, 2.0});
  // Shapes on both sides of 1, of the Stirling switch and of kLargeShape, so
  // lanes mix series and fraction evaluations, some fall back to the
  // log-scale solve and some skip the iteration.
  for (double shape : {0.01, 0.5, 2.5, 9.5, 150.0, 5000.0, 2e5, 1e7}) {
    const GammaQuantile q(shape, 3.0);
    for (GammaKernel kernel : kernels()) {
      for (std::size_t offset : {0u, 1u, 3u}) {
        std::vector<double> out(p.size() - offset);
        q.fill(p.data() + offset, out.data(), out.size(), kernel);
        for (std::size_t i = 0; i < out.size(); ++i) {
          const double lone = q(p[i + offset]);
          EXPECT_TRUE(std::memcmp(&lone, &out[i], sizeof(double)) == 0)
              << "shape " << shape << " p " << p[i + offset] << " kernel " << static_cast<int>(kernel);
        }
      }
    }
  }
}

}  // namespace
