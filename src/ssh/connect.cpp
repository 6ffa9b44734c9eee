/*
 * Builds authenticated SSH connections, directly or through a chain of jump hosts. dialHop takes
 * one host through options, key exchange, host key check and authentication, in that order, and
 * returns the libssh session. dialLink runs it along the plan's hops, starts a Session on the
 * result and opens a channel there that carries the next hop. A failure on the way closes the
 * sessions started so far and returns the cause with the address of the hop concerned.
 */
#include "ssh/connect.h"

#include <fmt/format.h>

#include "core/quote_text.h"
#include "ssh/auth.h"
#include "ssh/cipher_preference.h"
#include "ssh/error_text.h"
#include "ssh/jump_channel.h"
#include "ssh/known_hosts.h"

namespace brenvik::ssh {

namespace {

// Copies the message out of the session, so the error stays valid after a failed dial frees it.
Error sshError(ssh_session s, std::string_view context = {}) {
  std::string text(context);
  if (!text.empty()) text += ": ";
  const char* msg = ssh_get_error(s);
  text += plainSSHError(msg != nullptr ? msg : "");
  return Error(std::move(text));
}

Status setOptions(ssh_session s, const Hop& hop, const std::string& hostKeyAlgorithms) {
  const bool processConfig = false;
  const int strict = 1;
  const int nodelay = 1;
  const long timeout = kHandshakeTimeoutSeconds;
  // libssh gets options by address and reads an unsigned int for the port, so these locals must
  // keep the exact types it expects.
  const unsigned port = hop.port;
  // HOST first: libssh reads a "user@" prefix there, USER then overrides it.
  // The config was read already (resolveLink): libssh must not read it again.
  const bool ok = ssh_options_set(s, SSH_OPTIONS_HOST, hop.host.c_str()) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_USER, hop.user.c_str()) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_PORT, &port) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) == SSH_OK &&
                  // The host key is checked by checkHostKey; libssh's own
                  // known_hosts reading would only reorder the algorithms.
                  ssh_options_set(s, SSH_OPTIONS_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, "/dev/null") == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_HOSTKEYS, hostKeyAlgorithms.c_str()) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_STRICTHOSTKEYCHECK, &strict) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_NODELAY, &nodelay) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &timeout) == SSH_OK;
  if (!ok) return std::unexpected(sshError(s, "invalid connection settings"));
  // The config's Ciphers, else ours for this CPU. libssh takes a list with
  // names it lacks and refuses one with none it has.
  static const std::string ours = defaultCiphers(thisCpuCrypto());
  const std::string ciphers = cipherList(hop.ciphers, ours);
  if (ssh_options_set(s, SSH_OPTIONS_CIPHERS_C_S, ciphers.c_str()) != SSH_OK ||
      ssh_options_set(s, SSH_OPTIONS_CIPHERS_S_C, ciphers.c_str()) != SSH_OK) {
    return fail("the ssh config's Ciphers " + quoteText(hop.ciphers) + " names no cipher brenvik supports");
  }
  return {};
}

}  // namespace

// An IPv6 name needs brackets to keep its colons apart from the port: "::1" with port 22 gives
// "[::1]:22", while "web" gives "web:22".
std::string hopAddress(const Hop& hop) {
  const bool v6 = hop.name.find(':') != std::string::npos;
  return v6 ? fmt::format("[{}]:{}", hop.name, hop.port) : fmt::format("{}:{}", hop.name, hop.port);
}

Error lostThrough(const std::string& jumpAddress, const Error& why) {
  std::string cause = why.what();
  // Dropped from the cause so that it does not appear twice: "connection lost: timed out" through
  // gw:22 becomes "connection lost: jump host gw:22: timed out".
  constexpr std::string_view kLost = "connection lost: ";
  if (cause.starts_with(kLost)) cause.erase(0, kLost.size());
  return Error(fmt::format("connection lost: jump host {}: {}", jumpAddress, cause));
}

