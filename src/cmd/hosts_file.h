#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace brenvik::cmd {

// One host of a hosts file: a target as the command line takes it, and
// the log to follow there when it is not the one -l names.
struct HostEntry {
  std::string target;
  std::optional<std::string> logPath;
  bool operator==(const HostEntry&) const = default;
};

// The hosts of a hosts file's text: one target per line, optionally a log
// path after it (the rest of the line, blanks around it dropped); blank
// lines and lines starting with '#' are skipped. Every target is checked as
// ssh::parseTarget checks one; an error names the file and the line
// ("FILE:LINE: cause").
Result<std::vector<HostEntry>> parseHostsFile(std::string_view text, std::string_view fileName);

// parseHostsFile of the file at path; a file that cannot be read is an
// error naming it.
Result<std::vector<HostEntry>> readHostsFile(const std::string& path);

}  // namespace brenvik::cmd
