/*
 * Generates one mixture-autoregressive series. mar_series parses a fixed configuration once, or
 * samples a fresh one for each attempt, then runs simulate_mar into the caller's buffer and keeps
 * the result only if every value is finite, bounded and not constant. All components' coefficients
 * share one flat vector and are addressed by a head run and an optional tail run, so the lags
 * between the runs take no storage. simulate_mar seeds P starting values in a workspace buffer
 * that is reused across attempts. MarStepper then advances step by step, sliding the last P values
 * to the front whenever its window fills. After kMarAttempts failures, random mode falls back to
 * white noise and fixed mode returns an error; allocation failures become a memory status.
 */
#include "generators/mar/mar.hpp"
#include "common/moments.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

#include "common/memory_budget.hpp"
#include "common/numeric.hpp"

namespace velmora {

using namespace detail;

namespace {

// Steps simulated per window of the work buffer. The buffer holds the P
// values the next step may read plus one window; when the window is full the
// last P values move to the front. A burn-in of 1e9 then needs no 8 GB.
constexpr std::size_t kMinWindow = std::size_t{1} << 16;

// Every value strictly inside (-1e8, 1e8) (NaN fails) and, from two values
// on, a population standard deviation above 1e-8; optionally standardises.
bool accept_series(double* x, std::size_t n, bool standardize) {
  // The negated comparison rejects values at or beyond 1e8 and also NaN, because every comparison
  // with NaN is false.
  for (std::size_t i = 0; i < n; ++i) {
    if (!(std::fabs(x[i]) < 1e8)) return false;
  }
  // An empty or one-value series has no spread to test, so it is accepted without being
  // standardised.
  if (n < 2) return true;
  const double mean = mean_of(x, n);
  const double sd = std::sqrt(population_variance_of(x, n));
  // Also negated, so a NaN deviation rejects; a series that stays at 3.0 has sd 0 and is rejected.
  if (!(sd > 1e-8)) return false;
  if (standardize) {
    for (std::size_t i = 0; i < n; ++i) x[i] = (x[i] - mean) / sd;
  }
  return true;
}

// Unlike accept_series, this checks neither range nor spread; it runs only on the fallback normals
// after the attempt loop.
void standardize_in_place(double* x, std::size_t n) {
  if (n < 2) return;
  const double mean = mean_of(x, n);
  const double sd = std::sqrt(population_variance_of(x, n));
  for (std::size_t i = 0; i < n; ++i) x[i] = (x[i] - mean) / sd;
}

// Floors before converting, so 12.7 becomes 12.
std::size_t floor_count(double v) { return saturating_cast<std::size_t>(std::floor(v)); }

// Adds phi as a single head run at the end of the shared vector; tail_count stays 0, so order() is
// p.
MarComponent append_plain_ar(const double* phi, std::size_t p, std::vector<double>& coefficients) {
  MarComponent c;
  c.head_offset = coefficients.size();
  c.head_count = p;
  coefficients.insert(coefficients.end(), phi, phi + p);
  return c;
}

}  // namespace

// The largest order over all components; an empty configuration gives 0, and then simulate_mar
// draws no starting values.
std::size_t detail::MarConfig::max_order() const {
  std::size_t p = 0;
  for (const MarComponent& c : components) p = std::max(p, c.order());
  return p;
}

// Example: head_count 2 and tail_lag 12 with tail_count 3 give order 14. Lags 1-2 fill indices
// 0-1, lags 12-14 fill indices 11-13, and every other entry stays zero.
std::vector<double> detail::MarConfig::dense_coefficients(std::size_t i) const {
  const MarComponent& c = components[i];
  std::vector<double> dense(c.order(), 0.0);
  std::copy_n(coefficients.begin() + static_cast<std::ptrdiff_t>(c.head_offset), c.head_count,
              dense.begin());
  if (c.tail_count != 0) {
    std::copy_n(coefficients.begin() + static_cast<std::ptrdiff_t>(c.tail_offset), c.tail_count,
                dense.begin() + static_cast<std::ptrdiff_t>(c.tail_lag - 1));
  }
  return dense;
}

// Only grows; on growth the old contents are discarded rather than copied.
double* detail::MarWorkspace::buffer(std::size_t n) {
  if (n > capacity_) {
    require_memory(mul_sat(n, sizeof(double)));
    // The old buffer is released and capacity set to 0 before new[] runs, so if the allocation
    // throws, the workspace is empty but its null data and zero capacity still agree.
    data_.reset();
    capacity_ = 0;
    // Uninitialised on purpose: every slot is written before it is read.
    data_.reset(new double[n]);
    capacity_ = n;
  }
  return data_.get();
}

// At step k the first k-1 coefficients are updated from the previous set and r[k-1] becomes the
// lag-k coefficient. Example r = (0.5, 0.2): step 1 gives phi = (0.5); step 2 gives phi1 = 0.5 -
// 0.2 * 0.5 = 0.4, so the result is (0.4, 0.2).
void detail::durbin_levinson(const double* r, std::size_t p, double* phi, double* scratch) {
  for (std::size_t k = 1; k <= p; ++k) {
    const double rk = r[k - 1];
    // The copy is needed because the update reads scratch[k-j-1], which an in-place update would
    // already have overwritten.
    std::copy_n(phi, k - 1, scratch);
    for (std::size_t j = 1; j < k; ++j) phi[j - 1] = scratch[j - 1] - rk * scratch[k - j - 1];
    phi[k - 1] = rk;
  }
}

MarComponent detail::append_seasonal_ar(const double* phi, std::size_t p, std::size_t d,
                                double seasonal_coef, std::vector<double>& coefficients) {
  // Product coefficients c_k = sum_i a_i b_(k-i) with a = (1, -phi_1, ...,
  // -phi_p) and b = (1, 0, ..., 0, -seasonal_coef at d). Only the terms with
  // a non-zero b remain; the AR coefficient of lag k is -c_k.
  auto a = [&](std::size_t i) { return i == 0 ? 1.0 : -phi[i - 1]; };
  auto lag_coef = [&](std::size_t k) {
    double c = 0.0;
    // The k >= d guard keeps the unsigned k - d from wrapping; the k <= p guard below keeps a(k)
    // inside phi.
    if (k >= d) c += a(k - d) * -seasonal_coef;
    if (k <= p) c += a(k) * 1.0;
    return -c;
  };
  const std::size_t order = p + d;
  MarComponent comp;
  comp.head_offset = coefficients.size();
  // If d == p + 1, the seasonal run starts right after the last AR lag; if d <= p, the runs
  // overlap and their terms add. Either way there is no gap worth skipping.
  if (d <= p + 1) {
    // The runs touch or overlap: one dense run.
    comp.head_count = order;
    for (std::size_t k = 1; k <= order; ++k) coefficients.push_back(lag_coef(k));
    return comp;
  }
  // Example p = 1, phi = 0.5, d = 4, seasonal_coef = 0.3: the head is lag 1 = 0.5, and the tail
  // from lag 4 is (0.3, -0.15), giving order 5.
  comp.head_count = p;
  for (std::size_t k = 1; k <= p; ++k) coefficients.push_back(lag_coef(k));
  comp.tail_lag = d;
  comp.tail_offset = coefficients.size();
  comp.tail_count = p + 1;
  for (std::size_t k = d; k <= order; ++k) coefficients.push_back(lag_coef(k));
  return comp;
}

MarConfig detail::sample_mar_config(const MarParams& s, Rng& rng) {
  MarConfig cfg;
  const int32_t max_k = saturating_cast<int32_t>(std::floor(s.max_components));
  const std::size_t k = static_cast<std::size_t>(rng.int_range(1, max_k + 1));

  cfg.weights.resize(k);
  const double concentration = s.weight_concentration;
  double total = 0.0;
  // Independent Gamma(concentration, 1) draws divided by their sum form a symmetric Dirichlet
  // draw; for example, draws 1 and 3 become weights 0.25 and 0.75.
  for (std::size_t i = 0; i < k; ++i) {
    cfg.weights[i] = rng.gamma(concentration, 1.0);
    total += cfg.weights[i];
  }
  for (std::size_t i = 0; i < k; ++i) cfg.weights[i] = cfg.weights[i] / total;

  const std::size_t d = floor_count(s.seasonal_period);
  const int32_t max_p = saturating_cast<int32_t>(std::floor(s.max_ar_order));
  cfg.components.reserve(k);
  std::vector<double> pacf;
  std::vector<double> phi;
  std::vector<double> scratch;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t p = static_cast<std::size_t>(rng.int_range(1, max_p + 1));
    // One component stores at most 2p + 1 values: a split seasonal component stores p head values
    // plus p + 1 tail values, and a dense one stores p + d <= 2p + 1.
    reserve_within_budget(cfg.coefficients, add_sat(mul_sat(p, 2), 1));
    pacf.resize(p);
    phi.resize(p);
    scratch.resize(p);
    // Keeping every partial autocorrelation inside (-1, 1) makes the Durbin-Levinson output a
    // stationary AR polynomial.
    for (std::size_t j = 0; j < p; ++j) pacf[j] = rng.uniform(-0.9, 0.9);
    durbin_levinson(pacf.data(), p, phi.data(), scratch.data());
    // A seasonal factor is possible only when the floored period is at least 1, so seasonal_period
    // 0.5 never adds one.
    if (d > 0 && rng.bernoulli(0.5)) {
      const double seasonal_coef = rng.uniform(-0.9, 0.9);
      cfg.components.push_back(append_seasonal_ar(phi.data(), p, d, seasonal_coef, cfg.coefficients));
    } else {
      cfg.components.push_back(append_plain_ar(phi.data(), p, cfg.coefficients));
    }
  }

