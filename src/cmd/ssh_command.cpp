#include "cmd/ssh_command.h"

#include <fmt/format.h>

#include <cstdio>

#include "cmd/diagnostics.h"
#include "core/error.h"
#include "ssh/client.h"
#include "ssh/target.h"
#include "tui/run.h"

namespace brenvik::cmd {

namespace {

constexpr const char* kExamples =
    "  brenvik ssh root@203.0.113.10\n"
    "  brenvik ssh --port 2222 admin@web01.example.com\n"
    "  brenvik ssh ssh://admin@[2001:db8::10]:2222\n"
    "  brenvik ssh --log /var/log/caddy/access.log root@203.0.113.10";

// The port to dial: -p when given (as with ssh, it wins over a port in the
// target), else the target's, else 22.
Result<std::uint16_t> portToDial(const CLI::App& sshCommand, const SSHOptions& options,
                                 const ssh::Target& target) {
  if (sshCommand.count("--port") == 0 && target.port) return *target.port;
  return ssh::parsePort(options.port);
}

}  // namespace

CLI::App* addSSHCommand(CLI::App& root, SSHOptions& options) {
  CLI::App* ssh = root.add_subcommand("ssh", "Connect to server and monitor Caddy logs");
  ssh->footer(kExamples);
  ssh->add_option("target", options.targets,
                  "host, user@host, user@[v6addr]:port or ssh://user@host:port (user: the local one)")
      ->type_name("[user@host]");
  ssh->add_option("-p,--port", options.port, "SSH port (wins over a port in the target)")
      ->type_name("int")
      ->capture_default_str();
  ssh->add_option("-l,--log", options.logPath, "Path to Caddy access log on remote server")
      ->type_name("string")
      ->capture_default_str();
  ssh->add_option("-i,--key", options.keyPaths,
                  "SSH private key path; repeatable, tried in order after the agent's keys (default: "
                  "~/.ssh/id_ed25519, then id_ecdsa, then id_rsa)")
      ->type_name("string")
      ->allow_extra_args(false);  // one file per -i: the target after it stays the target
  return ssh;
}

int runSSH(const CLI::App& sshCommand, const SSHOptions& options) {
  if (options.targets.size() != 1) {
    printUsageError(sshCommand,
                    options.targets.empty()
                        ? std::string("no host to connect to: give one, as in 'brenvik ssh user@host'")
                        : fmt::format("expects one host, received {}", options.targets.size()));
    return 1;
  }

  // Everything the command line says is checked before any key or terminal is touched.
  Result<ssh::Target> target = ssh::parseTarget(options.targets.front());
  if (!target) {
    printUsageError(sshCommand, target.error().what());
    return 1;
  }
  Result<std::uint16_t> port = portToDial(sshCommand, options, *target);
  if (!port) {
    printUsageError(sshCommand, port.error().what());
    return 1;
  }

  if (Status usable = tui::checkTerminal(); !usable) {
    printError(usable.error().what());
    return 1;
  }

  auto client = ssh::connect(options.targets.front(), *port, ssh::IdentityOptions{.files = options.keyPaths});
  if (!client) {
    printError(client.error().what());
    return 1;
  }

  Status ran = tui::run(*client, options.logPath);
  (*client)->close();
  if (!ran) {
    printError(ran.error().what());
    return 1;
  }
  return 0;
}

}  // namespace brenvik::cmd
