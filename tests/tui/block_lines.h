#pragma once

#include <string>
#include <vector>

namespace brenvik::tui::testing {

// The lines of a rendered block, split at "\n" (a trailing "\n" gives a
// last empty line, as the block really has one).
inline std::vector<std::string> linesOf(const std::string& block) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = block.find('\n', start);
    lines.push_back(block.substr(start, nl - start));
    if (nl == std::string::npos) return lines;
    start = nl + 1;
  }
}

}  // namespace brenvik::tui::testing