  cfg.intercepts.resize(k);
  const double intercept_std = s.intercept_std;
  for (std::size_t i = 0; i < k; ++i) cfg.intercepts[i] = intercept_std * rng.standard_normal();

  cfg.sigmas.resize(k);
  const double sigma_min = s.sigma_min;
  const double log_min = std::log(sigma_min);
  const double log_max = std::log(s.sigma_max);
  for (std::size_t i = 0; i < k; ++i) {
    // Log-uniform draw; for example, a range of 0.1 to 10 puts half the mass below 1. Equal bounds
    // skip the draw and use sigma_min directly.
    cfg.sigmas[i] = log_min != log_max ? std::exp(rng.uniform(log_min, log_max)) : sigma_min;
  }
  return cfg;
}

// Each component becomes one head run at consecutive offsets; for example, orders (2, 3) with 5
// coefficients give offsets 0 and 2.
Status detail::parse_fixed_mar_config(const MarParams& p, MarConfig& cfg) {
  const std::span<const double> orders = p.ar_orders;
  const std::span<const double> coefs = p.ar_coefficients;
  const std::size_t k = p.weights.size();
  if (k == 0 || orders.size() != k || p.intercepts.size() != k || p.sigmas.size() != k) {
    return Status::error("inconsistent fixed component counts");
  }
  cfg = MarConfig{};
  cfg.components.reserve(k);
  uint64_t offset = 0;
  for (std::size_t j = 0; j < k; ++j) {
    const double v = orders[j];
    const uint64_t n = saturating_cast<uint64_t>(v);
    // Tested before offset + n is formed, so the sum below cannot wrap.
    if (n > UINT64_MAX - offset) return Status::error("fixed AR coefficient offset overflow");
    // An order must be a finite positive integer, so 2.5 and 0 are rejected. The running total
    // must also stay within the coefficient array.
    if (!std::isfinite(v) || v != std::trunc(v) || n == 0 || offset + n > coefs.size()) {
      return Status::error("invalid fixed AR coefficient layout");
    }
    MarComponent c;
    c.head_offset = static_cast<std::size_t>(offset);
    c.head_count = static_cast<std::size_t>(n);
    cfg.components.push_back(c);
    offset += n;
  }
  // Leftover coefficients are rejected as well, so the orders must sum exactly to the array
  // length.
  if (offset < coefs.size()) return Status::error("unused fixed AR coefficients");
  cfg.coefficients.assign(coefs.begin(), coefs.end());
  cfg.weights.assign(p.weights.begin(), p.weights.end());
  cfg.intercepts.assign(p.intercepts.begin(), p.intercepts.end());
  cfg.sigmas.assign(p.sigmas.begin(), p.sigmas.end());
  return Status::ok();
}

