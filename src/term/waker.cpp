#include "term/waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brenvik::term {

Result<std::shared_ptr<Waker>> Waker::create() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return std::unexpected(errnoError("eventfd"));
  return std::shared_ptr<Waker>(new Waker(fd));
}

Waker::~Waker() { close(fd_); }

void Waker::wake() const {
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) still leaves the fd readable: nothing is lost.
  while (write(fd_, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Waker::drain() const {
  std::uint64_t count = 0;
  while (read(fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace brenvik::term
