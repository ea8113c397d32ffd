#include <cmath>
#include <vector>

#include "common/errors.hpp"
#include "common/numeric.hpp"
#include "generators/stochastic/hawkes_process.hpp"
#include "generators/stochastic/poisson_process.hpp"
#include "rng/rng.hpp"

namespace velmora {

void poisson_process_series(std::span<double> out, const PoissonProcessParams& p, uint64_t seed) {
  Rng rng(seed);
  double total = 0.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double k = static_cast<double>(rng.poisson(p.lambda_rate));
    if (p.cumulative) {
      total = total + k;
      out[i] = total;
    } else {
      out[i] = k;
    }
  }
}

namespace {

struct HawkesParams {
  double mu, alpha, beta, p;
};

// Power-law intensity summed over the events in order, starting from mu.
double power_law_intensity(const HawkesParams& h, const std::vector<double>& events, double s) {
  double lam = h.mu;
  for (double t : events) lam = lam + h.alpha / std::pow((s - t) * h.beta + 1.0, h.p);
  return lam;
}

// Ogata thinning on [0, horizon); returns the accepted times in order.
std::vector<double> hawkes_events(const HawkesParams& h, bool exponential, double horizon,
                                  std::size_t max_events, uint64_t seed) {
  Rng rng(seed);
  std::vector<double> events;
  double s = 0.0;
  // Exponential kernel state: A = sum_k exp(-beta (t_last - t_k)).
  double a_sum = 0.0;
  double t_last = 0.0;
  // Power law: the intensity at the current s, kept from the last
  // acceptance test so each candidate sums the event list only once.
  double lam_here = h.mu;
  while (s < horizon && events.size() < max_events) {
    if (exponential) lam_here = (h.alpha * a_sum) * std::exp((s - t_last) * (-h.beta)) + h.mu;
    const double bound = fmax_nan(lam_here, h.mu) * 1.01 + 1e-10;
    // An infinite bound would give zero-length steps that are never
    // accepted (inf / inf), so the loop could not end.
    if (bound == INFINITY) {
      internal_abort("invalid exponential param: lambda must be > 0 and finite: lambda infinite");
    }
    s = s + rng.exponential(bound);
    if (s >= horizon) break;
    const double u = rng.uniform(0.0, 1.0);
    const double lam =
        exponential ? (h.alpha * a_sum) * std::exp((s - t_last) * (-h.beta)) + h.mu
                    : power_law_intensity(h, events, s);
    if (lam / bound >= u) {
      events.push_back(s);
      if (exponential) {
        a_sum = a_sum * std::exp((s - t_last) * (-h.beta)) + 1.0;
        t_last = s;
      } else {
        // Same left fold as summing the whole list: the new event comes last.
        lam_here = lam + h.alpha / std::pow((s - s) * h.beta + 1.0, h.p);
      }
    } else {
      lam_here = lam;
    }
  }
  return events;
}

}  // namespace

void hawkes_process_series(std::span<double> out, const HawkesProcessParams& p, uint64_t seed) {
  const std::size_t n = out.size();
  const int32_t output_type = p.output_type;
  const HawkesParams h{p.baseline_intensity, p.excitation_amplitude, p.decay_rate, p.power_law_exponent};
  const bool exponential = p.kernel_type == kHawkesKernelExponential;
  const std::vector<double> events =
      hawkes_events(h, exponential, static_cast<double>(n), static_cast<std::size_t>(p.max_events), seed);

  if (output_type == kHawkesOutputIntensity) {
    if (events.empty()) {
      for (std::size_t j = 0; j < n; ++j) out[j] = h.mu;
      return;
    }
    std::size_t next = 0;  // first event after the current midpoint
    double folded = 0.0;
    double t_prev = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double mid = static_cast<double>(j) + 0.5;
      if (exponential) {
        for (; next < events.size() && events[next] <= mid; ++next) {
          folded = folded * std::exp((events[next] - t_prev) * (-h.beta)) + 1.0;
          t_prev = events[next];
        }
        out[j] = std::exp((mid - t_prev) * (-h.beta)) * (h.alpha * folded) + h.mu;
      } else {
        double lam = h.mu;
        for (std::size_t k = 0; k < events.size() && events[k] <= mid; ++k) {
          lam = lam + h.alpha / std::pow((mid - events[k]) * h.beta + 1.0, h.p);
        }
        out[j] = lam;
      }
    }
    return;
  }

  for (std::size_t j = 0; j < n; ++j) out[j] = 0.0;
  const bool counts = output_type == kHawkesOutputCounts;
  for (double t : events) {
    const int32_t bin = saturating_cast<int32_t>(t);
    if (bin < 0 || static_cast<std::size_t>(bin) >= n) continue;  // times lie in [0, n)
    out[bin] = counts ? out[bin] + 1.0 : 1.0;
  }
}

}  // namespace velmora