namespace {

// The simulation loop over one work buffer. Templated on the innovation draw
// so the common normal case and the step itself inline into the loop.
struct MarStepper {
  double* buf;
  std::size_t p;
  std::size_t capacity;
  // Index of the next slot to write; the p values before it are lags 1..p.
  std::size_t pos;
  const CumulativePick& pick;
  const double* coefs;
  const MarComponent* comps;
  const double* intercepts;
  const double* sigmas;
  Rng& rng;
  // Cleared on the first non-finite value and never set back.
  bool finite = true;

  // Moves the last p values to the front so the window can be reused.
  void slide() {
    // memmove because the ranges overlap when the window is shorter than 2p - pos, which happens
    // when the window is only p / 4.
    std::memmove(buf, buf + pos - p, p * sizeof(double));
    pos = p;
  }

  template <class Draw>
  void run(std::size_t steps, bool may_slide, Draw draw) {
    for (std::size_t k = 0; k < steps; ++k) {
      // Sliding happens only during burn-in and is checked before each write, so pos never passes
      // capacity.
      if (may_slide && pos == capacity) slide();
      const std::size_t i = pick.pick(rng.uniform01());
      const MarComponent& c = comps[i];
      const double* x = buf + pos;  // x[-j] is the value j steps back
      double sum = 0.0;
      const double* head = coefs + c.head_offset;
      for (std::size_t j = 0; j < c.head_count; ++j) {
        sum += head[j] * x[-1 - static_cast<std::ptrdiff_t>(j)];
      }
      if (c.tail_count != 0) {
        // The skipped lags have coefficient zero; with finite values their
        // terms are +-0 and cannot change a sum that started at +0.
        const double* tail = coefs + c.tail_offset;
        // xt[-j] is lag tail_lag + j, matching tail[j].
        const double* xt = x - c.tail_lag;
        for (std::size_t j = 0; j < c.tail_count; ++j) {
          sum += tail[j] * xt[-static_cast<std::ptrdiff_t>(j)];
        }
      }
      const double value = (sum + intercepts[i]) + draw(sigmas[i]);
      buf[pos++] = value;
      // Once a value is not finite every later one is too (lag 1 is always
      // in the sum), so the attempt is lost whatever the skipped lags hold.
      if (!std::isfinite(value)) finite = false;
    }
  }

