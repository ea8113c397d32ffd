/*
 * Builds a random temporal causal model and simulates it, returning node 0 as the series. Each
 * attempt in tcm_series draws node and lag counts, edges for each target, and noise settings for
 * each node. It then rescales the linear-type edges from the power-iteration radius of
 * linear_coefficient_tensor, fills node-major noise, runs simulate over L + burn_in + length steps
 * and copies node 0 after the warm-up. The model, tensor, noise and value buffers are reused
 * across attempts. When accept_candidate rejects every one of the kTcmAttempts tries,
 * tcm_ar1_fallback fills the output, continuing the same rng stream.
 */
#include "generators/tcm/tcm.hpp"
#include "common/moments.hpp"

#include <algorithm>
#include <cmath>

#include "common/cumulative_pick.hpp"
#include "common/memory_budget.hpp"
#include "common/numeric.hpp"
#include "rng/int_range_inclusive.hpp"

namespace velmora {

using namespace detail;

namespace {

// Smallest positive normal double; spectral_radius_estimate treats an iterate norm at or below it
// as vanished.
constexpr double kSmallestNormal = 2.2250738585072014e-308;

// Only these kinds enter the linear tensor and get rescaled; interaction and threshold edges keep
// their drawn weights.
bool is_linear_part(int32_t kind) {
  return kind == kTcmLinear || kind == kTcmSaturating || kind == kTcmRectified;
}

// Integer bound pair: the lower bound (raised to 1) when it is not below
// the upper one, else uniform in [lower, upper].
std::size_t draw_count(Rng& rng, int32_t lower, int32_t upper) {
  // Raising lower to 1 keeps a node or lag count from being zero, e.g. (0, 0) gives 1 with no draw
  // while (2, 5) draws from 2..5.
  lower = std::max(lower, int32_t{1});
  if (!(lower < upper)) return static_cast<std::size_t>(lower);
  return static_cast<std::size_t>(int_range_inclusive(rng, lower, upper));
}

// Equal or inverted bounds return lower without consuming a draw, so the rng stream after this
// call depends on the bounds.
double draw_real(Rng& rng, double lower, double upper) {
  return lower >= upper ? lower : rng.uniform(lower, upper);
}

// Rejects any non-finite value, any magnitude of 1e8 or more, or a population standard deviation
// of at most 1e-8 (a flat series).
bool accept_candidate(const double* x, std::size_t n) {
  double largest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (!std::isfinite(x[i])) return false;
    largest = std::max(largest, std::fabs(x[i]));
  }
  if (!(largest < 1e8)) return false;
  return std::sqrt(population_variance_of(x, n)) > 1e-8;
}

// Scaling each lag-l coefficient by ratio^l scales the companion matrix's eigenvalues by ratio,
// e.g. ratio 0.5 halves lag-1 weights and quarters lag-2 weights, so the radius lands on tau
// exactly.
void scale_linear_part_by_lag(TcmModel& model, double ratio) {
  for (TcmEdge& e : model.edges) {
    if (is_linear_part(e.kind)) e.weight = e.weight * powi(ratio, e.lag);
  }
}

// assign zeroes all L*n*n entries first, so repeated calls on the same buffer start clean; edges
// sharing target, source and lag add into one entry.
void linear_tensor_into(const TcmModel& model, std::vector<double>& a) {
  const std::size_t n = model.n;
  a.assign(model.L * n * n, 0.0);
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t k = model.edge_begin[t]; k < model.edge_begin[t + 1]; ++k) {
      const TcmEdge& e = model.edges[k];
      if (!is_linear_part(e.kind)) continue;
      const std::size_t l = static_cast<std::size_t>(e.lag) - 1;
      a[(l * n + t) * n + static_cast<std::size_t>(e.source)] += e.weight;
    }
  }
}

