#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/unique_fd.h"
#include "keys/public_key.h"

namespace brenvik::ssh {

// One key the SSH agent holds (a plain key or a certificate).
struct AgentIdentity {
  keys::PublicKeyBlob key;
  std::string comment;

  bool operator==(const AgentIdentity&) const = default;
};

// Asks the agent on `agent` for its keys (SSH2_AGENTC_REQUEST_IDENTITIES).
// Bounded: an agent that does not answer within a few seconds is an error.
Result<std::vector<AgentIdentity>> requestAgentIdentities(int agent);

// Stands between libssh and the agent while libssh authenticates with it:
// libssh asks it for the agent's keys and gets only the chosen ones, in
// their order, and only those may be used to sign; everything else the
// agent is asked is refused. Serves on a thread of its own until destroyed.
class AgentFilter {
 public:
  // Takes over the agent connection.
  static Result<AgentFilter> start(UniqueFd agent, std::vector<AgentIdentity> offered);

  AgentFilter(AgentFilter&&) noexcept;
  AgentFilter& operator=(AgentFilter&&) noexcept;
  ~AgentFilter();

  // libssh's end of the filter, handed over once (to ssh_set_agent_socket).
  UniqueFd takeClientSocket();

 private:
  struct State;
  explicit AgentFilter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace brenvik::ssh
