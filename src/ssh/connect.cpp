#include "ssh/connect.h"

#include "core/quote_text.h"
#include "ssh/error_text.h"
#include "ssh/known_hosts.h"
#include "ssh/session.h"

namespace brenvik::ssh {

namespace {

Error sshError(ssh_session s, std::string_view context = {}) {
  std::string text(context);
  if (!text.empty()) text += ": ";
  const char* msg = ssh_get_error(s);
  text += plainSSHError(msg != nullptr ? msg : "");
  return Error(std::move(text));
}

Status setOptions(ssh_session s, const std::string& host, const Target& target, unsigned port,
                  const std::string& hostKeyAlgorithms) {
  const bool processConfig = false;
  const int strict = 1;
  const int nodelay = 1;
  const long timeout = kHandshakeTimeoutSeconds;
  // HOST first: libssh reads a "user@" prefix there, USER then overrides it.
  const bool ok = ssh_options_set(s, SSH_OPTIONS_HOST, host.c_str()) == SSH_OK &&
                  ssh_options_set(s, SSH_OPTIONS_USER, target.user.c_str()) == SSH_OK &&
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
  return {};
}

}  // namespace

Result<SSHSessionPtr> dialAndAuthenticate(const Target& target, std::int64_t port, AuthMethods& methods,
                                          bool canPrompt) {
  if (port < 1 || port > 65535) return fail("invalid port " + std::to_string(port));
  const std::string host = dialHost(target.host);
  if (host.empty() || host.find('@') != std::string::npos) {
    return fail("invalid host name " + quoteText(target.host));
  }
  SSHSessionPtr session(ssh_new());
  if (!session) return fail("cannot create an SSH session");
  ssh_session s = session.get();
  const std::vector<KnownHostsFile> knownHosts = readKnownHostsFiles(defaultKnownHostsPaths(homeDir()));
  const std::string algorithms =
      hostKeyAlgorithms(knownHosts, knownHostsEntryName(host, static_cast<int>(port)));
  if (Status st = setOptions(s, host, target, static_cast<unsigned>(port), algorithms); !st) {
    return std::unexpected(st.error());
  }

  if (ssh_connect(s) != SSH_OK) return std::unexpected(sshError(s));
  if (Status st = checkHostKey(s, host, static_cast<int>(port), knownHosts); !st) {
    return std::unexpected(st.error());
  }
  const long authTimeout = kAuthTimeoutSeconds;
  ssh_options_set(s, SSH_OPTIONS_TIMEOUT, &authTimeout);
  if (Status st = authenticate(s, methods, canPrompt); !st) return std::unexpected(st.error());
  return session;
}

Result<std::shared_ptr<Session>> dialSession(LinkPlan& plan) {
  plan.methods.agent = agentAuth();
  Result<SSHSessionPtr> ssh = dialAndAuthenticate(plan.target, plan.port, plan.methods, plan.canPrompt);
  plan.canPrompt = false;  // only the first dial may ask for a passphrase
  plan.methods.agent.reset();
  if (!ssh) return std::unexpected(Error::wrap(plan.address, ssh.error()));
  Result<std::shared_ptr<Session>> session = Session::start(std::move(*ssh), plan.options);
  if (!session) return std::unexpected(Error::wrap(plan.address, session.error()));
  return session;
}

}  // namespace brenvik::ssh
