#pragma once

#include <string_view>

namespace brenvik {

// Writes all of `bytes` to fd: again after EINTR, on after a partial write.
// False when a write fails (errno says why) or writes nothing. Only calls
// write(), so a signal handler may use it.
bool writeAll(int fd, std::string_view bytes) noexcept;

}  // namespace brenvik
