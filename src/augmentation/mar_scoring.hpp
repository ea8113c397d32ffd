// Scoring of MAR candidates: independent draws per candidate, each measured
// by the four basic features. A candidate whose draw fails is reported as
// failed rather than failing the whole call.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/errors.hpp"
#include "generators/mar/mar.hpp"

namespace velmora {

namespace parallel {
class WorkerPool;
}

struct MarCandidate {
  // The candidate's parameters, viewing arrays the caller keeps alive;
  // nullopt when its flat layout was refused, which fails every draw.
  std::optional<MarParams> params;
  std::vector<uint64_t> seeds;  // one per requested length
};

// [spectral_entropy, trend_strength, seasonal_strength, acf1]
using DrawScore = std::array<double, 4>;
// nullopt: the candidate failed.
using CandidateScore = std::optional<std::vector<DrawScore>>;

inline constexpr uint64_t kMarScoreMinLength = 3;
inline constexpr uint64_t kMarScoreMaxLength = 1000000;

// Equal candidate counts, non-empty lengths in [3, 1e6], seed rows of the
// right size.
bool mar_score_dimensions_valid(std::size_t n_scalars, std::size_t n_arrays,
                                std::span<const MarCandidate> candidates,
                                std::span<const uint64_t> lengths);

std::optional<DrawScore> score_mar_draw(const MarCandidate& candidate, uint64_t length, uint64_t seed,
                                        std::optional<uint64_t> period);
CandidateScore score_mar_candidate(const MarCandidate& candidate, std::span<const uint64_t> lengths,
                                   std::optional<uint64_t> period);
// One parallel pass over the candidates; results by candidate index. Fails
// only when a candidate throws (an internal abort, out of memory).
Status score_mar_candidates(std::span<const MarCandidate> candidates, std::span<const uint64_t> lengths,
                            std::optional<uint64_t> period, parallel::WorkerPool& pool,
                            std::vector<CandidateScore>& out);

}  // namespace velmora