  // The window is at least length (window = min(steps, max(length, ...)) and steps >= length), so
  // a single slide always leaves room. The final values are then contiguous and end at pos.
  template <class Draw>
  void simulate(std::size_t burn_in, std::size_t length, Draw draw) {
    run(burn_in, true, draw);
    if (capacity - pos < length) slide();
    run(length, false, draw);
  }
};

}  // namespace

bool detail::simulate_mar(double* out, std::size_t length, const MarConfig& cfg, std::size_t burn_in,
                  const InnovationSpec& spec, Rng& rng, MarWorkspace& ws) {
  const std::size_t p = cfg.max_order();
  const std::size_t steps = add_sat(burn_in, length);
  // Example: burn_in 1e9, length 1000, p 5 gives a window of 65536 and capacity 65541. A short run
  // of 200 steps uses a window of 200.
  const std::size_t window = std::min(steps, std::max({length, kMinWindow, p / 4}));
  const std::size_t capacity = add_sat(p, window);
  double* buf = ws.buffer(capacity);
  ws.pick.assign(cfg.weights.data(), cfg.weights.size());

  // With p == 0 nothing is drawn here and the sums start at zero.
  for (std::size_t i = 0; i < p; ++i) buf[i] = rng.standard_normal();

  MarStepper stepper{buf, p, capacity, p, ws.pick, cfg.coefficients.data(), cfg.components.data(),
                     cfg.intercepts.data(), cfg.sigmas.data(), rng};
  // Any code outside the range from Student's t to skew-normal takes the normal path.
  const bool normal = spec.innov_dist < kInnovStudentT || spec.innov_dist > kInnovSkewNormal;
  if (normal) {
    // draw_innovation's normal branch, inlined.
    stepper.simulate(burn_in, length, [&](double sigma) { return rng.normal(0.0, sigma); });
  } else {
    stepper.simulate(burn_in, length,
                     [&](double sigma) { return draw_innovation(rng, sigma, spec); });
  }
  // The last length values end at pos, whether or not a slide happened.
  std::copy_n(stepper.buf + stepper.pos - length, length, out);
  return stepper.finite;
}

