// DTW barycentre averaging: weighted DTW averages ("copies") of a reference
// and its neighbours, one copy per weight row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "augmentation/dtw.hpp"
#include "common/errors.hpp"

namespace velmora::augmentation {

// Called between groups of work from the calling thread. Returns true when
// the run must stop (the caller keeps whatever caused it).
using InterruptCheck = std::function<bool()>;

inline constexpr const char* kMsgDbaInterrupted = "DBA interrupted";
inline constexpr std::size_t kDbaGroupSize = 8;

// Aligns every series against target (a = target, b = series) in groups of
// kDbaGroupSize, each group on the pool when parallel is set, and hands the
// paths to visit(k, path) in series order. The first error in series order
// ends the work.
Status align_series_list(std::span<const double> target,
                         const std::vector<std::span<const double>>& series,
                         std::optional<uint64_t> band, bool parallel,
                         const std::function<void(std::size_t, std::vector<PathPair>&&)>& visit);

// series_list = reference followed by the neighbours; one copy per weight row.
Status compute_dba(std::span<const double> reference,
                   const std::vector<std::span<const double>>& neighbors,
                   const std::vector<std::vector<double>>& weight_rows, uint64_t n_iterations,
                   std::optional<uint64_t> band, const InterruptCheck& check_interrupt,
                   std::vector<std::vector<double>>& copies);

}  // namespace velmora::augmentation
