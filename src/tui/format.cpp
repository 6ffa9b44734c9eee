/*
 * Turns figures and messages into the text the views print: indented notices, ranked counts, and
 * byte, comma-grouped and duration labels. The functions share no state, and each builds its
 * result from its arguments alone. The number formatters handle negative input too, taking
 * magnitudes as unsigned where the sign is split off, so that even the smallest 64-bit value does
 * not overflow.
 */
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "style/wrap.h"

#include "tui/theme.h"
#include "tui/views.h"

namespace brenvik::tui {

std::string renderNotice(const style::Style& textStyle, std::string_view text, Area area) {
  // Two blank lines, then the text four cells in, wrapped to the width.
  std::vector<std::string> lines = {"", ""};
  for (const std::string& line : splitBlock(text)) {
    // Four cells of indent and as many left free at the right; the floor of 1 keeps a very narrow
    // area from asking for a zero or negative width.
    for (std::string& piece : style::wrapLine(line, std::max(area.width - 8, 1))) {
      lines.push_back("    " + textStyle.render(piece));
    }
  }
  return fmt::format("{}", fmt::join(lines, "\n"));
}

// The entries view the keys inside counts, so the map must stay unchanged until the winners are
// copied out. Equal counts rank by key, which keeps the order the same from one redraw to the
// next.
std::vector<RankedCount> topN(const parser::CountMap& counts, std::size_t n) {
  // Rank pointers, copy only the winners: the live maps can be large.
  std::vector<std::pair<std::int64_t, std::string_view>> entries;
  entries.reserve(counts.size());
  for (const auto& [key, val] : counts) entries.emplace_back(val, key);
  const auto before = [](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first > b.first;
    return a.second < b.second;
  };
  // Bounded by the number of entries, so the sort's middle never passes the end; an empty map
  // gives an empty list.
  const std::size_t keep = std::min(n, entries.size());
  std::partial_sort(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(keep), entries.end(),
                    before);
  std::vector<RankedCount> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back({std::string(entries[i].second), entries[i].first});
  return out;
}

// Picks the largest unit that the value reaches: 1536 gives "1.50 KB", while 1023 and any negative
// value stay in plain bytes.
std::string formatBytes(std::int64_t bytes) {
  const auto b = static_cast<double>(bytes);
  if (bytes >= 1073741824) return fmt::format("{:.2f} GB", b / 1073741824.0);
  if (bytes >= 1048576) return fmt::format("{:.2f} MB", b / 1048576.0);
  if (bytes >= 1024) return fmt::format("{:.2f} KB", b / 1024.0);
  return fmt::format("{} B", bytes);
}

std::string formatComma(std::int64_t n) {
  // Digits of the magnitude, grouped in threes; a sign stays in front.
  const std::uint64_t magnitude = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  const std::string digits = std::to_string(magnitude);
  std::string out = n < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever a multiple of three digits remains: 1234567 gets one with 6 left
    // and one with 3 left, giving "1,234,567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string formatDuration(std::chrono::nanoseconds d) {
  const std::int64_t ns = d.count();
  const bool negative = ns < 0;
  const std::uint64_t magnitude =
      negative ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
  // Rounds to the nearest second before splitting, so 59.5 s carries over to "1m0s" rather than
  // showing 60 seconds.
  const std::uint64_t secs = magnitude / 1'000'000'000 + (magnitude % 1'000'000'000 >= 500'000'000 ? 1 : 0);
  // Tested after rounding, so -0.4 s prints "0s" without a sign.
  if (secs == 0) return "0s";
  const std::uint64_t h = secs / 3600, m = secs % 3600 / 60, s = secs % 60;
  const char* sign = negative ? "-" : "";
  // Hours are the largest unit and do not roll over into days: 90061 s prints "25h1m1s".
  if (h > 0) return fmt::format("{}{}h{}m{}s", sign, h, m, s);
  if (m > 0) return fmt::format("{}{}m{}s", sign, m, s);
  return fmt::format("{}{}s", sign, s);
}

}  // namespace brenvik::tui
