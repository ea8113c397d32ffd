// Python entries of the augmentation submodule.
#include "bindings/dtw.hpp"
#include "bindings/tables.hpp"

namespace velmora::bindings {
namespace {

const frame::FunctionRow kRows[] = {
    VELMORA_FN("dtw_alignment", "(a, b, band=None)", nullptr, dtw_alignment_entry),
    VELMORA_FN("dtw_distance", "(a, b, band=None)", nullptr, dtw_distance_entry),
    VELMORA_FN("nearest_dtw_neighbors", "(series, window_fraction, n_neighbors)", nullptr,
               nearest_dtw_neighbors_entry),
    VELMORA_FN("dba_barycenter", "(reference, neighbors, weights, n_iterations, band=None)",
               nullptr, dba_barycenter_entry),
    VELMORA_FN("dba_barycenters", "(reference, neighbors, weights, n_iterations, band=None)",
               nullptr, dba_barycenters_entry),
};

}  // namespace

std::span<const frame::FunctionRow> augmentation_rows() { return kRows; }

}  // namespace velmora::bindings
