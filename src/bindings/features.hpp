// Python entries of the decomposition, feature and bootstrap functions of
// the augmentation submodule.
#pragma once

#include "frame/frame.hpp"

namespace velmora::bindings {

PyObject* classical_decompose(frame::Args& a);
PyObject* compute_features(frame::Args& a);
PyObject* compute_feature_set(frame::Args& a);
PyObject* compute_feature_set_batch(frame::Args& a);
PyObject* moving_block_bootstrap(frame::Args& a);
PyObject* moving_block_bootstrap_many(frame::Args& a);
PyObject* mar_features_batch(frame::Args& a);

}  // namespace velmora::bindings
