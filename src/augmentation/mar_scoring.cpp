/*
 * Scores MAR candidates: each candidate draws one series per requested length with its own seed,
 * and each draw is measured by the four basic features. score_mar_draw generates and measures one
 * draw. score_mar_candidate chains the draws and drops the candidate at the first failure.
 * score_mar_candidates runs the candidates in parallel, and each task fills only its own output
 * slot.
 */
#include "augmentation/mar_scoring.hpp"

#include "augmentation/features.hpp"
#include "parallel/pool.hpp"

namespace velmora {

bool mar_score_dimensions_valid(std::size_t n_scalars, std::size_t n_arrays,
                                std::span<const MarCandidate> candidates,
                                std::span<const uint64_t> lengths) {
  // The three counts must agree, and at least one length is required.
  if (n_scalars != n_arrays || n_scalars != candidates.size() || lengths.empty()) return false;
  for (uint64_t n : lengths) {
    if (n < kMarScoreMinLength || n > kMarScoreMaxLength) return false;
  }
  for (const MarCandidate& c : candidates) {
    // score_mar_candidate reads seeds[j] for every length j, so a shorter seed row would be read
    // past its end.
    if (c.seeds.size() != lengths.size()) return false;
  }
  return true;
}

std::optional<DrawScore> score_mar_draw(const MarCandidate& candidate, uint64_t length, uint64_t seed,
                                        std::optional<uint64_t> period) {
  // The series starts zero-filled at the requested length; missing parameters or a failed
  // generation make the draw fail.
  std::vector<double> series(static_cast<std::size_t>(length), 0.0);
  if (!candidate.params || !mar_series(series, *candidate.params, seed)) return std::nullopt;
  BasicFeatures f;
  if (!basic_features(series, period, f)) return std::nullopt;
  return DrawScore{f.spectral_entropy, f.trend_strength, f.seasonal_strength, f.acf1};
}

CandidateScore score_mar_candidate(const MarCandidate& candidate, std::span<const uint64_t> lengths,
                                   std::optional<uint64_t> period) {
  std::vector<DrawScore> scores;
  scores.reserve(lengths.size());
  for (std::size_t j = 0; j < lengths.size(); ++j) {
    std::optional<DrawScore> s = score_mar_draw(candidate, lengths[j], candidate.seeds[j], period);
    // One failed draw discards the candidate's earlier scores.
    if (!s) return std::nullopt;
    scores.push_back(*s);
  }
  return scores;
}

Status score_mar_candidates(std::span<const MarCandidate> candidates, std::span<const uint64_t> lengths,
                            std::optional<uint64_t> period, parallel::WorkerPool& pool,
                            std::vector<CandidateScore>& out) {
  // Every slot starts as nullopt, and task i writes only slot i.
  out.assign(candidates.size(), CandidateScore{});
  // Failures are per candidate, so the pass itself only fails by exception
  // (an internal abort or an allocation failure).
  return parallel::map_into(pool, out, parallel::Keep::lowest_index, [&](std::size_t i, CandidateScore& score) {
    score = score_mar_candidate(candidates[i], lengths, period);
  });
}

}  // namespace velmora
