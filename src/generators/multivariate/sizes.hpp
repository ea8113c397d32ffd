// Expected-size messages for matrix arguments. Products of two 64-bit
// dimensions are formed in 128 bits so that no size check can wrap around.
#pragma once

#include <cstddef>
#include <string>

namespace velmora::sizes {

using Wide = unsigned __int128;

inline std::string to_string(Wide v) {
  if (v == 0) return "0";
  std::string s;
  while (v != 0) {
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return s;
}

// "<name> must have <what> = <expected> values, got <got>"
inline std::string mismatch(const char* name, const char* what, Wide expected, std::size_t got,
                            bool at_least = false) {
  return std::string(name) + " must have " + (at_least ? "at least " : "") + what + " = " +
         to_string(expected) + " values, got " + std::to_string(got);
}

}  // namespace velmora::sizes
