// Python entries of the augmentation submodule.
#include "bindings/dtw.hpp"
#include "bindings/features.hpp"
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
    VELMORA_FN("mar_features_batch", "(scalars, arrays, lengths, seeds, period=None, n_workers=0)",
               "Score independent native MAR draws in one pool; failed candidates return None.",
               mar_features_batch),
    VELMORA_FN("classical_decompose", "(values, period=None)", nullptr, classical_decompose),
    VELMORA_FN("compute_features", "(values, period=None)", nullptr, compute_features),
    VELMORA_FN("compute_feature_set", "(values, period=None, window_size=None)", nullptr,
               compute_feature_set),
    VELMORA_FN("compute_feature_set_batch",
               "(values, offsets, period=None, window_size=None, n_workers=0)",
               "Native feature rows for a flat panel in one call; returns n_series * 12 values.",
               compute_feature_set_batch),
    VELMORA_FN("moving_block_bootstrap", "(values, block_size, seed, period=None)", nullptr,
               moving_block_bootstrap),
    VELMORA_FN("moving_block_bootstrap_many", "(values, block_size, seeds, period=None)", nullptr,
               moving_block_bootstrap_many),
};

}  // namespace

std::span<const frame::FunctionRow> augmentation_rows() { return kRows; }

}  // namespace velmora::bindings
