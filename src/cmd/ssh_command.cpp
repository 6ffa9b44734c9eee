#include "cmd/ssh_command.h"

#include <fmt/format.h>

#include <cstdio>
#include <future>

#include "cmd/diagnostics.h"
#include "cmd/hosts_file.h"
#include "core/error.h"
#include "ssh/auth.h"
#include "ssh/client.h"
#include "ssh/ssh_config.h"
#include "ssh/target.h"
#include "tui/run.h"

namespace brenvik::cmd {

namespace {

constexpr const char* kExamples =
    "  brenvik ssh root@203.0.113.10\n"
    "  brenvik ssh --port 2222 admin@web01.example.com\n"
    "  brenvik ssh ssh://admin@[2001:db8::10]:2222\n"
    "  brenvik ssh --log /var/log/caddy/access.log root@203.0.113.10\n"
    "  brenvik ssh -J admin@bastion.example.com root@10.0.0.5\n"
    "  brenvik ssh -F ~/.ssh/work_config web01\n"
    "  brenvik ssh web01 web02 web03\n"
    "  brenvik ssh --hosts ~/caddy-hosts";

// The link the command line asks for, resolved through the ssh config: -p
// when given (as with ssh, it wins over a port in the target, which wins
// over the config's Port), -i before the config's IdentityFile, -J over
// ProxyJump. Every value is checked before any key or terminal is touched.
Result<ssh::ResolvedLink> resolveLinkFor(const CLI::App& sshCommand, const SSHOptions& options,
                                         const std::string& targetText) {
  Result<ssh::Target> target = ssh::parseTarget(targetText);
  if (!target) return std::unexpected(target.error());
  const std::string home = ssh::homeDir();
  Result<std::string> localUser = ssh::localUserName();
  ssh::LinkRequest request{.target = *target, .home = home, .localUser = localUser.value_or(target->user)};
  if (sshCommand.count("--port") != 0) {
    Result<std::uint16_t> port = ssh::parsePort(options.port);
    if (!port) return std::unexpected(port.error());
    request.port = *port;
  }
  request.identityFiles = options.keyPaths;
  if (sshCommand.count("-J") != 0) {
    Result<std::vector<ssh::JumpEntry>> jump = ssh::parseJumpList(options.jump);
    if (!jump) return std::unexpected(jump.error());
    request.jump = std::move(*jump);
  }
  const bool configGiven = sshCommand.count("-F") != 0;
  request.configFiles =
      ssh::configFilesFor(configGiven ? std::optional<std::string>(options.configFile) : std::nullopt, home);
  request.configRequired = configGiven;
  return ssh::resolveLink(request);
}

// The hosts to watch: the targets on the command line, then the hosts
// file's, each with its log.
Result<std::vector<HostEntry>> hostsOf(const CLI::App& sshCommand, const SSHOptions& options) {
  std::vector<HostEntry> hosts;
  for (const std::string& target : options.targets) hosts.push_back({target, std::nullopt});
  if (sshCommand.count("--hosts") != 0) {
    Result<std::vector<HostEntry>> listed = readHostsFile(options.hostsFile);
    if (!listed) return std::unexpected(listed.error());
    for (HostEntry& h : *listed) hosts.push_back(std::move(h));
  }
  return hosts;
}

// Several hosts: all dialled at once (none waits for another, none asks on
// the terminal); a host that cannot be reached now is watched as a lost
// link. Only a failure to read the keys ends the run.
int runFleet(const std::vector<HostEntry>& hosts, const std::vector<ssh::ResolvedLink>& links,
             const SSHOptions& options) {
  std::vector<std::future<Result<std::shared_ptr<ssh::Client>>>> dials;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    dials.push_back(std::async(std::launch::async, [&, i] {
      return ssh::connectOrStandBy(links[i], ssh::parseTarget(hosts[i].target)->host);
    }));
  }
  std::vector<tui::FleetHost> fleet;
  std::optional<Error> failed;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    Result<std::shared_ptr<ssh::Client>> client = dials[i].get();
    if (!client) {
      if (!failed) failed = Error::wrap(hosts[i].target, client.error());
      continue;
    }
    fleet.push_back({hosts[i].target, *client, hosts[i].logPath.value_or(options.logPath)});
  }
  if (failed) {
    for (tui::FleetHost& h : fleet) h.client->close();
    printError(failed->what());
    return 1;
  }
  Status ran = tui::runFleet(fleet);
  for (tui::FleetHost& h : fleet) h.client->close();
  if (!ran) {
    printError(ran.error().what());
    return 1;
  }
  return 0;
}

}  // namespace

CLI::App* addSSHCommand(CLI::App& root, SSHOptions& options) {
  CLI::App* ssh = root.add_subcommand("ssh", "Connect to server and monitor Caddy logs");
  ssh->footer(kExamples);
  ssh->add_option(
         "target", options.targets,
         "host, user@host, user@[v6addr]:port or ssh://user@host:port (user: the local one); several "
         "watch a fleet")
      ->type_name("[user@host]");
  ssh->add_option("--hosts", options.hostsFile,
                  "File of hosts to watch together: one target per line, optionally its log path after it")
      ->type_name("file");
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
  ssh->add_option("-F,--config", options.configFile,
                  "ssh config file to read instead of ~/.ssh/config and /etc/ssh/ssh_config (none: no file)")
      ->type_name("file");
  ssh->add_option("-J,--jump", options.jump,
                  "Jump hosts to connect through, in order: [user@]host[:port][,...] (wins over ProxyJump)")
      ->type_name("hosts");
  return ssh;
}

int runSSH(const CLI::App& sshCommand, const SSHOptions& options) {
  // Everything the command line says is checked before any key or terminal is touched.
  Result<std::vector<HostEntry>> hosts = hostsOf(sshCommand, options);
  if (!hosts) {
    printUsageError(sshCommand, hosts.error().what());
    return 1;
  }
  if (hosts->empty()) {
    printUsageError(sshCommand, "no host to connect to: give one, as in 'brenvik ssh user@host'");
    return 1;
  }
  std::vector<ssh::ResolvedLink> links;
  for (const HostEntry& h : *hosts) {
    Result<ssh::ResolvedLink> link = resolveLinkFor(sshCommand, options, h.target);
    if (!link) {
      printUsageError(sshCommand, link.error().what());  // a bad target names itself
      return 1;
    }
    links.push_back(std::move(*link));
  }

  if (Status usable = tui::checkTerminal(); !usable) {
    printError(usable.error().what());
    return 1;
  }
  if (hosts->size() > 1) return runFleet(*hosts, links, options);

  const HostEntry& only = hosts->front();
  Result<ssh::Target> target = ssh::parseTarget(only.target);
  auto client = ssh::connect(links.front(), target->host);
  if (!client) {
    printError(client.error().what());
    return 1;
  }

  Status ran = tui::run(*client, only.logPath.value_or(options.logPath));
  (*client)->close();
  if (!ran) {
    printError(ran.error().what());
    return 1;
  }
  return 0;
}

}  // namespace brenvik::cmd
