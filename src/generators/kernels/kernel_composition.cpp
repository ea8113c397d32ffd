/*
 * Draws Gaussian-process sample paths for a kernel composed from a six-kernel bank.
 * kernel_composition_check validates the hyperparameters and the postfix code array.
 * kernel_composition_series reads the codes, drawing a random composition when the array is empty,
 * and expands them with expand_composition into product terms. For each term it adds sum_j
 * coefficient * t^j * y_j, where the y_j are stationary draws. make_sampler picks how those draws
 * are made (scalar, white, periodic Fourier series, circulant embedding or dense factor). Samplers
 * are cached per stationary signature, and all randomness comes from one Rng in term order.
 */
#include "generators/kernels/kernel_composition.hpp"

#include <array>
#include <cmath>
#include <map>
#include <string>

#include "common/numeric.hpp"
#include "generators/multivariate/spectral.hpp"
#include "linalg/matrix.hpp"

namespace velmora {

using namespace detail;

namespace {

// Codes 0 to 5 are kernels. Operators are negative.
bool is_kernel(int32_t code) { return code >= 0 && code < kKernelBankSize; }

Status positive_finite(double v, const char* name) {
  if (std::isfinite(v) && v > 0.0) return Status::ok();
  return Status::error(std::string(name) + " must be finite and > 0");
}

Status non_negative_finite(double v, const char* name) {
  if (std::isfinite(v) && v >= 0.0) return Status::ok();
  return Status::error(std::string(name) + " must be finite and >= 0");
}

// Codes of a float64 array: whole numbers only.
Status read_codes(std::span<const double> values, std::vector<int32_t>& codes) {
  if (values.size() > kMaxCompositionTokens) {
    return Status::error("composition must hold at most " + std::to_string(kMaxCompositionTokens) + " codes, got " +
                         std::to_string(values.size()));
  }
  codes.clear();
  for (double v : values) {
    // Accepts whole numbers in [kCompositionOpMultiply, kKernelBankSize), so -2 must be the
    // smallest code. A NaN fails the comparison. Example: 2.5 and 6 are rejected, while -1 and -2
    // pass.
    if (!(v >= kCompositionOpMultiply && v < kKernelBankSize) || v != std::trunc(v)) {
      return Status::error("composition codes must be kernel codes 0..5, -1 (+) or -2 (*)");
    }
    codes.push_back(static_cast<int32_t>(v));
  }
  return Status::ok();
}

// Left fold k1 op k2 op ... of 1..max_kernels kernels drawn uniformly, each
// operator + or * with even odds.
std::vector<int32_t> draw_composition(int32_t max_kernels, Rng& rng) {
  // Example: u = 0.5 with max_kernels 3 gives 2 kernels.
  const int32_t count = 1 + static_cast<int32_t>(rng.uniform01() * max_kernels);
  std::vector<int32_t> codes;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t kernel = static_cast<int32_t>(rng.uniform01() * kKernelBankSize);
    // This guards a kernel index equal to the bank size.
    codes.push_back(kernel < kKernelBankSize ? kernel : kKernelBankSize - 1);
    // An operator follows each kernel from the second on, giving k1 k2 op k3 op ..., which is
    // always a valid postfix left fold.
    if (k > 0) codes.push_back(rng.uniform01() < 0.5 ? kCompositionOpAdd : kCompositionOpMultiply);
  }
  return codes;
}

// A running product for C(n, k). Example C(3, 2): 1*2/1 = 2, then 2*3/2 = 3.
double binomial(int32_t n, int32_t k) {
  double c = 1.0;
  for (int32_t i = 1; i <= k; ++i) c = c * static_cast<double>(n - k + i) / static_cast<double>(i);
  return c;
}

// The product of each kernel's scale raised to its count. Example: rbf twice with constant once
// gives rbf_variance^2 * constant_value. sigma_0 is applied separately in the series loop.
double term_variance(const KernelTerm& t, const KernelCompositionParams& p) {
  const double scale[kKernelBankSize] = {p.linear_variance, p.rbf_variance,   p.periodic_variance,
                                         p.rq_variance,     p.constant_value, p.white_noise_level};
  double c = 1.0;
  for (int32_t k = 0; k < kKernelBankSize; ++k) {
    for (int32_t r = 0; r < t[static_cast<std::size_t>(k)]; ++r) c = c * scale[k];
  }
  return c;
}

// Each y_j of a periodic term: sum_k sqrt(w_k) (a_k cos + b_k sin)(2 pi k t / p).
// The coefficients are drawn first; an integer period no longer than the
// series is evaluated over one cycle and repeated.
void periodic_draw(double* y, std::size_t n, const std::vector<double>& w, double period, Rng& rng) {
  std::vector<double> a(w.size()), b(w.size());
  // b[0] stays 0 because the k = 0 sine term is sin(0).
  a[0] = std::sqrt(w[0]) * rng.standard_normal();
  for (std::size_t k = 1; k < w.size(); ++k) {
    const double s = std::sqrt(w[k]);
    a[k] = s * rng.standard_normal();
    b[k] = s * rng.standard_normal();
  }
  // An integer period no longer than the series repeats exactly. Example with period 12 and n =
  // 100: t = 0..11 are evaluated and the rest copies y[t - 12].
  const bool cyclic = period == std::trunc(period) && period <= static_cast<double>(n);
  const std::size_t span = cyclic ? static_cast<std::size_t>(period) : n;
  for (std::size_t t = 0; t < span; ++t) {
    double v = a[0];
    for (std::size_t k = 1; k < w.size(); ++k) {
      const double phase = 2.0 * kPi * static_cast<double>(k) / period * static_cast<double>(t);
      v = v + (a[k] * std::cos(phase) + b[k] * std::sin(phase));
    }
    y[t] = v;
  }
  for (std::size_t t = span; t < n; ++t) y[t] = y[t - span];
}

// How one term's stationary draws are made.
struct StationarySampler {
  enum class Mode { scalar, white, periodic, circulant, dense } mode = Mode::scalar;
  std::vector<double> weights;      // periodic
  std::vector<double> eigenvalues;  // circulant
  Matrix factor;                    // dense
  double period = 1.0;

