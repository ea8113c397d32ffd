// Python entries of the distributions submodule: element-wise maps over a
// float64 array, read in place while the interpreter lock is released.
#include "bindings/tables.hpp"
#include "distributions/special.hpp"

namespace velmora::bindings {
namespace {

using frame::Args;
using frame::ArrayView;

// The output is allocated while the lock is held; only the loop runs released, reading the
// caller's array in place.
template <class F>
PyObject* map_elements(const ArrayView<const double>& in, F&& f) {
  std::vector<double> out(in.size);
  // A false return means a Python error is already set, and the output is dropped.
  if (!frame::run_released([&] {
        const double* x = in.data;
        // The output has the same length as the input; an empty input gives an empty array.
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = f(x[i]);
      }))
    return nullptr;
  return frame::wrap_f64(std::move(out));
}

PyObject* norm_cdf(Args& a) {
  ArrayView<const double> x;
  if (!a.array(x)) return nullptr;
  // Each entry reads its arguments in positional order, then maps every element independently.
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
  // Scalar parameters are captured by value, so the released loop touches no Python objects.
  return map_elements(x, [df](double v) { return t_cdf_approx(v, df); });
}

PyObject* gamma_ppf(Args& a) {
  ArrayView<const double> u;
  double shape, scale;
  if (!a.array(u) || !a.float64(shape) || !a.float64(scale)) return nullptr;
  // Shape and scale are passed unchanged; the core handles their ranges.
  return map_elements(u, [shape, scale](double v) { return gamma_ppf_newton(v, shape, scale); });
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
