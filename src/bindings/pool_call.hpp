// Runs a parallel core on the pool a call's n_workers selects, with the
// interpreter lock released. A pool that cannot be built is the status.
#pragma once

#include <memory>

#include "common/errors.hpp"
#include "frame/frame.hpp"
#include "parallel/pool.hpp"

namespace velmora::bindings {

// work(pool) returns a Status. Returns false with a Python error set when
// the core threw; otherwise `status` holds the outcome.
template <class Work>
bool run_on_pool(uint64_t n_workers, Status& status, Work&& work) {
  return frame::run_released([&] {
    std::shared_ptr<parallel::WorkerPool> pool = parallel::choose_pool(n_workers, status);
    if (!pool) return;
    status = work(*pool);
  });
}

}  // namespace velmora::bindings
