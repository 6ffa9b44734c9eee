#pragma once

#include <cstdint>

#include "core/error.h"
#include "ssh/auth.h"
#include "ssh/ssh_handles.h"
#include "ssh/target.h"

namespace brenvik::ssh {

// Each blocking step of the handshake and of authentication gives up after
// this long, so a server that stops answering can never hang the start.
inline constexpr long kHandshakeTimeoutSeconds = 30;
// The same for each authentication request. Shorter, because libssh keeps
// waiting out the full time when the server hangs up in the middle (sshd's
// MaxAuthTries), instead of seeing the closed connection.
inline constexpr long kAuthTimeoutSeconds = 10;

// Dials the host, checks its host key against OpenSSH's known_hosts files and
// authenticates with the methods in order. The error is the bare cause; the
// caller adds "dial host:port".
Result<SSHSessionPtr> dialAndAuthenticate(const Target& target, std::int64_t port, AuthMethods methods);

}  // namespace brenvik::ssh