// Any NaN fails its comparison, so in_range is false. A seasonal_period below 1 floors to 0 and
// means no seasonal factor.
Status mar_check(const MarParams& p) {
  const bool in_range = p.max_components >= 1.0 && p.max_components <= 1e6 &&
                        p.max_ar_order >= 1.0 && p.max_ar_order <= 1e6 &&
                        p.seasonal_period >= 0.0 && p.seasonal_period <= 1e9 &&
                        p.weight_concentration > 0.0 && p.intercept_std >= 0.0 &&
                        p.sigma_min > 0.0 && p.sigma_min <= p.sigma_max && p.burn_in >= 0.0 &&
                        p.burn_in <= 1e9;
  return in_range ? Status::ok() : Status::error("invalid configuration");
}

Status mar_series(std::span<double> series, const MarParams& p, uint64_t seed) {
  double* out = series.data();
  const std::size_t length = series.size();
  MarConfig fixed_config;
  // Parsed once, before the try block, so a layout error returns directly and every attempt reuses
  // the same configuration.
  if (p.fixed_mode) {
    Status parsed = parse_fixed_mar_config(p, fixed_config);
    if (!parsed) return parsed;
  }

  try {
    Rng rng(seed);
    const std::size_t burn_in = floor_count(p.burn_in);
    const InnovationSpec spec{p.innov_dist, p.innov_param};
    MarWorkspace workspace;
    // The generator continues across attempts, so each retry sees new draws; the workspace buffer
    // is reused.
    for (int attempt = 0; attempt < kMarAttempts; ++attempt) {
      MarConfig sampled;
      if (!p.fixed_mode) sampled = sample_mar_config(p, rng);
      const MarConfig& cfg = p.fixed_mode ? fixed_config : sampled;
      const bool finite = simulate_mar(out, length, cfg, burn_in, spec, rng, workspace);
      // An empty output skips the finite test, so non-finite burn-in values alone never cause a
      // retry.
      if (length > 0 && !finite) continue;
      if (accept_series(out, length, p.standardize)) return Status::ok();
    }
    if (p.fixed_mode) {
      return Status::error(
          "fixed configuration produced no finite, bounded, non-constant series in 8 attempts");
    }
    // Random mode falls back to standard normals; they are standardised but not checked.
    for (std::size_t i = 0; i < length; ++i) out[i] = rng.standard_normal();
    if (p.standardize) standardize_in_place(out, length);
    return Status::ok();
  } catch (const std::bad_alloc&) {
    return Status::memory("not enough memory for the requested seasonal period, burn-in or AR orders");
  } catch (const std::length_error&) {
    return Status::memory("not enough memory for the requested seasonal period, burn-in or AR orders");
  }
}

}  // namespace velmora
