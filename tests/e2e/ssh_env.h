#pragma once

// Environment for in-process connections: HOME and SSH_AUTH_SOCK are what
// Connect reads, so a test points them at the throwaway server's HOME and
// agent for its own lifetime.
#include <cstdlib>
#include <optional>
#include <string>

namespace brenvik::e2e {

class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// HOME of the server, and the agent socket (or none).
struct ClientEnv {
  ClientEnv(const std::string& home, std::optional<std::string> agentSocket)
      : home_("HOME", home), agent_("SSH_AUTH_SOCK", std::move(agentSocket)) {}
  ScopedEnv home_;
  ScopedEnv agent_;
};

}  // namespace brenvik::e2e
