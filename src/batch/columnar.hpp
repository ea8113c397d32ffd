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
#include "common/memory_budget.hpp"

namespace velmora {

// Uninitialised memory for a result buffer; large buffers are aligned to and
// advised for huge pages, which cuts the page faults of the first write (as
// NumPy does for its own large arrays). Throws std::bad_alloc. Release with
// free_buffer.
void* allocate_buffer(std::size_t bytes);
// Zero-filled memory; fresh pages are not written, only mapped on first read.
void* allocate_zeroed(std::size_t bytes);
void free_buffer(void* p);

// A heap array whose ownership can be released to another owner, which
// frees it with free_buffer. Elements are trivial and left uninitialised.
template <class T>
class OwnedArray {
 public:
  OwnedArray() = default;
  explicit OwnedArray(std::size_t n)
      : data_(static_cast<T*>(allocate_buffer(mul_sat(n, sizeof(T))))), size_(n) {}
  static OwnedArray zeroed(std::size_t n) { return OwnedArray(static_cast<T*>(allocate_zeroed(mul_sat(n, sizeof(T)))), n); }

  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  T* release() {
    size_ = 0;
    return data_.release();
  }

 private:
  struct Free {
    void operator()(T* p) const { free_buffer(p); }
  };
  OwnedArray(T* data, std::size_t n) : data_(data), size_(n) {}
  std::unique_ptr<T[], Free> data_;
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

// One ColumnarBatch per spec. On failure `out` is cleared and the status is
// that of the lowest failing series, counted across the specs in order,
// whatever the worker count.
Status run_columnar_batches(const std::vector<BatchSpec>& specs, parallel::WorkerPool& pool,
                            std::vector<ColumnarBatch>& out);

}  // namespace velmora
