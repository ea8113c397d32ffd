// Error plumbing shared by every core. Cores never touch Python: they report
// ordinary failures as message strings (turned into ValueError by the frame)
// and failed internal checks by throwing InternalAbortError (InternalAbort).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace velmora {

// A failed internal check (bad sampler parameter and similar).
class InternalAbortError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void internal_abort(const std::string& message) {
  throw InternalAbortError(message);
}

// An ordinary validation failure inside a core; becomes ValueError.
class ValueErrorEx : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Result of a core that may fail with a message. Empty message means success.
class Status {
 public:
  Status() = default;
  static Status ok() { return Status(); }
  static Status error(std::string message) {
    Status s;
    s.failed_ = true;
    s.message_ = std::move(message);
    return s;
  }
  bool is_ok() const { return !failed_; }
  explicit operator bool() const { return !failed_; }
  const std::string& message() const { return message_; }

 private:
  bool failed_ = false;
  std::string message_;
};

}  // namespace velmora
