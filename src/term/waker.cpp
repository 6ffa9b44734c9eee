#include "term/waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace brenvik::term {

Result<std::shared_ptr<Waker>> Waker::create() {
  UniqueFd fd(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return std::unexpected(errnoError("eventfd"));
  return std::shared_ptr<Waker>(new Waker(std::move(fd)));
}

void Waker::wake() const {
  const std::uint64_t one = 1;
  // A full counter (EAGAIN) still leaves the fd readable: nothing is lost.
  while (write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Waker::drain() const {
  std::uint64_t count = 0;
  while (read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace brenvik::term
