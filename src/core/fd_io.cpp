/*
 * Loops over write(), dropping the bytes each call accepted; empty input succeeds without a call.
 */
#include "core/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace brenvik {

bool writeAll(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace brenvik
