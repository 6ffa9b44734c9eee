#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace brenvik {

// What kind of failure an error (or any error it wraps) stands for, where a
// caller has to tell failures apart.
enum class ErrorCode {
  kGeneric,
  kPassphraseMissing,  // an encrypted key was parsed without a passphrase
  kHostKeyChanged,     // the server's host key is not the one known_hosts lists
};

// An error value: a message, optionally wrapping the error that caused it.
// what() prints the whole chain as "context: cause: cause's cause".
class Error {
 public:
  explicit Error(std::string message, ErrorCode code = ErrorCode::kGeneric)
      : message_(std::move(message)), code_(code) {}

  // "context: cause", keeping the cause (and its code) inside.
  static Error wrap(std::string context, Error cause);

  std::string what() const;
  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // True when this error or any error it wraps carries the code.
  bool is(ErrorCode code) const;

 private:
  std::string message_;
  ErrorCode code_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

// "context: <strerror(errno)>" for the errno a failed system call left;
// errno is read before anything else happens.
Error errnoError(std::string_view context);

inline std::unexpected<Error> fail(std::string message, ErrorCode code = ErrorCode::kGeneric) {
  return std::unexpected<Error>(Error(std::move(message), code));
}

}  // namespace brenvik
