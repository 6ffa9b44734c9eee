/*
 * Reads the list of hosts to follow. readHostsFile loads the whole file and parseHostsFile walks
 * it line by line, stopping at the first bad target, so a caller gets either every host or an
 * error, never a partial list.
 */
#include "cmd/hosts_file.h"

#include <fmt/format.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "ssh/target.h"

namespace brenvik::cmd {
namespace {

// The carriage return is here so that lines ending in CR LF parse like the others.
constexpr std::string_view kBlanks = " \t\r";

std::string_view trimmed(std::string_view s) {
  const std::size_t start = s.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) return {};
  const std::size_t end = s.find_last_not_of(kBlanks);
  return s.substr(start, end - start + 1);
}

}  // namespace

Result<std::vector<HostEntry>> parseHostsFile(std::string_view text, std::string_view fileName) {
  std::vector<HostEntry> hosts;
  int lineNumber = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Counted before the skip below, so blank and comment lines keep the reported number true to
    // the file.
    ++lineNumber;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t gap = line.find_first_of(kBlanks);
    HostEntry entry{std::string(line.substr(0, gap)), std::nullopt};
    // The line is already trimmed, so text follows the gap and the path is never empty; blanks
    // inside it stay.
    if (gap != std::string_view::npos) entry.logPath = std::string(trimmed(line.substr(gap)));
    // Parsed only as a check; the entry keeps the target as written.
    if (Result<ssh::Target> target = ssh::parseTarget(entry.target); !target) {
      return std::unexpected(Error(fmt::format("{}:{}: {}", fileName, lineNumber, target.error().what())));
    }
    hosts.push_back(std::move(entry));
  }
  if (hosts.empty()) return std::unexpected(Error(fmt::format("{}: no host in the file", fileName)));
  return hosts;
}

Result<std::vector<HostEntry>> readHostsFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(errnoError(fmt::format("cannot read the hosts file {}", path)));
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::unexpected(errnoError(fmt::format("cannot read the hosts file {}", path)));
  return parseHostsFile(text.str(), path);
}

}  // namespace brenvik::cmd
