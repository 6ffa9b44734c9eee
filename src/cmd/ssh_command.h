#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace brenvik::cmd {

// The options of the ssh subcommand, filled by the parser.
struct SSHOptions {
  std::vector<std::string> targets;  // one host, or several for a fleet
  std::string hostsFile;             // --hosts: more targets, one per line
  std::string port = "22";           // checked by ssh::parsePort, so a bad one reads in plain words
  std::string logPath = "/var/log/caddy/access.log";
  std::vector<std::string> keyPaths;  // -i, repeatable, in order
  std::string configFile;             // -F: another config file, or "none"
  std::string jump;                   // -J: [user@]host[:port][,...], or "none"
};

// Adds the ssh subcommand with its options to the root command.
CLI::App* addSSHCommand(CLI::App& root, SSHOptions& options);

// The ssh run action: connect, run the dashboard, close. Returns the exit
// status; prints its own messages.
int runSSH(const CLI::App& sshCommand, const SSHOptions& options);

}  // namespace brenvik::cmd
