#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "ssh/auth.h"
#include "ssh/client.h"
#include "ssh/session.h"
#include "ssh/ssh_config.h"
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

// How the session of one hop reaches its host.
struct HopTransport {
  std::string proxyCommand;  // run by libssh (SSH_OPTIONS_PROXYCOMMAND); "" for none
  UniqueFd socket;           // a channel through the previous hop; empty: dial the host
};

// Connects to the hop (over the transport), checks its host key against the
// hop's known_hosts files and authenticates with the methods in order. The
// agent's socket is handed to the session (methods.agent is empty
// afterwards); the keys stay in methods. canPrompt: whether authentication
// may ask on the terminal (not on a reconnect). The error is the bare cause.
Result<SSHSessionPtr> dialHop(const Hop& hop, HopTransport via, AuthMethods& methods, bool canPrompt = true);

// dialHop for a direct connection to target and port with OpenSSH's
// default known_hosts files.
Result<SSHSessionPtr> dialAndAuthenticate(const Target& target, std::int64_t port, AuthMethods& methods,
                                          bool canPrompt = true);

// How a client connected, for dialling again. The keys unlocked at the first
// connect stay in memory for the whole run, so that a reconnect never has to
// ask for a passphrase; the agent is asked afresh each time.
struct LinkPlan {
  ResolvedLink link;
  std::vector<AuthMethods> methods;  // per hop; the agent is looked up again per dial
  ConnectOptions options;
};

// "host:port" of a hop as the user named it, the context of its errors.
std::string hopAddress(const Hop& hop);

// A lost link through a jump host, named: "connection lost: jump host
// ADDRESS: CAUSE".
Error lostThrough(const std::string& jumpAddress, const Error& why);

// The sessions of one dialled link: the jump hosts' in order, then the
// target's, each running over a channel of the one before.
struct LinkSessions {
  std::vector<std::shared_ptr<Session>> jumps;
  std::vector<std::string> jumpAddresses;
  std::shared_ptr<Session> target;

  // Closes the target's session first, then the jump hosts' from the last.
  void close();
};

// Dials and authenticates every hop along the plan and starts their
// sessions. Bounded: each hop by the handshake and auth timeouts, each
// channel through a jump host by the handshake timeout. canPrompt as for
// dialHop.
Result<LinkSessions> dialLink(LinkPlan& plan, bool canPrompt);

}  // namespace brenvik::ssh
