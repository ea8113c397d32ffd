// Python entries of the domain submodule.
#include "bindings/generated/domain_prologues.inc"
#include "bindings/tables.hpp"

namespace velmora::bindings {
namespace {

// Two outputs: the user counts and the event indicators.
PyObject* daily_active_users(frame::Args& a) {
  DailyActiveUsersCall c;
  if (!daily_active_users_args(a, c)) return nullptr;
  std::vector<double> values(static_cast<std::size_t>(c.length));
  std::vector<int32_t> events(static_cast<std::size_t>(c.length));
  if (!frame::run_released([&] { daily_active_users_series(values, events, c.p, c.seed); })) return nullptr;
  return frame::tuple_of({frame::wrap_f64(std::move(values)), frame::wrap_i32(std::move(events))});
}

const frame::FunctionRow kRows[] = {
#include "bindings/generated/domain_rows.inc"
};

}  // namespace

std::span<const frame::FunctionRow> domain_rows() { return kRows; }

}  // namespace velmora::bindings
