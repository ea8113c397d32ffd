// Python entries of the DTW, DBA and neighbour-search functions of the
// augmentation submodule.
#pragma once

#include "frame/frame.hpp"

namespace velmora::bindings {

PyObject* dtw_alignment_entry(frame::Args& a);
PyObject* dtw_distance_entry(frame::Args& a);
PyObject* nearest_dtw_neighbors_entry(frame::Args& a);
PyObject* dba_barycenter_entry(frame::Args& a);
PyObject* dba_barycenters_entry(frame::Args& a);

}  // namespace velmora::bindings
