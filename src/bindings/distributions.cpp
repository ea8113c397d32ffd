// Python entries of the distributions submodule: element-wise maps over a
// float64 array, read in place while the interpreter lock is released.
#include <algorithm>

#include "bindings/tables.hpp"
#include "distributions/special.hpp"
#include "parallel/pool.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;
using frame::ArrayView;

// Inputs of two chunks or more are cut into chunks for the default pool;
// the chunk is shorter for the costlier functions so that a pass is worth
// its start-up. Every element is computed on its own by the same function,
// so the split changes no bit.
constexpr std::size_t kCheapChunk = 16384;  // closed forms, a few ns per value
constexpr std::size_t kTCdfChunk = 2048;    // a continued fraction per value
constexpr std::size_t kGammaChunk = 512;    // several Newton steps per value

// fill(x, y, n) writes y[i] for i < n from x[i] alone.
template <class Fill>
PyObject* map_chunks(const ArrayView<const double>& in, std::size_t chunk, const Fill& fill) {
  std::vector<double> out(in.size);
  if (!frame::run_released([&] {
        const double* x = in.data;
        double* y = out.data();
        const std::size_t n = out.size();
        if (n < 2 * chunk) {
          fill(x, y, n);
          return;
        }
        parallel::default_pool().for_each_index((n + chunk - 1) / chunk, [&](std::size_t c) {
          const std::size_t begin = c * chunk;
          fill(x + begin, y + begin, std::min(n - begin, chunk));
        });
      }))
    return nullptr;
  return frame::wrap_f64(std::move(out));
}

template <class F>
PyObject* map_elements(const ArrayView<const double>& in, const F& f, std::size_t chunk = kCheapChunk) {
  return map_chunks(in, chunk, [&f](const double* x, double* y, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) y[i] = f(x[i]);
  });
}

PyObject* norm_cdf(Args& a) {
  ArrayView<const double> x;
  if (!a.array(x)) return nullptr;
  return map_elements(x, [](double v) { return norm_cdf_approx(v); });
}

PyObject* norm_ppf(Args& a) {
  ArrayView<const double> p;
  if (!a.array(p)) return nullptr;
  return map_elements(p, [](double v) { return norm_ppf_acklam(v); });
}

PyObject* t_cdf(Args& a) {
  ArrayView<const double> x;
  double df;
  if (!a.array(x) || !a.float64(df)) return nullptr;
  const TCdf cdf(df);
  return map_elements(x, [&cdf](double v) { return cdf(v); }, kTCdfChunk);
}

PyObject* gamma_ppf(Args& a) {
  ArrayView<const double> u;
  double shape, scale;
  if (!a.array(u) || !a.float64(shape) || !a.float64(scale)) return nullptr;
  const GammaQuantile quantile(shape, scale);
  return map_chunks(u, kGammaChunk,
                    [&quantile](const double* x, double* y, std::size_t n) { quantile.fill(x, y, n); });
}

PyObject* expon_ppf_entry(Args& a) {
  ArrayView<const double> u;
  double scale;
  if (!a.array(u) || !a.float64(scale)) return nullptr;
  return map_elements(u, [scale](double v) { return expon_ppf(v, scale); });
}

PyObject* lognorm_ppf_entry(Args& a) {
  ArrayView<const double> u;
  double s, scale;
  if (!a.array(u) || !a.float64(s) || !a.float64(scale)) return nullptr;
  return map_elements(u, [s, scale](double v) { return lognorm_ppf(v, s, scale); });
}

PyObject* uniform_ppf_entry(Args& a) {
  ArrayView<const double> u;
  double loc, scale;
  if (!a.array(u) || !a.float64(loc) || !a.float64(scale)) return nullptr;
  return map_elements(u, [loc, scale](double v) { return uniform_ppf(v, loc, scale); });
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/distributions_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> distributions_rows() { return kRows; }

}  // namespace velmora::bindings
