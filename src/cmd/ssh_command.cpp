#include "cmd/ssh_command.h"

#include <fmt/format.h>

#include <cstdio>

#include "cmd/usage.h"
#include "core/error.h"
#include "ssh/client.h"
#include "tui/run.h"

namespace brenvik::cmd {

namespace {

constexpr const char* kExamples =
    "  brenvik ssh root@203.0.113.10\n"
    "  brenvik ssh --port 2222 admin@web01.example.com\n"
    "  brenvik ssh --log /var/log/caddy/access.log root@203.0.113.10";

}  // namespace

CLI::App* addSSHCommand(CLI::App& root, SSHOptions& options) {
  CLI::App* ssh = root.add_subcommand("ssh", "Connect to server and monitor Caddy logs");
  ssh->footer(kExamples);
  ssh->add_option("target", options.targets, "user@host")->type_name("[user@host]");
  ssh->add_option("-p,--port", options.port, "SSH port")->type_name("int")->capture_default_str();
  ssh->add_option("-l,--log", options.logPath, "Path to Caddy access log on remote server")
      ->type_name("string")
      ->capture_default_str();
  ssh->add_option("-i,--key", options.keyPath,
                  "SSH private key path (default: ~/.ssh/id_ed25519, then id_ecdsa, then id_rsa)")
      ->type_name("string");
  return ssh;
}

int runSSH(const CLI::App& sshCommand, const SSHOptions& options) {
  if (options.targets.size() != 1) {
    printUsageError(sshCommand, fmt::format("accepts {} arg(s), received {}", 1, options.targets.size()));
    return 1;
  }

  if (Status usable = tui::checkTerminal(); !usable) {
    fmt::print(stderr, "{}\n", usable.error().what());
    return 1;
  }

  auto client = ssh::connect(options.targets.front(), options.port, options.keyPath);
  if (!client) {
    fmt::print(stderr, "SSH connection failed: {}\n", client.error().what());
    return 1;
  }

  Status ran = tui::run(*client, options.logPath);
  (*client)->close();
  if (!ran) {
    printUsageError(sshCommand, ran.error().what());
    return 1;
  }
  return 0;
}

}  // namespace brenvik::cmd
