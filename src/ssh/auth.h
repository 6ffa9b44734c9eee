#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "keys/ssh_key.h"
#include "ssh/ssh_handles.h"

namespace brenvik::ssh {

// The agent method: an open connection to the SSH agent, whose keys are
// asked for when authentication uses it.
struct AgentMethod {
  UniqueFd socket;
};

// The ordered authentication methods: the agent (if reachable) first, then
// one key per loaded key file, in candidate order.
struct AuthMethods {
  std::optional<AgentMethod> agent;
  std::vector<keys::SSHKey> privateKeys;
  std::vector<std::string> keyPaths;  // the file of each key, same order

  bool empty() const { return !agent && privateKeys.empty(); }
};

// The agent named by SSH_AUTH_SOCK, or absent when the variable is empty or
// the socket cannot be reached.
std::optional<AgentMethod> agentAuth();

// The user's home directory from $HOME, or "" when it is unset.
std::string homeDir();

// The key files to try: keyPath alone as typed, or else id_ed25519,
// id_ecdsa and id_rsa under $HOME/.ssh.
std::vector<std::string> candidateKeyPaths(std::string_view keyPath);

// Builds the methods: the agent, then every candidate key file that can be
// read and parsed (encrypted ones are unlocked with a passphrase prompt).
// Fails only when no method at all could be built.
Result<AuthMethods> buildAuthMethods(std::string_view keyPath);

}  // namespace brenvik::ssh
