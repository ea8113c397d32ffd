// Batch adapters of the multivariate generators.
#include "batch/generated/multivariate_adapters.inc"
#include "generators/multivariate/state_space.hpp"

namespace velmora::kinds {

// The dimensions are read as sizes, wider than the Python entry's int32.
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

}  // namespace velmora::kinds
