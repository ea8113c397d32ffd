// Declared per-argument rules of the generators and the one place their
// messages are written. The Python entries and the batch adapters generated
// from velmora/catalog.py both call these, so a rule reads the same on
// either path ("step_hours must be > 0", batch "energy_load: step_hours must
// be > 0").
#pragma once

#include <cstdint>
#include <string>

#include "common/errors.hpp"

namespace velmora::rules {

inline Status positive(const char* name, int32_t v) {
  return v < 1 ? Status::error(std::string(name) + " must be > 0") : Status::ok();
}
inline Status positive(const char* name, uint64_t v) {
  return v < 1 ? Status::error(std::string(name) + " must be > 0") : Status::ok();
}
inline Status positive(const char* name, double v) {
  return v <= 0.0 ? Status::error(std::string(name) + " must be > 0") : Status::ok();
}
inline Status non_negative(const char* name, int32_t v) {
  return v < 0 ? Status::error(std::string(name) + " must be >= 0") : Status::ok();
}

// A failure of the batch path names its kind: "<kind>: <message>".
inline Status in_kind(const char* kind, const Status& st) {
  return st ? st : st.prefixed(std::string(kind) + ": ");
}

}  // namespace velmora::rules
