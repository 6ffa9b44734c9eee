#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace brenvik::cmd {

// Adds "completion <bash|zsh|fish>", which prints a completion script for
// that shell; the chosen shell lands in `shell`.
CLI::App* addCompletionCommand(CLI::App& root, std::string& shell);

// The script for a shell, or empty for a shell we have none for.
std::string completionScript(const std::string& shell);

}  // namespace brenvik::cmd
