#pragma once

#include <CLI/CLI.hpp>

#include <string_view>

namespace brenvik::cmd {

// The help text of a command: description, usage line, subcommands,
// options with defaults, examples.
std::string helpText(const CLI::App& command);

// "Error: <message>" and the command's usage, on standard error.
void printUsageError(const CLI::App& command, std::string_view message);

}  // namespace brenvik::cmd
