#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace brenvik::cmd {

// The options of the ssh subcommand, filled by the parser.
struct SshOptions {
  std::vector<std::string> targets;  // exactly one is accepted
  std::int64_t port = 22;
  std::string logPath = "/var/log/caddy/access.log";
  std::string keyPath;
};

// Adds the ssh subcommand with its options to the root command.
CLI::App* addSshCommand(CLI::App& root, SshOptions& options);

// The ssh run action: connect, run the dashboard, close. Returns the exit
// status; prints its own messages.
int runSsh(const CLI::App& sshCommand, const SshOptions& options);

}  // namespace brenvik::cmd
