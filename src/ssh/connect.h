#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "ssh/auth.h"
#include "ssh/client.h"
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

// Dials the host, checks its host key against OpenSSH's known_hosts files
// and authenticates with the methods in order. The agent's socket is handed to
// the session (methods.agent is empty afterwards); the keys stay in methods.
// The error is the bare cause; the caller adds "host:port".
// A passphrase is asked for only when canPrompt is set.
Result<SSHSessionPtr> dialAndAuthenticate(const Target& target, std::int64_t port, AuthMethods& methods,
                                          bool canPrompt);

// How a client connected, for dialling again. The keys unlocked at the first
// connect stay in memory for the whole run, so that a reconnect never has to
// ask for a passphrase; the agent is asked afresh each time.
struct LinkPlan {
  Target target;
  std::int64_t port = 0;
  std::string address;  // "host:port", the context of connect errors
  AuthMethods methods;  // the keys; the agent is looked up again per dial
  ConnectOptions options;
  bool canPrompt = true;  // the first dial; reconnects never ask
};

// Dials and authenticates along the plan and starts the session on it.
Result<std::shared_ptr<Session>> dialSession(LinkPlan& plan);

}  // namespace brenvik::ssh