Result<SSHSessionPtr> dialHop(const Hop& hop, HopTransport via, AuthMethods& methods, bool canPrompt) {
  // An `@` is refused because libssh would split the host there and dial only what follows it.
  if (hop.host.empty() || hop.host.find('@') != std::string::npos) {
    return fail("invalid host name " + quoteText(hop.host));
  }
  SSHSessionPtr session(ssh_new());
  if (!session) return fail("cannot create an SSH session");
  ssh_session s = session.get();
  // Read before connecting, since the key exchange needs the algorithm list. checkHostKey later
  // gets the same entries, so the order offered and the check agree.
  const std::vector<KnownHostsFile> knownHosts = readKnownHostsFiles(hop.knownHostsFiles);
  const std::string algorithms = hostKeyAlgorithms(knownHosts, knownHostsEntryName(hop.host, hop.port));
  if (Status st = setOptions(s, hop, algorithms); !st) return std::unexpected(st.error());
  if (!via.proxyCommand.empty() &&
      ssh_options_set(s, SSH_OPTIONS_PROXYCOMMAND, via.proxyCommand.c_str()) != SSH_OK) {
    return std::unexpected(sshError(s, "invalid ProxyCommand"));
  }
  if (via.socket) {
    // Ownership moves only once libssh has accepted the descriptor; until then via keeps it, and
    // releasing it afterwards prevents a second close.
    const socket_t fd = via.socket.get();
    if (ssh_options_set(s, SSH_OPTIONS_FD, &fd) != SSH_OK) {
      return std::unexpected(sshError(s, "cannot use the channel through the jump host"));
    }
    via.socket.release();  // the session closes it from now on
  }

  if (ssh_connect(s) != SSH_OK) return std::unexpected(sshError(s));
  // Must come before authenticate, so that no credentials go to a host whose key was not accepted.
  if (Status st = checkHostKey(s, hop.host, hop.port, knownHosts); !st) {
    return std::unexpected(st.error());
  }
  // Replaces the handshake timeout from setOptions, which ssh_connect above still needed.
  const long authTimeout = kAuthTimeoutSeconds;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &authTimeout);
  if (Status st = authenticate(s, methods, canPrompt); !st) return std::unexpected(st.error());
  return session;
}

Result<SSHSessionPtr> dialAndAuthenticate(const Target& target, std::int64_t port, AuthMethods& methods,
                                          bool canPrompt) {
  // Checked while still 64 bits wide: the cast below would turn 65558 into 22.
  if (port < 1 || port > 65535) return fail("invalid port " + std::to_string(port));
  Hop hop;
  hop.name = hop.host = dialHost(target.host);
  hop.user = target.user;
  hop.port = static_cast<std::uint16_t>(port);
  hop.knownHostsFiles = defaultKnownHostsPaths(homeDir());
  return dialHop(hop, {}, methods, canPrompt);
}

void LinkSessions::close() {
  // target is null when dialLink gives up before the last hop.
  if (target) target->close();
  for (auto it = jumps.rbegin(); it != jumps.rend(); ++it) (*it)->close();
}

Result<LinkSessions> dialLink(LinkPlan& plan, bool canPrompt) {
  LinkSessions out;
  const std::vector<Hop>& hops = plan.link.hops;
  // methods runs parallel to hops and is indexed with the same i below, so the sizes must agree.
  if (hops.empty() || plan.methods.size() != hops.size()) return fail("nothing to dial");
  UniqueFd through;  // the channel the next hop runs over
  for (size_t i = 0; i < hops.size(); ++i) {
    const Hop& hop = hops[i];
    const bool last = i + 1 == hops.size();
    const std::string address = hopAddress(hop);
    const std::string context = last ? address : "jump host " + address;
    // Only the first hop can use the ProxyCommand; later ones get the channel opened at the end of
    // the previous round.
    HopTransport via{i == 0 ? plan.link.proxyCommand : std::string(), std::move(through)};
    plan.methods[i].agent = agentAuth();
    Result<SSHSessionPtr> ssh = dialHop(hop, std::move(via), plan.methods[i], canPrompt);
    // Drops what a failed dial may have left in the plan; the next dial looks the agent up again.
    plan.methods[i].agent.reset();
    if (!ssh) {
      out.close();
      return std::unexpected(Error::wrap(context, ssh.error()));
    }
    // A session over jump hosts that loses its link says which of them went.
    Session::TransportError transportError;
    if (!out.jumps.empty()) {
      // Weak pointers, so that this callback does not keep the jump sessions alive.
      std::vector<std::weak_ptr<Session>> jumps(out.jumps.begin(), out.jumps.end());
      transportError = [jumps, addresses = out.jumpAddresses]() -> std::optional<Error> {
        // Goes from the nearest jump host outwards. When the first of two goes down, the second
        // loses its link too, and the first is the one to name.
        for (size_t j = 0; j < jumps.size(); ++j) {
          std::shared_ptr<Session> jump = jumps[j].lock();
          if (!jump) continue;
          if (std::optional<Error> down = jump->linkError()) return lostThrough(addresses[j], *down);
        }
        return std::nullopt;
      };
    }
    Result<std::shared_ptr<Session>> session =
        Session::start(std::move(*ssh), plan.options, std::move(transportError));
    if (!session) {
      out.close();
      return std::unexpected(Error::wrap(context, session.error()));
    }
    // Leaves before hops[i + 1] is read, which exists only for a jump host.
    if (last) {
      out.target = std::move(*session);
      break;
    }
    const Hop& next = hops[i + 1];
    Result<UniqueFd> channel =
        openJumpChannel(**session, next.host, next.port, std::chrono::seconds(kHandshakeTimeoutSeconds));
    // Stored before the channel is checked, so that out.close() also ends this session if the
    // channel failed.
    out.jumps.push_back(std::move(*session));
    out.jumpAddresses.push_back(address);
    if (!channel) {
      out.close();
      return std::unexpected(Error::wrap(context, channel.error()));
    }
    through = std::move(*channel);
  }
  return out;
}

}  // namespace brenvik::ssh
