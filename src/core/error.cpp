/*
 * Error chains are linked through shared pointers to const causes, and both the text and the code
 * lookup walk them from the outermost error inwards.
 */
#include "core/error.h"

#include <cerrno>
#include <cstring>

namespace brenvik {

Error Error::wrap(std::string context, Error cause) {
  Error e(std::move(context));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

std::string Error::what() const {
  std::string text = message_;
  for (const Error* c = cause(); c != nullptr; c = c->cause()) {
    text += ": ";
    text += c->message_;
  }
  return text;
}

Error errnoError(std::string_view context) {
  // Saved first, since building the strings below may allocate and change errno.
  const int err = errno;
  return Error::wrap(std::string(context), Error(std::strerror(err)));
}

bool Error::is(ErrorCode code) const {
  for (const Error* e = this; e != nullptr; e = e->cause()) {
    if (e->code_ == code) return true;
  }
  return false;
}

}  // namespace brenvik
