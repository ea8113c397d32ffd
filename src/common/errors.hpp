// The one error channel of the cores. A core that can fail returns a Status:
// a kind and a message. Code that cannot return one (a sampler deep in a
// loop, a failed internal check) throws it inside a StatusError. Cores never
// touch Python: the frame turns a Status into the Python exception of its
// kind in one place (frame::fail), whichever way it travelled.
#pragma once

#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

namespace velmora {

class Status {
 public:
  enum class Kind {
    ok,
    value,     // the caller's input is refused: ValueError
    memory,    // not enough memory: MemoryError
    internal,  // a failed internal check: InternalAbort
  };

  Status() = default;
  static Status ok() { return Status(); }
  static Status error(std::string message) { return Status(Kind::value, std::move(message)); }
  static Status internal(std::string message) { return Status(Kind::internal, std::move(message)); }
  // An empty message gives Python's bare MemoryError.
  static Status memory(std::string message = {}) { return Status(Kind::memory, std::move(message)); }

  bool is_ok() const { return kind_ == Kind::ok; }
  explicit operator bool() const { return is_ok(); }
  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // The same failure with `prefix` in front of its message.
  Status prefixed(const std::string& prefix) const { return Status(kind_, prefix + message_); }

 private:
  Status(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  Kind kind_ = Kind::ok;
  std::string message_;
};

// A Status on its way out of code that cannot return one.
class StatusError : public std::exception {
 public:
  explicit StatusError(Status status) : status_(std::move(status)) {}
  const Status& status() const { return status_; }
  const char* what() const noexcept override { return status_.message().c_str(); }

 private:
  Status status_;
};

// A failed internal check (bad sampler parameter and similar).
[[noreturn]] inline void internal_abort(const std::string& message) {
  throw StatusError(Status::internal(message));
}

// The Status of an exception caught from a core: a StatusError's own, out of
// memory for bad_alloc and length_error, internal for anything else.
inline Status status_of(const std::exception_ptr& exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const StatusError& e) {
    return e.status();
  } catch (const std::bad_alloc&) {
    return Status::memory();
  } catch (const std::length_error&) {
    return Status::memory();
  } catch (const std::exception& e) {
    return Status::internal(e.what());
  } catch (...) {
    return Status::internal("unknown internal error");
  }
}

}  // namespace velmora
