#pragma once

#include <string>

#include "core/error.h"
#include "harness/process.h"
#include "harness/ssh_server.h"
#include "harness/temp_dir.h"

namespace brenvik::e2e {

// A private ssh-agent (ssh-agent -D -a SOCK), stopped by pid on destruction.
class Agent {
 public:
  static Result<Agent> start();

  Agent(Agent&&) noexcept = default;
  Agent& operator=(Agent&&) noexcept = default;
  ~Agent() = default;

  // The socket path, for SSH_AUTH_SOCK.
  const std::string& socket() const { return socket_; }
  pid_t pid() const { return agent_.pid(); }

  // ssh-add KEY with SSH_AUTH_SOCK set to this agent.
  Status add(const std::string& privateKeyPath) const;
  Status add(const KeyPair& key) const { return add(key.privatePath); }
  // ssh-add -D.
  Status removeAll() const;
  // Public key lines the agent holds (ssh-add -L); empty when none.
  std::string list() const;

 private:
  Agent() = default;

  TempDir dir_{"brenvik-e2e-agent-"};
  Process agent_;
  std::string socket_;
};

}  // namespace brenvik::e2e
