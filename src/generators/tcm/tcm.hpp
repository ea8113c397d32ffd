// Temporal causal model (TCM): a random directed graph over a few nodes
// whose edges carry lagged influences of several functional kinds, driven by
// per-node noise. The linear part is rescaled to a drawn spectral radius,
// every node value is squashed by S*tanh(v/S), and the output is node 0.
// Degenerate draws are retried; after 6 attempts an AR(1) series is returned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/errors.hpp"
#include "generators/tcm/generated/tcm_params.hpp"
#include "rng/rng.hpp"

namespace velmora {

// Edge kind codes (kTcm*, common/generated/codes.hpp); any other code has no effect.

// Every combination is served. Nothing happens for an empty span; an empty
// pool is an internal abort.
void tcm_series(std::span<double> out, const TcmParams& p, uint64_t seed);

// The model and steps of tcm_series, exposed for their tests.
namespace detail {

inline constexpr int kTcmAttempts = 6;

// One incoming edge of a target node.
struct TcmEdge {
  double weight;
  double c;      // scale of the tanh kinds, in [0.5, 4)
  double theta;  // threshold kind
  int32_t source;
  int32_t lag;
  int32_t second;  // interaction partner
  int32_t second_lag;
  int32_t kind;
};

struct TcmNode {
  double sigma;
  double nu;  // innov_param of the node's noise
  double period;
  double amplitude;
  double phase;
  int32_t noise_type;
  bool modulated;
};

struct TcmModel {
  std::size_t n = 0;  // nodes
  std::size_t L = 0;  // maximum lag
  // Edges grouped by target: target t owns edges[edge_begin[t] .. edge_begin[t+1]).
  std::vector<TcmEdge> edges;
  std::vector<std::size_t> edge_begin;
  std::vector<TcmNode> nodes;
};

// A[l][target][source] (l = lag - 1), the summed weights of the linear,
// saturating and rectified edges; L*n*n values.
std::vector<double> linear_coefficient_tensor(const TcmModel& model);

// Growth rate of the companion matrix of A by 400 power iterations (the
// geometric mean of the last 300 growth factors); 0 when the iterate
// vanishes.
double spectral_radius_estimate(const double* A, std::size_t n, std::size_t L);

// The AR(1) series (coefficient 0.7) returned when every attempt failed.
void tcm_ar1_fallback(double* out, std::size_t length, std::size_t burn_in, Rng& rng);

}  // namespace detail
}  // namespace velmora
