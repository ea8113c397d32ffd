// Columnar batches: every series of a batch written straight into one flat
// values buffer at its offset, the injection indices gathered the same way.
// The buffers are allocated once, uninitialised, and handed on without a
// copy; the values are those of run_batch bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "batch/batch.hpp"

namespace velmora {

// A heap array whose ownership can be released to another owner, which
// frees it with delete[].
template <class T>
class OwnedArray {
 public:
  OwnedArray() = default;
  explicit OwnedArray(std::size_t n) : data_(new T[n]), size_(n) {}  // left uninitialised

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  T* release() {
    size_ = 0;
    return data_.release();
  }

 private:
  std::unique_ptr<T[]> data_;
  std::size_t size_ = 0;
};

// Flat values with n + 1 offsets into them (series i is
// values[offsets[i], offsets[i + 1])).
template <class T>
struct FlatLists {
  OwnedArray<T> values;
  OwnedArray<int64_t> offsets;
};

struct ColumnarBatch {
  FlatLists<double> values;
  FlatLists<int64_t> cp_indices;
  FlatLists<int64_t> anom_indices;
  FlatLists<int64_t> miss_indices;
};

// One ColumnarBatch per spec. On failure `out` is cleared and the status
// (or exception) is that of the lowest failing series, counted across the
// specs in order, whatever the worker count.
Status run_columnar_batches(const std::vector<BatchSpec>& specs, parallel::WorkerPool& pool,
                            std::vector<ColumnarBatch>& out);

}  // namespace velmora
