#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <string_view>

namespace brenvik::cmd {

// The message as brenvik prints a failure: every line starts with
// "brenvik: ", and outside text in it is made safe to print (safeLines).
std::string errorLines(std::string_view message);

// errorLines on standard error. The one way brenvik reports a failure.
void printError(std::string_view message);

// A command line brenvik refuses: the error, then one line naming the help
// of the command concerned ("Run 'brenvik ssh --help' for usage.").
void printUsageError(const CLI::App& command, std::string_view message);

// CLI11's parse error in brenvik's words: an unknown option or command, an
// option without its value; others keep CLI11's text.
std::string parseErrorText(const CLI::ParseError& error, const CLI::App& command);

}  // namespace brenvik::cmd
