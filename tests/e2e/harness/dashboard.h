#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/error.h"
#include "harness/screen_text.h"
#include "harness/ssh_server.h"
#include "harness/tmux.h"

namespace brenvik::e2e {

struct DashboardOptions {
  std::string logPath;                 // -l; empty: the program's default
  std::vector<std::string> extraArgs;  // after the options, before the target (e.g. {"-i", path})
  std::string agentSocket;             // SSH_AUTH_SOCK; empty: no agent
  std::vector<std::pair<std::string, std::string>> env;  // more environment (HOME is the server's)
  std::string target;                                    // USER@HOST; empty: the server's own user
  int width = 120;
  int height = 40;
};

// The argv `BINARY ssh -p PORT [-l LOG] EXTRA... USER@127.0.0.1` (or the given target).
std::vector<std::string> dashboardArgv(const std::string& binary, const SSHServer& sshd,
                                       const DashboardOptions& options);

// Starts `brenvik ssh` against the server in a fresh tmux (HOME = the
// server's temp HOME, TERM=xterm-256color, SSH_AUTH_SOCK only when given).
Result<Tmux> startDashboard(const std::string& binary, const SSHServer& sshd,
                            const DashboardOptions& options = {});

#ifdef BRENVIK_BINARY
// startDashboard with the brenvik binary built alongside the tests.
inline Result<Tmux> startBrenvik(const SSHServer& sshd, const DashboardOptions& options = {}) {
  return startDashboard(BRENVIK_BINARY, sshd, options);
}

// startBrenvik, once the dashboard has drawn its help line (within 30 s);
// else the error holds the screen and the server's log.
inline Result<Tmux> startBrenvikDrawn(const SSHServer& sshd, const DashboardOptions& options = {}) {
  auto tmux = startBrenvik(sshd, options);
  if (!tmux) return tmux;
  if (!tmux->waitFor(kHelpLine, std::chrono::seconds(30))) {
    return fail("no dashboard drawn:\n" + tmux->capture() + sshd.log());
  }
  return tmux;
}
#endif

}  // namespace brenvik::e2e
