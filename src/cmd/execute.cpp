/*
 * Declares the command line, parses it once, then runs the first branch that applies and returns
 * its exit status. Parsing fills local variables bound to the options, so they are read only after
 * root.parse has succeeded. Help and version text go to standard output with status 0; usage
 * errors go through printUsageError with status 1.
 */
#include "cmd/execute.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <string>
#include <vector>

#include "cmd/completion.h"
#include "cmd/diagnostics.h"
#include "cmd/project_version.h"
#include "cmd/ssh_command.h"
#include "cmd/usage.h"
#include "ssh/version.h"

namespace brenvik::cmd {

std::string versionText() {
  return fmt::format("{} {} (libssh {})", kProgramName, kProgramVersion, ssh::libraryVersion());
}

int execute(int argc, char** argv) {
  CLI::App root("TUI monitor for Caddy web server logs over SSH", "brenvik");
  root.set_help_flag("-h,--help", "help for brenvik");
  // No subcommand is allowed too, which lets the bare program name reach the help at the end.
  root.require_subcommand(0, 1);
  bool showVersion = false;
  root.add_flag("-V,--version", showVersion, "version for brenvik");

  SSHOptions sshOptions;
  CLI::App* ssh = addSSHCommand(root, sshOptions);
  ssh->set_help_flag("-h,--help", "help for ssh");

  CLI::App* help = root.add_subcommand("help", "Help about any command");
  help->set_help_flag("-h,--help", "help for help");
  std::vector<std::string> helpTopic;
  help->add_option("command", helpTopic, "command to show help for")->type_name("[command]");

  std::string shell;
  CLI::App* completion = addCompletionCommand(root, shell);

  // The command an error or a help request belongs to: the one the parser reached.
  auto concerned = [&]() -> const CLI::App& {
    for (const CLI::App* sub : {ssh, help, completion}) {
      if (sub->parsed()) return *sub;
    }
    return root;
  };

  // CallForHelp is itself a ParseError, so its handler has to come first; otherwise -h would end
  // as a usage error.
  try {
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    fmt::print("{}", helpText(concerned()));
    return 0;
  } catch (const CLI::ParseError& e) {
    printUsageError(concerned(), parseErrorText(e, concerned()));
    return 1;
  }

  // Checked before the subcommands, so the flag wins over a command given with it.
  if (showVersion) {
    fmt::print("{}\n", versionText());
    return 0;
  }

  if (ssh->parsed()) return runSSH(*ssh, sshOptions);

  if (help->parsed()) {
    if (helpTopic.empty()) {
      fmt::print("{}", helpText(root));
      return 0;
    }
    // Only a single word can name a topic: "help ssh x" falls through to the error, which quotes
    // "ssh x".
    for (const CLI::App* sub : {ssh, completion}) {
      if (helpTopic.size() == 1 && helpTopic.front() == sub->get_name()) {
        fmt::print("{}", helpText(*sub));
        return 0;
      }
    }
    printUsageError(
        *help, fmt::format("unknown help topic \"{}\": try ssh or completion", fmt::join(helpTopic, " ")));
    return 1;
  }

  if (completion->parsed()) {
    // The parser takes any word as the shell; an empty script is what marks an unsupported one.
    const std::string script = completionScript(shell);
    if (script.empty()) {
      printUsageError(*completion, fmt::format("unsupported shell \"{}\": choose bash, zsh or fish", shell));
      return 1;
    }
    fmt::print("{}", script);
    return 0;
  }

  fmt::print("{}", helpText(root));  // the program name alone
  return 0;
}

}  // namespace brenvik::cmd
