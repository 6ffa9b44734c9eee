#include "cmd/usage.h"

#include <fmt/format.h>

#include <cstdio>

namespace brenvik::cmd {

std::string helpText(const CLI::App& command) { return command.help(); }

void printUsageError(const CLI::App& command, std::string_view message) {
  fmt::print(stderr, "Error: {}\n{}", message, helpText(command));
}

}  // namespace brenvik::cmd
