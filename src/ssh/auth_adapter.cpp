/*
 * Builds one set of authentication methods from several key files and tries it on a connected
 * session, the agent first and the keys after it. buildHopAuthMethods asks for the methods of each
 * named file and merges them; authenticateHop walks the result and stops at the first success or
 * the first broken session. It uses up the agent in methods, while the private keys stay for
 * another call.
 */
#include "ssh/auth_adapter.h"

namespace brenvik::ssh {

namespace {

Error sshError(ssh_session s, std::string_view context) {
  std::string text(context);
  text += ": ";
  const char* msg = ssh_get_error(s);
  text += (msg != nullptr && *msg != '\0') ? msg : "unknown SSH error";
  return Error(std::move(text));
}

}  // namespace

Result<AuthMethods> buildHopAuthMethods(const IdentityOptions& identity) {
  if (identity.files.empty()) return buildAuthMethods("");
  AuthMethods methods;
  std::optional<Error> lastFailure;
  for (const std::string& file : identity.files) {
    Result<AuthMethods> one = buildAuthMethods(file);
    if (!one) {
      // One bad file does not stop the others; its error is reported only if neither a key nor an
      // agent is left at the end.
      lastFailure = one.error();
      continue;
    }
    if (!methods.agent && !identity.identitiesOnly) methods.agent = std::move(one->agent);
    // Both lists grow together, since authenticateHop names key i by keyPaths[i].
    for (size_t i = 0; i < one->privateKeys.size(); ++i) {
      methods.privateKeys.push_back(std::move(one->privateKeys[i]));
      methods.keyPaths.push_back(one->keyPaths[i]);
    }
  }
  if (methods.privateKeys.empty() && !methods.agent && lastFailure) return std::unexpected(*lastFailure);
  if (methods.empty()) return fail("no SSH auth method available");
  return methods;
}

Status authenticateHop(ssh_session s, AuthMethods& methods, bool /*canPrompt*/) {
  std::string tried;
  if (methods.agent) {
    if (ssh_set_agent_socket(s, methods.agent->socket.get()) == SSH_OK) {
      methods.agent->socket.release();  // the session closes it from now on
      // An empty agent makes a later call with the same methods go straight to the keys.
      methods.agent.reset();
      const int rc = ssh_userauth_agent(s, nullptr);
      if (rc == SSH_AUTH_SUCCESS) return {};
      // A plain refusal falls through to the key files; an error or a dropped session ends the
      // attempt.
      if (rc == SSH_AUTH_ERROR || !sessionAlive(s))
        return std::unexpected(sshError(s, "agent authentication"));
      tried = "the agent's keys";
    }
  }
  for (size_t i = 0; i < methods.privateKeys.size(); ++i) {
    // A server that dropped us (too many refused keys) must not be polled.
    if (!sessionAlive(s)) return std::unexpected(sshError(s, "authentication"));
    const int rc = ssh_userauth_publickey(s, nullptr, methods.privateKeys[i].get());
    if (rc == SSH_AUTH_SUCCESS) return {};
    if (rc == SSH_AUTH_ERROR)
      return std::unexpected(sshError(s, "public key authentication with " + methods.keyPaths[i]));
    if (!tried.empty()) tried += ", ";
    tried += methods.keyPaths[i];
  }
  return fail("unable to authenticate: the server accepted none of the keys offered (" + tried + ")");
}

}  // namespace brenvik::ssh
