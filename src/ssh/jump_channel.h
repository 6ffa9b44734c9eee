#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/error.h"
#include "core/unique_fd.h"
#include "ssh/session.h"

namespace brenvik::ssh {

// Opens a direct-tcpip channel on the jump host's session to host:port (as
// ssh -W does) and returns one end of a socket pair whose other end the
// jump host's I/O thread pumps to and from that channel, for the next
// session's SSH_OPTIONS_FD. The pump ends when either side ends: the channel
// closing shuts the socket for writing, the socket's peer closing ends the
// channel, and the jump host's session ending closes the socket once that
// session has recorded why it ended (so the session over it sees its link
// drop and finds the jump host's reason under it). Waits at most `timeout`
// for the jump host to open the channel.
Result<UniqueFd> openJumpChannel(Session& jumpHost, const std::string& host, std::uint16_t port,
                                 std::chrono::milliseconds timeout);

}  // namespace brenvik::ssh