  // Each call draws fresh normals, so the L + 1 calls per term are independent.
  void draw(double* y, std::size_t n, Rng& rng) const {
    switch (mode) {
      case Mode::scalar: {
        const double z = rng.standard_normal();
        // Constant kernel: one normal is shared by every t.
        for (std::size_t t = 0; t < n; ++t) y[t] = z;
        return;
      }
      case Mode::white:
        for (std::size_t t = 0; t < n; ++t) y[t] = rng.standard_normal();
        return;
      case Mode::periodic:
        periodic_draw(y, n, weights, period, rng);
        return;
      case Mode::circulant:
        circulant_draw(y, n, eigenvalues, rng);
        return;
      case Mode::dense: {
        std::vector<double> z(n);
        for (double& v : z) v = rng.standard_normal();
        // y = factor * z has covariance factor * factor^T.
        mat_vec(factor, z.data(), y);
        return;
      }
    }
  }
};

// Clearly negative: below -1e-8 of the largest eigenvalue (rounding leaves
// tiny negatives in an exact embedding; they are clipped).
bool embeds(const std::vector<double>& eig) {
  double top = 0.0;
  double low = 0.0;
  for (double v : eig) {
    top = v > top ? v : top;
    low = v < low ? v : low;
  }
  // Example: top 10 and low -5e-8 pass, since -5e-8 >= -1e-7.
  return low >= -1e-8 * top;
}

StationarySampler make_sampler(const KernelTerm& term, const KernelCompositionParams& p, std::size_t n) {
  StationarySampler s;
  // stationary_part sets g to 0 at every lag above 0 and to 1 at lag 0 once a white factor is
  // present. Any product with white is therefore unit-variance iid noise.
  if (term[kCompositionKernelWhite] > 0) {
    s.mode = StationarySampler::Mode::white;
    return s;
  }
  const bool rbf = term[kCompositionKernelRbf] > 0;
  const bool rq = term[kCompositionKernelRq] > 0;
  const int32_t periodic = term[kCompositionKernelPeriodic];
  // Only constant and linear factors remain, so the stationary part is 1 at every lag.
  if (!rbf && !rq && periodic == 0) return s;  // constant and linear factors only
  if (!rbf && !rq) {
    // periodic^c is periodic with length scale l / sqrt(c)
    s.mode = StationarySampler::Mode::periodic;
    s.weights = periodic_weights(p.periodic_length_scale / std::sqrt(static_cast<double>(periodic)));
    s.period = p.periodic_period;
    return s;
  }
  // Each attempt builds g on m/2 + 1 lags and its circulant eigenvalues, and accepts them if they
  // embed. After kMaxDoublings doublings, or once doubling would pass kMaxDoubledEmbedding, a long
  // series is accepted anyway. That leaves any clipping of negative eigenvalues to circulant_draw.
  std::size_t m = circulant_size(n);
  for (int d = 0; d <= kMaxDoublings; ++d) {
    const std::vector<double> gamma = stationary_part(term, p, m / 2 + 1);
    std::vector<double> eig = circulant_eigenvalues(gamma, m);
    const bool last = d == kMaxDoublings || m * 2 > kMaxDoubledEmbedding;
    if (embeds(eig) || (last && n > kDenseMaxLength)) {
      s.mode = StationarySampler::Mode::circulant;
      s.eigenvalues = std::move(eig);
      return s;
    }
    // A short series whose last embedding still fails falls through to the dense factor.
    if (last) break;
    m *= 2;
  }
  // Dense fallback: the factor of the Toeplitz covariance.
  const std::vector<double> gamma = stationary_part(term, p, n);
  // A full n-by-n Toeplitz matrix, O(n^2) memory, reached only when n <= kDenseMaxLength.
  Matrix t(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) t(i, j) = gamma[i > j ? i - j : j - i];
    // GaussianProcessRegressor's default alpha: keeps a nearly singular matrix on the Cholesky path
    t(i, i) = t(i, i) + kDenseJitter * gamma[0];
  }
  s.mode = StationarySampler::Mode::dense;
  s.factor = covariance_factor(t);
  return s;
}

}  // namespace

