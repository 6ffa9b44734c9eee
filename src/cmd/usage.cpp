/*
 * Builds a command's help text from what the CLI11 parser holds about it, so names, types and
 * defaults come from the registered options. helpText puts the description above usageBody, which
 * appends the usage line, examples, subcommands and flags in that order and leaves out sections
 * with nothing to show. Flag rows are collected and sorted first, then laid out, and the command
 * path is rebuilt from the parent links.
 */
#include "cmd/usage.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

namespace brenvik::cmd {

std::string commandPath(const CLI::App& command) {
  // The recursion ends at the root, which has no parent, so names come out outermost first.
  const CLI::App* parent = command.get_parent();
  return parent == nullptr ? command.get_name() : commandPath(*parent) + " " + command.get_name();
}

namespace {

struct FlagRow {
  std::string names;  // "-p, --port int"
  std::string description;
};

std::vector<FlagRow> flagRows(const CLI::App& command) {
  std::vector<FlagRow> rows;
  for (const CLI::Option* opt : command.get_options()) {
    // Positionals appear in the usage line instead.
    if (opt->get_positional()) continue;
    std::string names;
    for (const auto& s : opt->get_snames()) names += "-" + s + ", ";
    for (const auto& l : opt->get_lnames()) names += "--" + l;
    // A switch that takes no value has type size 0 and gets no type after its name.
    if (opt->get_type_size() > 0 && !opt->get_type_name().empty()) names += " " + opt->get_type_name();
    std::string description = opt->get_description();
    if (!opt->get_default_str().empty()) {
      // Only values typed "string" are quoted: an int port reads (default 22), a log path (default
      // "/var/log/caddy/access.log").
      const bool text = opt->get_type_name() == "string";
      description += text ? fmt::format(" (default \"{}\")", opt->get_default_str())
                          : fmt::format(" (default {})", opt->get_default_str());
    }
    rows.push_back({std::move(names), std::move(description)});
  }
  // Each row needs a long name: without "--", find gives npos and substr throws.
  std::sort(rows.begin(), rows.end(), [](const FlagRow& a, const FlagRow& b) {
    // By long name, as in "--help", "--key", "--log", "--port".
    return a.names.substr(a.names.find("--")) < b.names.substr(b.names.find("--"));
  });
  return rows;
}

std::string usageBody(const CLI::App& command) {
  std::string out = "Usage:\n";
  // Passing a filter makes CLI11 return registered subcommands; the call without one returns just
  // those parsed.
  const auto subcommands = command.get_subcommands([](const CLI::App*) { return true; });
  if (!subcommands.empty()) {
    out += fmt::format("  {} [command]\n", commandPath(command));
  } else {
    std::string positional;
    for (const CLI::Option* opt : command.get_options()) {
      if (opt->get_positional()) positional += " " + opt->get_type_name();
    }
    out += fmt::format("  {}{} [flags]\n", commandPath(command), positional);
  }

  if (!command.get_footer().empty()) out += fmt::format("\nExamples:\n{}\n", command.get_footer());

  if (!subcommands.empty()) {
    out += "\nAvailable Commands:\n";
    size_t width = 0;
    for (const CLI::App* sub : subcommands) width = std::max(width, sub->get_name().size());
    std::vector<const CLI::App*> sorted(subcommands.begin(), subcommands.end());
    std::sort(sorted.begin(), sorted.end(),
              [](const CLI::App* a, const CLI::App* b) { return a->get_name() < b->get_name(); });
    for (const CLI::App* sub : sorted) {
      // The inner braces take the width, so arguments go name, width, description.
      out += fmt::format("  {:<{}}  {}\n", sub->get_name(), width, sub->get_description());
    }
  }

  const auto rows = flagRows(command);
  if (!rows.empty()) {
    out += "\nFlags:\n";
    size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.names.size());
    for (const auto& row : rows) {
      // Rows without a short name line up their long names with the others.
      const std::string names = row.names.starts_with("--") ? "    " + row.names : row.names;
      out += fmt::format("  {:<{}}   {}\n", names, width + (row.names.starts_with("--") ? 4 : 0),
                         row.description);
    }
  }

  if (!subcommands.empty()) {
    out += fmt::format("\nUse \"{} [command] --help\" for more information about a command.\n",
                       commandPath(command));
  }
  return out;
}

}  // namespace

std::string helpText(const CLI::App& command) {
  return fmt::format("{}\n\n{}", command.get_description(), usageBody(command));
}

}  // namespace brenvik::cmd
