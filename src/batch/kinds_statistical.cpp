// Batch adapters of the statistical generators.
#include "batch/kinds.hpp"
#include "generators/statistical/basic.hpp"
#include "generators/statistical/ets.hpp"
#include "generators/statistical/inar.hpp"
#include "generators/statistical/sarima.hpp"

namespace velmora::kinds {

VELMORA_KIND_ADAPTER(random_walk) {
  (void)arrays;
  random_walk_series(out, length, s[0], s[1], s[2], seed, InnovationSpec{scalar_int(s[3]), s[4]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(seasonal) {
  (void)arrays;
  seasonal_series(out, length, scalar_int(s[0]), s[1], s[2], s[3], s[4], seed,
                  InnovationSpec{scalar_int(s[5]), s[6]});
  return Status::ok();
}

// The layout checks run here so a bad row is a ValueError naming the kind.
VELMORA_KIND_ADAPTER(sarima) {
  const int32_t n = static_cast<int32_t>(length);  // lengths come from an int32 array
  const int32_t d = scalar_int(s[0]);
  const int32_t seasonal_d = scalar_int(s[1]);
  const int32_t seasonal_period = scalar_int(s[2]);
  const int32_t burn_in = scalar_int(s[6]);
  const Status valid = sarima_check(n, d, seasonal_d, seasonal_period, burn_in);
  if (!valid) return Status::error("sarima: " + valid.message());
  sarima_series(out, n, arrays[0], arrays[1], d, seasonal_d, seasonal_period, s[3], s[4], s[5],
                burn_in, seed, InnovationSpec{scalar_int(s[7]), s[8]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(ets) {
  const int32_t seasonal_type = scalar_int(s[2]);
  const int32_t seasonal_period = scalar_int(s[3]);
  const Status valid = ets_check(seasonal_type, seasonal_period, arrays[0].size());
  if (!valid) return Status::error("ets: " + valid.message());
  ets_series(out, length, scalar_int(s[0]), scalar_int(s[1]), seasonal_type, seasonal_period,
             s[4], s[5], arrays[0], s[6], s[7], s[8], s[9], scalar_flag(s[10]), s[11], seed,
             InnovationSpec{scalar_int(s[12]), s[13]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(inar) {
  const int32_t p = scalar_int(s[0]);
  const Status valid = inar_check(p, arrays[0].size());
  if (!valid) return Status::error("inar: " + valid.message());
  inar_series(out, length, p, arrays[0], scalar_int(s[1]), s[2], s[3], seed);
  return Status::ok();
}

}  // namespace velmora::kinds