Status detail::expand_composition(std::span<const int32_t> postfix, std::vector<KernelTerm>& terms) {
  // Each stack entry is a sum written as a list of product terms.
  std::vector<std::vector<KernelTerm>> stack;
  for (int32_t code : postfix) {
    if (is_kernel(code)) {
      KernelTerm t{};
      t[static_cast<std::size_t>(code)] = 1;
      stack.push_back({t});
      continue;
    }
    if (code != kCompositionOpAdd && code != kCompositionOpMultiply) {
      return Status::error("composition codes must be kernel codes 0..5, -1 (+) or -2 (*)");
    }
    if (stack.size() < 2) return Status::error("composition is not a valid postfix expression (an operator lacks operands)");
    std::vector<KernelTerm> b = std::move(stack.back());
    stack.pop_back();
    // a is the left operand, and the result replaces it in place.
    std::vector<KernelTerm>& a = stack.back();
    if (code == kCompositionOpAdd) {
      // A sum concatenates term lists. The size limit is tested before anything grows.
      if (a.size() + b.size() > kMaxProductTerms) {
        return Status::error("composition expands to more than " + std::to_string(kMaxProductTerms) + " product terms");
      }
      a.insert(a.end(), b.begin(), b.end());
    } else {
      // A product distributes: every pair adds its counts. Example: (rbf + linear) * periodic
      // gives rbf·periodic and linear·periodic. a's order is outer, which fixes the later draw
      // order.
      if (a.size() * b.size() > kMaxProductTerms) {
        return Status::error("composition expands to more than " + std::to_string(kMaxProductTerms) + " product terms");
      }
      std::vector<KernelTerm> prod;
      for (const KernelTerm& x : a) {
        for (const KernelTerm& y : b) {
          KernelTerm z{};
          for (std::size_t k = 0; k < z.size(); ++k) z[k] = x[k] + y[k];
          prod.push_back(z);
        }
      }
      a = std::move(prod);
    }
  }
  // Example: codes {0, 1} with no operator leave two entries.
  if (stack.size() != 1) {
    return Status::error(stack.empty() ? "composition is empty"
                                       : "composition is not a valid postfix expression (operands left over)");
  }
  terms = std::move(stack.back());
  return Status::ok();
}

