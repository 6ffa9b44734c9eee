#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace brenvik::cmd {

// The help text of a command: description, usage line, subcommands,
// options with defaults, examples.
std::string helpText(const CLI::App& command);

// "brenvik ssh" for the ssh command, "brenvik" for the root.
std::string commandPath(const CLI::App& command);

}  // namespace brenvik::cmd
