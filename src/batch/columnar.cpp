#include "batch/columnar.hpp"

#include <algorithm>

#include "common/memory_budget.hpp"
#include "parallel/pool.hpp"

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <cstdlib>
#include <new>

namespace velmora {

namespace {
constexpr std::size_t kHugePage = std::size_t{2} << 20;
}  // namespace

void* allocate_buffer(std::size_t bytes) {
  void* p = nullptr;
  if (bytes >= 2 * kHugePage) {
    // aligned_alloc wants a multiple of the alignment.
    const std::size_t rounded = add_sat(bytes, kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (p != nullptr) madvise(p, rounded, MADV_HUGEPAGE);  // advice only: failure changes nothing
#endif
  } else {
    p = std::malloc(bytes > 0 ? bytes : 1);
  }
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_zeroed(std::size_t bytes) {
  void* p = std::calloc(bytes > 0 ? bytes : 1, 1);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void free_buffer(void* p) { std::free(p); }

namespace {

// Offsets of n lists with the given sizes (a negative size counts as 0).
template <class Size>
OwnedArray<int64_t> offsets_of(std::size_t n, Size&& size_of) {
  OwnedArray<int64_t> offsets(n + 1);
  int64_t total = 0;
  offsets.data()[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    total += std::max<int64_t>(0, static_cast<int64_t>(size_of(i)));
    offsets.data()[i + 1] = total;
  }
  return offsets;
}

// Index lists are short and their sizes are only known once a series is
// made, so each series keeps its own until the pass ends; a disabled
// injection keeps none and gives n empty lists.
struct IndexParts {
  bool enabled = false;
  std::vector<std::vector<int64_t>> parts;

  void prepare(bool on, std::size_t n) {
    enabled = on;
    if (on) parts.resize(n);
  }

  FlatLists<int64_t> gather(std::size_t n) {
    FlatLists<int64_t> out;
    if (!enabled) {
      // All zero: the serial tail of the pass writes nothing here.
      out.offsets = OwnedArray<int64_t>::zeroed(n + 1);
      out.values = OwnedArray<int64_t>(0);
      return out;
    }
    out.offsets = offsets_of(n, [&](std::size_t i) { return parts[i].size(); });
    out.values = OwnedArray<int64_t>(static_cast<std::size_t>(out.offsets.data()[n]));
    int64_t* dst = out.values.data();
    for (std::vector<int64_t>& p : parts) {
      dst = std::copy(p.begin(), p.end(), dst);
      std::vector<int64_t>().swap(p);
    }
    return out;
  }
};

struct SpecState {
  std::size_t n = 0;
  ColumnarBatch batch;
  IndexParts cp, anom, miss;
};

}  // namespace

Status run_columnar_batches(const std::vector<BatchSpec>& specs, parallel::WorkerPool& pool,
                            std::vector<ColumnarBatch>& out) {
  out.clear();
  std::vector<SpecState> states(specs.size());
  // first[s] is the pass index of series 0 of spec s.
  std::vector<std::size_t> first(specs.size() + 1, 0);
  std::size_t value_bytes = 0;
  for (std::size_t s = 0; s < specs.size(); ++s) {
    SpecState& st = states[s];
    const BatchSpec& spec = specs[s];
    st.n = spec.n_series();
    first[s + 1] = first[s] + st.n;
    st.batch.values.offsets = offsets_of(st.n, [&](std::size_t i) { return spec.lengths[i]; });
    value_bytes = add_sat(value_bytes, mul_sat(static_cast<std::size_t>(st.batch.values.offsets.data()[st.n]),
                                               sizeof(double)));
  }
  require_memory(value_bytes);
  for (std::size_t s = 0; s < specs.size(); ++s) {
    SpecState& st = states[s];
    st.batch.values.values = OwnedArray<double>(static_cast<std::size_t>(st.batch.values.offsets.data()[st.n]));
    st.cp.prepare(specs[s].pattern.changepoints, st.n);
    st.anom.prepare(specs[s].pattern.anomalies, st.n);
    st.miss.prepare(specs[s].pattern.missing_data, st.n);
  }

  Status status = parallel::map_indexed(pool, first.back(), parallel::Keep::lowest_index, [&](std::size_t j) {
    const std::size_t s = static_cast<std::size_t>(std::upper_bound(first.begin(), first.end(), j) -
                                                    first.begin()) - 1;
    const std::size_t i = j - first[s];
    SpecState& st = states[s];
    // A disabled injection never writes its list.
    std::vector<int64_t> unused;
    std::vector<int64_t>& cp = st.cp.enabled ? st.cp.parts[i] : unused;
    std::vector<int64_t>& anom = st.anom.enabled ? st.anom.parts[i] : unused;
    std::vector<int64_t>& miss = st.miss.enabled ? st.miss.parts[i] : unused;
    double* data = st.batch.values.values.data() + st.batch.values.offsets.data()[i];
    return generate_into(specs[s], i, data, cp, anom, miss);
  });
  if (!status) return status;

  out.reserve(states.size());
  for (SpecState& st : states) {
    st.batch.cp_indices = st.cp.gather(st.n);
    st.batch.anom_indices = st.anom.gather(st.n);
    st.batch.miss_indices = st.miss.gather(st.n);
    out.push_back(std::move(st.batch));
  }
  return status;
}

}  // namespace velmora
