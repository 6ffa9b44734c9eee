#include "cmd/execute.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>

#include "cmd/ssh_command.h"
#include "cmd/usage.h"

namespace brenvik::cmd {

int Execute(int argc, char** argv) {
  CLI::App root("TUI monitor for Caddy web server logs over SSH", "brenvik");
  root.set_help_flag("-h,--help", "help for brenvik");
  root.require_subcommand(0, 1);

  SshOptions sshOptions;
  CLI::App* ssh = addSshCommand(root, sshOptions);
  ssh->set_help_flag("-h,--help", "help for ssh");

  CLI::App* help = root.add_subcommand("help", "Help about any command");
  std::vector<std::string> helpTopic;
  help->add_option("command", helpTopic, "command to show help for");

  // Which command an error belongs to: the deepest one the parser reached.
  auto concerned = [&]() -> const CLI::App& { return ssh->parsed() ? *ssh : root; };

  try {
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    fmt::print("{}", helpText(concerned()));
    return 0;
  } catch (const CLI::ParseError& e) {
    printUsageError(concerned(), e.what());
    return 1;
  }

  if (ssh->parsed()) return runSsh(*ssh, sshOptions);
  if (help->parsed()) {
    if (helpTopic.empty()) {
      fmt::print("{}", helpText(root));
      return 0;
    }
    if (helpTopic.size() == 1 && helpTopic.front() == "ssh") {
      fmt::print("{}", helpText(*ssh));
      return 0;
    }
    printUsageError(root, fmt::format("unknown help topic \"{}\"", fmt::join(helpTopic, " ")));
    return 1;
  }
  fmt::print("{}", helpText(root));  // the program name alone
  return 0;
}

}  // namespace brenvik::cmd
