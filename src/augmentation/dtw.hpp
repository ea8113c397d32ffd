// Dynamic time warping between two univariate series: the banded cost
// recurrence, the distance and the alignment with its warping path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors.hpp"

namespace velmora::augmentation {

// One byte per band cell, recorded only when a path is wanted.
enum StepCode : uint8_t {
  kStepDiagonal = 0,    // from (i-1, j-1)
  kStepVertical = 1,    // from (i-1, j): advances in a only
  kStepHorizontal = 2,  // from (i, j-1): advances in b only
  kStepUnset = 255,
};

// 0-based (i, j): i indexes a, j indexes b.
struct PathPair {
  uint64_t i = 0;
  uint64_t j = 0;
  bool operator==(const PathPair&) const = default;
};

struct DtwAlignment {
  double distance = 0.0;
  std::vector<PathPair> path;  // from (0, 0) to (n-1, m-1)
};

inline constexpr uint64_t kMaxStepCodeBytes = 67108864;  // 64 MiB
inline constexpr uint64_t kMaxPathLengthSum = 4194304;   // n + m; 16-byte pairs stay within 64 MiB

inline constexpr const char* kMsgEmpty = "DTW inputs must be non-empty one-dimensional arrays";
inline constexpr const char* kMsgNotFinite = "DTW inputs must be finite";
inline constexpr const char* kMsgInfeasible = "DTW alignment is infeasible for the requested band";

// min(max(n, m), max(b0, |n - m|)); b0 = max(n, m) when no band is given.
uint64_t effective_band(uint64_t n, uint64_t m, std::optional<uint64_t> band);

// Step-code matrix width for n rows: min(m, 2w + 1).
uint64_t step_code_width(uint64_t m, uint64_t w);

// Empty -> kMsgEmpty, any NaN/inf -> kMsgNotFinite.
Status validate_dtw_series(std::span<const double> x);

// Accumulated cost D(n, m) over the band |i - j| <= w (w already effective,
// inputs already checked). When steps is given it must hold n * step_code_width
// bytes; every band cell gets its code, other bytes are left as they are.
double banded_dtw_cost(std::span<const double> a, std::span<const double> b, uint64_t w,
                       uint8_t* steps = nullptr);

Status compute_dtw_distance(std::span<const double> a, std::span<const double> b,
                            std::optional<uint64_t> band, double& distance);

Status compute_dtw_alignment(std::span<const double> a, std::span<const double> b,
                             std::optional<uint64_t> band, DtwAlignment& out);

namespace detail {
// Kernel selection, for tests that compare the paths against each other.
enum class DtwKernel { Auto, Scalar, Blocked, BlockedAvx2 };
double banded_dtw_cost_with(DtwKernel kernel, std::span<const double> a, std::span<const double> b,
                            uint64_t w, uint8_t* steps);
bool avx2_available();
}  // namespace detail

}  // namespace velmora::augmentation
