#pragma once

#include <libssh/libssh.h>
#include <unistd.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace brenvik::ssh {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct SSHSessionDeleter {
  void operator()(ssh_session s) const {
    ssh_disconnect(s);
    ssh_free(s);
  }
};
// An owned libssh session; disconnected and freed on destruction.
using SSHSessionPtr = std::unique_ptr<std::remove_pointer_t<ssh_session>, SSHSessionDeleter>;

struct SSHEventDeleter {
  void operator()(ssh_event e) const { ssh_event_free(e); }
};
using SSHEventPtr = std::unique_ptr<std::remove_pointer_t<ssh_event>, SSHEventDeleter>;

struct SSHChannelDeleter {
  void operator()(ssh_channel c) const { ssh_channel_free(c); }
};
// An owned libssh channel. Only the thread that owns the session may free it,
// and never from inside one of the channel's callbacks.
using SSHChannelPtr = std::unique_ptr<std::remove_pointer_t<ssh_channel>, SSHChannelDeleter>;

}  // namespace brenvik::ssh
