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

namespace detail {
// Kernel selection, for tests that compare the paths against each other.
enum class DtwKernel { Auto, Scalar, Blocked, BlockedAvx2 };
double banded_dtw_cost_with(DtwKernel kernel, std::span<const double> a, std::span<const double> b,
                            uint64_t w, uint8_t* steps);
bool avx2_available();
}  // namespace detail

// Early abandoning for distance-only runs. The run stops once a lower bound
// on D(n, m) exceeds limit: the smallest cost in the band window of the last
// row computed (checked after every row, or every block of rows), optionally
// plus tail[i], a lower bound on the costs the path still adds after row i
// (n + 1 values, ascending row i; 1-based). The caller guarantees that no sum
// of cell costs can overflow.
struct CostCutoff {
  double limit = 0.0;
  const double* tail = nullptr;
};

// banded_dtw_cost without step codes, or nullopt once the run proves
// D(n, m) > cutoff.limit. A completed run gives the same bits as banded_dtw_cost.
std::optional<double> banded_dtw_cost_cutoff(std::span<const double> a, std::span<const double> b,
                                             uint64_t w, const CostCutoff& cutoff,
                                             detail::DtwKernel kernel = detail::DtwKernel::Auto);

Status compute_dtw_distance(std::span<const double> a, std::span<const double> b,
                            std::optional<uint64_t> band, double& distance);

Status compute_dtw_alignment(std::span<const double> a, std::span<const double> b,
                             std::optional<uint64_t> band, DtwAlignment& out);

}  // namespace velmora::augmentation
