// What the generated prologues (src/bindings/generated/*_prologues.inc) use
// besides the frame: the declared rules and the core checks report a Status,
// which becomes a ValueError here.
#pragma once

#include "common/errors.hpp"
#include "common/rules.hpp"
#include "frame/frame.hpp"

namespace velmora::bindings {

inline bool valid(const Status& st) {
  if (st) return true;
  frame::value_error(st.message());
  return false;
}

}  // namespace velmora::bindings
