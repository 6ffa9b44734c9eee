/*
 * Builds the dashboard's `ssh` command line for a test SSH server and starts it in tmux with that
 * server's HOME.
 */
#include "harness/dashboard.h"

#include <algorithm>

namespace brenvik::e2e {

std::vector<std::string> dashboardArgv(const std::string& binary, const SSHServer& sshd,
                                       const DashboardOptions& o) {
  std::vector<std::string> argv{binary, "ssh", "-p", std::to_string(sshd.port())};
  if (!o.logPath.empty()) argv.insert(argv.end(), {"-l", o.logPath});
  argv.insert(argv.end(), o.extraArgs.begin(), o.extraArgs.end());
  argv.push_back(o.target.empty() ? sshd.target() : o.target);
  return argv;
}

Result<Tmux> startDashboard(const std::string& binary, const SSHServer& sshd, const DashboardOptions& o) {
  TmuxOptions t;
  t.width = o.width;
  t.height = o.height;
  t.env = {{"HOME", sshd.home()}};
  if (!o.agentSocket.empty()) {
    t.env.push_back({"SSH_AUTH_SOCK", o.agentSocket});
    // With an agent given, the variable must not stay among those to unset, or the two lists would
    // contradict each other.
    std::erase(t.unsetEnv, std::string("SSH_AUTH_SOCK"));
  }
  t.env.insert(t.env.end(), o.env.begin(), o.env.end());
  return Tmux::start(dashboardArgv(binary, sshd, o), t);
}

}  // namespace brenvik::e2e
