#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <type_traits>

#include "core/unique_fd.h"

namespace brenvik::ssh {

// True while the session is connected and libssh has not seen it closed.
inline bool sessionAlive(ssh_session s) {
  return ssh_is_connected(s) != 0 && (ssh_get_status(s) & (SSH_CLOSED | SSH_CLOSED_ERROR)) == 0;
}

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