// x is time-major (x[t * n + i]); noise is node-major (noise[i * T + t]).
void simulate(const TcmModel& model, const double* noise, std::size_t T, double saturation,
              double* x) {
  const std::size_t n = model.n;
  const std::size_t L = model.L;
  // The first L steps have no full lag history, so they hold raw innovations, not squashed by
  // saturation.
  for (std::size_t t = 0; t < L; ++t) {
    for (std::size_t i = 0; i < n; ++i) x[t * n + i] = noise[i * T + t];
  }
  const TcmEdge* edges = model.edges.data();
  // lag and second_lag lie in [1, L] and t >= L, so every read index t - lag is an earlier,
  // already computed step.
  for (std::size_t t = L; t < T; ++t) {
    for (std::size_t i = 0; i < n; ++i) {
      double v = noise[i * T + t];
      const std::size_t end = model.edge_begin[i + 1];
      for (std::size_t k = model.edge_begin[i]; k < end; ++k) {
        const TcmEdge& e = edges[k];
        const double xs = x[(t - static_cast<std::size_t>(e.lag)) * n + static_cast<std::size_t>(e.source)];
        double f;
        switch (e.kind) {
          case kTcmLinear:
            f = xs;
            break;
          case kTcmSaturating:
            f = e.c * std::tanh(xs / e.c);
            break;
          case kTcmRectified:
            f = fmax_nan(xs, 0.0);
            break;
          case kTcmInteraction: {
            const double x2 = x[(t - static_cast<std::size_t>(e.second_lag)) * n +
                                static_cast<std::size_t>(e.second)];
            f = (e.c * std::tanh(xs / e.c)) * std::tanh(x2 / e.c);
            break;
          }
          case kTcmThreshold:
            f = xs > e.theta ? 1.0 : 0.0;
            break;
          // An unknown kind skips the weight addition, so such an edge adds nothing.
          default:
            continue;  // no effect
        }
        v += e.weight * f;
      }
      // Keeps every value inside (-saturation, saturation); e.g. saturation 10 and v = 10 give
      // 10*tanh(1), about 7.62.
      x[t * n + i] = saturation * std::tanh(v / saturation);
    }
  }
}

}  // namespace

std::vector<double> detail::linear_coefficient_tensor(const TcmModel& model) {
  std::vector<double> a;
  linear_tensor_into(model, a);
  return a;
}

double detail::spectral_radius_estimate(const double* A, std::size_t n, std::size_t L) {
  const std::size_t dim = n * L;
  if (dim == 0) return 0.0;
  std::vector<double> v(dim);
  std::vector<double> w(dim);
  double norm = 0.0;
  for (std::size_t i = 0; i < dim; ++i) {
    // A fixed positive start vector (entries in [0.5, 1.5]) consumes no rng draws, so the estimate
    // depends on A alone.
    v[i] = 0.5 * std::sin(0.7368 * static_cast<double>(i) + 0.31) + 1.0;
    norm += v[i] * v[i];
  }
  norm = std::sqrt(norm);
  for (std::size_t i = 0; i < dim; ++i) v[i] = v[i] / norm;

  double log_sum = 0.0;
  for (int k = 0; k < 400; ++k) {
    // Top block of the companion product: w_j is the sum over lags of A[l] row j times the l-th
    // block of v.
    for (std::size_t j = 0; j < n; ++j) {
      double acc = 0.0;
      for (std::size_t l = 0; l < L; ++l) {
        const double* row = A + (l * n + j) * n;
        const double* vl = v.data() + l * n;
        for (std::size_t s = 0; s < n; ++s) acc += row[s] * vl[s];
      }
      w[j] = acc;
    }
    // Remaining blocks shift the state down by one lag: w[n..dim) takes v[0..dim-n).
    std::copy_n(v.begin(), dim - n, w.begin() + static_cast<std::ptrdiff_t>(n));
    double squares = 0.0;
    for (std::size_t i = 0; i < dim; ++i) squares += w[i] * w[i];
    const double g = std::sqrt(squares);
    // A vanishing iterate (e.g. no linear-type edges, or a nilpotent structure) gives radius 0.
    if (g <= kSmallestNormal) return 0.0;
    // The first 100 growth factors are warm-up; the logs of the remaining 300 are summed, and
    // their mean is exponentiated below to give the geometric mean.
    if (k >= 100) log_sum += std::log(g);
    for (std::size_t i = 0; i < dim; ++i) v[i] = w[i] / g;
  }
  return std::exp(log_sum / 300.0);
}

// With length > 1, the first draw plus burn_in - 1 updates warm the chain before output; with
// length 1 the output is 0.7*y0 + z.
void detail::tcm_ar1_fallback(double* out, std::size_t length, std::size_t burn_in, Rng& rng) {
  double y = rng.standard_normal();
  if (length > 1) {
    for (std::size_t k = 1; k < burn_in; ++k) {
      const double z = rng.standard_normal();
      y = z + 0.7 * y;
    }
  }
  for (std::size_t k = 0; k < length; ++k) {
    const double z = rng.standard_normal();
    y = 0.7 * y + z;
    out[k] = y;
  }
}