std::vector<double> detail::periodic_weights(double length_scale) {
  // exp(x cos th) = I_0(x) + 2 sum_k I_k(x) cos(k th) with x = 1 / l^2; the
  // ratios I_k / I_0 come from Miller's backward recurrence, normalised so
  // that the weights sum to exp(x) exp(-x) = 1.
  const double x = 1.0 / (length_scale * length_scale);
  // The recurrence starts high enough above sqrt(x). At the minimum length scale 0.05, x = 400 and
  // top = 184 + 24 = 208.
  const std::size_t top = static_cast<std::size_t>(std::ceil(9.2 * std::sqrt(x))) + 24;
  std::vector<double> v(top + 2, 0.0);
  // The starting scale does not matter because the weights are normalised later.
  v[top] = 1e-300;
  for (std::size_t k = top; k >= 1; --k) {
    // Backward recurrence I_{k-1} = I_{k+1} + (2k/x) I_k.
    v[k - 1] = v[k + 1] + (2.0 * static_cast<double>(k) / x) * v[k];
    // Rescaling every stored value by the same factor avoids overflow and keeps the ratios.
    if (v[k - 1] > 1e250) {
      for (std::size_t j = k - 1; j <= top; ++j) v[j] = v[j] * 1e-250;
    }
  }
  double total = v[0];
  for (std::size_t k = 1; k <= top; ++k) total += 2.0 * v[k];
  std::vector<double> w;
  double rest = 1.0;
  for (std::size_t k = 0; k <= top; ++k) {
    const double wk = (k == 0 ? v[0] : 2.0 * v[k]) / total;
    w.push_back(wk);
    rest -= wk;
    // The k > 0 test keeps at least w_0 and w_1, which periodic_draw reads.
    if (k > 0 && rest < 1e-17) break;
  }
  return w;
}

std::vector<double> detail::stationary_part(const KernelTerm& term, const KernelCompositionParams& p,
                                            std::size_t lags) {
  // Each lag is a product of unit-variance factor values. Constant and linear factors contribute
  // 1.
  std::vector<double> g(lags, 1.0);
  for (std::size_t r = 0; r < lags; ++r) {
    const double d = static_cast<double>(r);
    double v = 1.0;
    for (int32_t c = 0; c < term[kCompositionKernelRbf]; ++c) {
      const double q = d / p.rbf_length_scale;
      v = v * std::exp(-0.5 * (q * q));
    }
    for (int32_t c = 0; c < term[kCompositionKernelPeriodic]; ++c) {
      const double a = std::sin(kPi * d / p.periodic_period) / p.periodic_length_scale;
      v = v * std::exp(-2.0 * (a * a));
    }
    for (int32_t c = 0; c < term[kCompositionKernelRq]; ++c) {
      // Per rational-quadratic factor: (1 + d^2 / (2 alpha l^2))^(-alpha).
      v = v * std::pow(1.0 + d * d / (2.0 * p.rq_alpha * p.rq_length_scale * p.rq_length_scale), -p.rq_alpha);
    }
    if (term[kCompositionKernelWhite] > 0 && r > 0) v = 0.0;
    g[r] = v;
  }
  return g;
}

