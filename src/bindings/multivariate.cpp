// Python entries of the multivariate submodule.
#include "bindings/generated/multivariate_prologues.inc"
#include "bindings/tables.hpp"
#include "linalg/matrix.hpp"

namespace velmora::bindings {
namespace {

// fbm and gaussian_process refuse an impossible dense request before
// allocating the output.
PyObject* fbm(frame::Args& a) {
  FbmCall c;
  if (!fbm_args(a, c)) return nullptr;
  const auto n = static_cast<std::size_t>(c.length);
  // Only the dense methods and kernels are checked, since they need an n-by-n matrix;
  // PyErr_NoMemory raises MemoryError and returns nullptr before anything is allocated.
  if (fbm_is_dense(c.p.method) && !square_matrix_fits(n)) return PyErr_NoMemory();
  std::vector<double> out(n);
  // The core runs with the interpreter lock released and writes into out; a false result means it
  // threw and a Python error is already set.
  if (!frame::run_released([&] { fbm_series(out, c.p, c.seed); })) return nullptr;
  return frame::wrap_f64(std::move(out));
}

PyObject* gaussian_process(frame::Args& a) {
  GaussianProcessCall c;
  if (!gaussian_process_args(a, c)) return nullptr;
  const auto n = static_cast<std::size_t>(c.length);
  if (gaussian_process_is_dense(c.p.kernel_id) && !square_matrix_fits(n)) return PyErr_NoMemory();
  std::vector<double> out(n);
  if (!frame::run_released([&] { gaussian_process_series(out, c.p, c.seed); })) return nullptr;
  return frame::wrap_f64(std::move(out));
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/multivariate_rows.inc"
};

}  // namespace

// The table has static storage, so the span stays valid for the life of the module.
std::span<const frame::FunctionRow> multivariate_rows() { return kRows; }

}  // namespace velmora::bindings