void tcm_series(std::span<double> series, const TcmParams& s, uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  const std::span<const double> edge_kinds = s.edge_kinds;
  const std::span<const double> noise_types = s.noise_types;
  if (length == 0) return;
  if (edge_kinds.empty()) internal_abort("tcm: edge kind pool is empty");
  if (noise_types.empty()) internal_abort("tcm: noise type pool is empty");

  // Codes are converted once with saturating_cast; pool_has_linear decides below whether each self
  // lag-1 edge is forced linear.
  std::vector<int32_t> kind_pool(edge_kinds.size());
  bool pool_has_linear = false;
  for (std::size_t k = 0; k < edge_kinds.size(); ++k) {
    kind_pool[k] = saturating_cast<int32_t>(edge_kinds[k]);
    if (kind_pool[k] == kTcmLinear) pool_has_linear = true;
  }
  std::vector<int32_t> noise_pool(noise_types.size());
  for (std::size_t k = 0; k < noise_types.size(); ++k) {
    noise_pool[k] = saturating_cast<int32_t>(noise_types[k]);
  }
  // Clamped to INT32_MAX because rng.int_range takes int32_t bounds.
  const int32_t noise_pool_size =
      static_cast<int32_t>(std::min<std::size_t>(noise_pool.size(), INT32_MAX));

  const int32_t min_nodes = s.min_nodes;
  const int32_t max_nodes = s.max_nodes;
  const int32_t min_lag = s.min_lag;
  const int32_t max_lag = s.max_lag;
  const double radius_scale = s.radius_scale;
  const double saturation = s.saturation;
  // c = exp(uniform(-ln 2, ln 4)) is log-uniform in [0.5, 4).
  const double log_half = -std::log(2.0);
  const double log_four = std::log(4.0);

  Rng rng(seed);
  // Warm-up is at most 200 steps and never longer than the output.
  const std::size_t burn_in = std::min<std::size_t>(length, 200);

  TcmModel model;
  std::vector<double> draws(kind_pool.size());
  CumulativePick kind_pick;
  std::vector<double> tensor;
  std::vector<double> noise;
  std::vector<double> x;

  for (int attempt = 0; attempt < kTcmAttempts; ++attempt) {
    const std::size_t n = draw_count(rng, min_nodes, max_nodes);
    const std::size_t L = draw_count(rng, min_lag, max_lag);
    // Total steps: L raw starting steps, then burn_in, then length output steps; add_sat saturates
    // instead of wrapping.
    const std::size_t T = add_sat(add_sat(L, burn_in), length);
    // Tensor, noise and values are all needed further down this attempt.
    require_memory(mul_sat(add_sat(mul_sat(mul_sat(L, n), n), mul_sat(mul_sat(n, T), 2)),
                           sizeof(double)));
    model.n = n;
    model.L = L;

    const double p = draw_real(rng, s.edge_prob_min, s.edge_prob_max);
    // Weights decay with lag as beta^(lag-1) times a drawn magnitude.
    const double beta = rng.uniform(0.4, 1.0);
    double total = 0.0;
    // Normalised standard exponentials are a flat Dirichlet draw, giving fresh kind probabilities
    // for each attempt.
    for (double& d : draws) {
      d = rng.standard_exponential();
      total += d;
    }
    for (double& d : draws) d = d / total;
    kind_pick.assign(draws.data(), draws.size());

    model.edges.clear();
    model.edge_begin.assign(n + 1, 0);
    const int32_t n32 = static_cast<int32_t>(n);
    const int32_t L32 = static_cast<int32_t>(L);
    for (std::size_t t = 0; t < n; ++t) {
      // Recording the start before each target's edges yields the grouping edges[edge_begin[t] ..
      // edge_begin[t+1]).
      model.edge_begin[t] = model.edges.size();
      for (std::size_t src = 0; src < n; ++src) {
        for (int64_t lag64 = 1; lag64 <= int64_t{L32}; ++lag64) {
          const int32_t lag = static_cast<int32_t>(lag64);
          // The self edge at lag 1 is always created; every other (source, lag) pair is kept with
          // probability p.
          const bool self_first = src == t && lag == 1;
          if (!self_first && !(rng.uniform01() < p)) continue;
          TcmEdge e;
          e.kind = kind_pool[kind_pick.pick(rng.uniform01())];
          const double m = draw_real(rng, s.weight_min, s.weight_max);
          const bool negative = rng.uniform01() < 0.5;
          e.weight = powi(beta, lag - 1) * (negative ? -m : m);
          e.c = std::exp(rng.uniform(log_half, log_four));
          e.theta = rng.standard_normal();
          // Every edge draws all its fields whatever its kind, so the stream consumed per edge is
          // fixed.
          e.second = rng.int_range(0, n32);
          e.second_lag = int_range_inclusive(rng, 1, L32);
          e.source = static_cast<int32_t>(src);
          e.lag = lag;
          // With a linear kind in the pool, the self lag-1 edge becomes linear with weight 1,
          // replacing its drawn kind and weight.
          if (self_first && pool_has_linear) {
            e.kind = kTcmLinear;
            e.weight = 1.0;
          }
          reserve_within_budget(model.edges, 1);
          model.edges.push_back(e);
        }
      }
    }
    model.edge_begin[n] = model.edges.size();

    model.nodes.resize(n);
    for (TcmNode& node : model.nodes) {
      // A one-entry pool consumes no draw.
      node.noise_type = noise_pool_size == 1 ? noise_pool[0]
                                             : noise_pool[static_cast<std::size_t>(
                                                   rng.int_range(0, noise_pool_size))];
      node.sigma = draw_real(rng, s.noise_scale_min, s.noise_scale_max);
      node.nu = rng.uniform(3.0, 10.0);
      node.modulated = rng.uniform01() < s.modulation_prob;
      node.period = rng.uniform(50.0, 500.0);
      node.amplitude = rng.uniform(0.3, 1.0);
      node.phase = rng.uniform(0.0, kTwoPi);
    }

    // Target radius: with probability 0.22 in [0.95, 1), else in [0.1, 0.6), then times
    // radius_scale.
    double tau = rng.uniform01() < 0.22 ? rng.uniform(0.95, 1.0) : rng.uniform(0.1, 0.6);
    tau = tau * radius_scale;

    linear_tensor_into(model, tensor);
    const double rho = spectral_radius_estimate(tensor.data(), n, L);
    // Above the target, lag-scaling hits tau exactly.
    if (rho > tau) {
      scale_linear_part_by_lag(model, tau / rho);
    } else if (rho > 1e-9) {
      // Below it, all linear-type weights grow by one factor of at most 4, e.g. rho 0.1 and tau
      // 0.5 give 4. That does not scale the radius exactly, so it is re-estimated and lag-scaled
      // back to tau if it reaches radius_scale.
      const double factor = fmin_nan(tau / rho, 4.0);
      for (TcmEdge& e : model.edges) {
        if (is_linear_part(e.kind)) e.weight = e.weight * factor;
      }
      linear_tensor_into(model, tensor);
      const double rho2 = spectral_radius_estimate(tensor.data(), n, L);
      if (rho2 >= radius_scale) scale_linear_part_by_lag(model, tau / rho2);
    }

    noise.resize(n * T);
    for (std::size_t i = 0; i < n; ++i) {
      const TcmNode& node = model.nodes[i];
      double* block = noise.data() + i * T;
      fill_innovations(rng, block, T, node.sigma, InnovationSpec{node.noise_type, node.nu});
      // Modulation multiplies innovations by exp(amplitude*sin(...)), a factor between
      // exp(-amplitude) and exp(amplitude).
      if (node.modulated) {
        for (std::size_t j = 0; j < T; ++j) {
          block[j] = block[j] * std::exp(node.amplitude *
                                         std::sin((kTwoPi * static_cast<double>(j)) / node.period +
                                                  node.phase));
        }
      }
    }

    x.resize(n * T);
    simulate(model, noise.data(), T, saturation, x.data());
    const std::size_t first = L + burn_in;
    // Skips the L raw steps and burn_in, and reads node 0, which sits at offset 0 of each
    // time-major row.
    for (std::size_t k = 0; k < length; ++k) out[k] = x[(first + k) * n];
    if (accept_candidate(out, length)) return;
  }
  tcm_ar1_fallback(out, length, burn_in, rng);
}

}  // namespace velmora
