// A list of DTW series taken from Python, and neighbour lists given back:
// the pieces the DTW bindings and the neighbours module share.
#pragma once

#include <span>
#include <vector>

#include "augmentation/neighbors.hpp"
#include "frame/frame.hpp"

namespace velmora::bindings {

using Series = std::vector<std::vector<double>>;

// Each item copied while the lock is held, so the cores run on owned data.
inline bool copy_array_item(PyObject* o, std::vector<double>& v) {
  return frame::convert::copy_f64_array(o, v);
}

inline bool take_series(frame::Args& a, Series& out) { return a.sequence(out, copy_array_item); }

inline std::vector<std::span<const double>> spans_of(const Series& s) {
  return std::vector<std::span<const double>>(s.begin(), s.end());
}

// One list of (index, distance) tuples per series.
inline PyObject* wrap_neighbor_lists(const std::vector<std::vector<augmentation::DtwNeighbor>>& lists) {
  return frame::list_of(lists.size(), [&](std::size_t i) {
    return frame::list_of(lists[i].size(), [&](std::size_t k) {
      const augmentation::DtwNeighbor& nb = lists[i][k];
      return Py_BuildValue("(Kd)", static_cast<unsigned long long>(nb.index), nb.distance);
    });
  });
}

}  // namespace velmora::bindings
