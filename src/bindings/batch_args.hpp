// Argument conversion of the batch entries, shared by velmora._lib.batch and
// velmora._columnar so both accept the same inputs with the same errors.
// Everything the workers read is copied into owned BatchSpecs while the
// interpreter lock is held.
#pragma once

#include <cstdint>
#include <vector>

#include "batch/batch.hpp"
#include "frame/frame.hpp"

namespace velmora::bindings {

// Arguments of generate_batch. Returns false with a Python error set.
bool read_batch_args(frame::Args& a, BatchSpec& spec, uint64_t& n_workers);

// An injection config dict (the pi_config of the batch entries).
PatternConfig read_pattern_config(PyObject* dict);

// Arguments of generate_multi_batch; every spec's pi_seeds are checked too.
bool read_multi_batch_args(frame::Args& a, std::vector<BatchSpec>& specs, uint64_t& n_workers);

}  // namespace velmora::bindings
