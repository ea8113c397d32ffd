// Batch adapters of the multivariate generators.
#include "batch/kinds.hpp"
#include "generators/multivariate/linear.hpp"
#include "generators/multivariate/spectral.hpp"

namespace velmora::kinds {

VELMORA_KIND_ADAPTER(state_space) {
  const std::size_t state_dim = scalar_size(s[0]);
  const std::size_t obs_dim = scalar_size(s[1]);
  // The output is the first observation component, so there must be one.
  if (obs_dim == 0) return Status::error("state_space: obs_dim must be > 0");
  const StateSpaceArrays a{arrays[0], arrays[1], arrays[2], arrays[3], arrays[4], arrays[5]};
  if (Status st = check_state_space_sizes(state_dim, obs_dim, a); !st) {
    return Status::error("state_space: " + st.message());
  }
  generate_state_space(out, length, state_dim, obs_dim, a, seed,
                       InnovationSpec{scalar_int(s[2]), s[3]});
  return Status::ok();
}

VELMORA_KIND_ADAPTER(fbm) {
  (void)arrays;
  generate_fbm(out, length, s[0], s[1], s[2], scalar_flag(s[3]), scalar_int(s[4]), seed);
  return Status::ok();
}

VELMORA_KIND_ADAPTER(gaussian_process) {
  (void)arrays;
  generate_gaussian_process(out, length, scalar_int(s[0]), s[1], s[2], s[3], s[4], s[5], seed);
  return Status::ok();
}

}  // namespace velmora::kinds