Status kernel_composition_check(const KernelCompositionParams& p) {
  if (p.max_kernels < 1 || p.max_kernels > kMaxDrawnKernels) {
    return Status::error("max_kernels must be in [1, " + std::to_string(kMaxDrawnKernels) + "], got " +
                         std::to_string(p.max_kernels));
  }
  for (Status s : {non_negative_finite(p.linear_sigma_0, "linear_sigma_0"),
                   non_negative_finite(p.linear_variance, "linear_variance"),
                   positive_finite(p.rbf_length_scale, "rbf_length_scale"),
                   non_negative_finite(p.rbf_variance, "rbf_variance"),
                   positive_finite(p.periodic_period, "periodic_period"),
                   positive_finite(p.periodic_length_scale, "periodic_length_scale"),
                   non_negative_finite(p.periodic_variance, "periodic_variance"),
                   positive_finite(p.rq_length_scale, "rq_length_scale"), positive_finite(p.rq_alpha, "rq_alpha"),
                   non_negative_finite(p.rq_variance, "rq_variance"),
                   non_negative_finite(p.constant_value, "constant_value"),
                   non_negative_finite(p.white_noise_level, "white_noise_level")}) {
    if (!s) return s;
  }
  // The finite-and-positive test passes first, then this tighter lower bound.
  if (p.periodic_length_scale < kMinPeriodicLengthScale) {
    return Status::error("periodic_length_scale must be >= 0.05");
  }
  std::vector<int32_t> codes;
  if (Status s = read_codes(p.composition, codes); !s) return s;
  // An empty array is valid, because a composition is drawn per series.
  if (codes.empty()) return Status::ok();
  std::vector<KernelTerm> terms;
  return expand_composition(codes, terms);
}

void kernel_composition_series(std::span<double> out, const KernelCompositionParams& p, uint64_t seed) {
  const std::size_t n = out.size();
  if (n == 0) return;
  Rng rng(seed);
  std::vector<int32_t> codes;
  // An invalid composition here is an internal error, so p must already have passed
  // kernel_composition_check.
  if (!read_codes(p.composition, codes)) internal_abort("kernel_composition: unchecked composition");
  // Drawing the composition uses the Rng before any sample.
  if (codes.empty()) codes = draw_composition(p.max_kernels, rng);
  std::vector<KernelTerm> terms;
  if (!expand_composition(codes, terms)) internal_abort("kernel_composition: unchecked composition");

  for (std::size_t t = 0; t < n; ++t) out[t] = 0.0;
  std::vector<double> y(n);
  // Terms that differ only in linear and constant factors share their stationary sampler.
  std::map<std::array<int32_t, 4>, StationarySampler> samplers;
  for (const KernelTerm& term : terms) {
    const double c = term_variance(term, p);
    const int32_t lin = term[kCompositionKernelLinear];
    // The key holds the rbf, periodic and rq counts plus a single white flag, since any white
    // count makes the same iid sampler.
    const std::array<int32_t, 4> stationary{term[kCompositionKernelRbf], term[kCompositionKernelPeriodic], term[kCompositionKernelRq],
                                            term[kCompositionKernelWhite] > 0 ? 1 : 0};
    auto found = samplers.find(stationary);
    if (found == samplers.end()) found = samplers.emplace(stationary, make_sampler(term, p, n)).first;
    const StationarySampler& sampler = found->second;
    for (int32_t j = 0; j <= lin; ++j) {
      sampler.draw(y.data(), n, rng);
      // sqrt(c C(L, j)) sigma_0^(L - j) t^j
      double a = std::sqrt(c * binomial(lin, j));
      for (int32_t r = 0; r < lin - j; ++r) a = a * p.linear_sigma_0;
      // The draw is already made, so skipping a zero coefficient leaves the Rng stream unchanged.
      if (a == 0.0) continue;
      for (std::size_t t = 0; t < n; ++t) {
        double f = a;
        // This forms t^j, with j = 0 giving 1.
        for (int32_t r = 0; r < j; ++r) f = f * static_cast<double>(t);
        out[t] = out[t] + f * y[t];
      }
    }
  }
}

}  // namespace velmora
