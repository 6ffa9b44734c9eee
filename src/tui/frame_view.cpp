// The frame around a tab: header, tab bar, help line, the key overlay, the
// error screen; and the one place that holds every line to the terminal.

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/safe_text.h"
#include "style/style.h"
#include "style/width.h"
#include "style/wrap.h"
#include "tui/host_filter.h"
#include "tui/layout.h"
#include "tui/theme.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

constexpr std::array<std::string_view, 4> kTabLabels = {"[1] LIVE", "[2] 1 DAY", "[3] 1 WEEK", "[4] ERRORS"};
constexpr std::array<std::string_view, 4> kShortTabLabels = {"1 LIVE", "2 DAY", "3 WEEK", "4 ERRORS"};
constexpr std::string_view kBanner = "░▒▓ BRENVIK ▓▒░";
constexpr std::string_view kShortBanner = "BRENVIK";
constexpr std::string_view kTooSmall = "terminal too small (need 40×12)";
constexpr int kMinLogCells = 20;   // a log path shorter than this is left out instead
constexpr int kMinHostCells = 12;  // of the host name beside a link state too long for the line
constexpr int kMinLinkCells = 12;
constexpr int kMaxFilterCells = 40;  // of the filter's host name, in full headers
constexpr int kFrameChrome = 5;      // header and tab bar (two lines each), help line

const style::Style& levelStyle(double value, double warnAbove) {
  if (value > 80) return kErrorStyle;
  if (value > warnAbove) return kWarnStyle;
  return kValueStyle;
}

// The header's fields, each already styled, and the log path as plain text
// (it is the one field shortened in the middle).
struct HeaderFields {
  std::string host;
  std::string link;
  std::string logPath;
  std::string up;
  std::string cpu;
  std::string mem;
  std::string memShort;
  std::string filter;  // "FILTER: a.test", empty for all hosts
};

// How much of the header is left: each step gives up one more field, the
// link state is never given up.
enum class HeaderLevel {
  kFull,
  kShortLog,
  kNoUptime,
  kNoLog,
  kShortBanner,
  kShortMem,
  kNoCPU,
  kNoMem,
  kNoBanner
};

std::string composeHeader(const HeaderFields& f, HeaderLevel level, int logCells) {
  const auto at = [level](HeaderLevel l) { return level >= l; };
  std::vector<std::string> parts;
  if (!at(HeaderLevel::kNoBanner)) {
    parts.push_back(kBannerStyle.render(at(HeaderLevel::kShortBanner) ? kShortBanner : kBanner));
  }
  parts.push_back(kTitleStyle.render("HOST: ") + f.host + "  " + f.link);
  if (!f.filter.empty()) parts.push_back(f.filter);  // never given up: the figures are the filter's
  if (!at(HeaderLevel::kNoLog)) {
    const std::string path =
        at(HeaderLevel::kShortLog) ? style::truncateMiddle(f.logPath, logCells) : f.logPath;
    parts.push_back(kTitleStyle.render("LOG: ") + kDimStyle.render(path));
  }
  if (!at(HeaderLevel::kNoUptime)) parts.push_back(kTitleStyle.render("UP: ") + f.up);
  if (!at(HeaderLevel::kNoCPU)) parts.push_back(kTitleStyle.render("CPU: ") + f.cpu);
  if (!at(HeaderLevel::kNoMem))
    parts.push_back(kTitleStyle.render("MEM: ") + (at(HeaderLevel::kShortMem) ? f.memShort : f.mem));
  return fmt::format("{}", fmt::join(parts, "  "));
}

std::string headerLine(const Model& m, int width) {
  const double memPercent =
      m.memTotal >= 1 ? static_cast<double>(m.memUsed) / static_cast<double>(m.memTotal) * 100 : 0;
  const style::Style& memStyle = levelStyle(memPercent, 60);
  HeaderFields f{
      .host = m.client ? safeText(m.client->host()) : std::string(),
      .link = renderLinkField(m),
      .logPath = safeText(m.logPath),
      .up = formatDuration(m.now() - m.liveStart),
      .cpu = levelStyle(m.cpu, 50).render(fmt::format("{:.1f}%", m.cpu)),
      .mem = memStyle.render(fmt::format("{}/{} MB ({:.0f}%)", m.memUsed, m.memTotal, memPercent)),
      .memShort = memStyle.render(fmt::format("{:.0f}%", memPercent)),
      .filter = {},
  };
  if (const std::string label = hostFilterLabel(m); !label.empty()) {
    f.filter = kTitleStyle.render("FILTER: ") +
               kValueStyle.render(style::truncateWithEllipsis(label, kMaxFilterCells));
  }
  if (!m.sampleKnown) f.cpu = f.mem = f.memShort = "—";  // no sample yet, or none since the link was lost
  const int fullLog = style::displayWidth(f.logPath);
  for (int l = 0; l <= static_cast<int>(HeaderLevel::kNoBanner); ++l) {
    const auto level = static_cast<HeaderLevel>(l);
    int logCells = fullLog;
    if (level == HeaderLevel::kShortLog || level == HeaderLevel::kNoUptime) {
      // The path gets whatever the other fields leave.
      const int others = style::displayWidth(composeHeader(f, level, 0));  // with an empty path
      logCells = std::min(fullLog, width - others);
      if (logCells < kMinLogCells) continue;
    }
    std::string text = composeHeader(f, level, logCells);
    if (style::displayWidth(text) <= width) return text;
  }
  // Only the host, its link state and the filter are left: the filter
  // keeps up to half the line, the host name gives way to a few cells,
  // then the link state's tail (its reason) is cut.
  std::string filterTail;
  if (!f.filter.empty()) {
    const int filterCells = std::min(style::displayWidth(f.filter) + 2, std::max(width / 2, kMinHostCells));
    filterTail = style::truncateWithEllipsis("  " + f.filter, filterCells);
    width -= filterCells;
  }
  const int linkCells = style::displayWidth(f.link);
  const int hostCells = std::min(style::displayWidth(f.host), std::max(width - 8 - linkCells, kMinHostCells));
  const int rest = width - 8 - hostCells;
  if (rest >= kMinLinkCells) {
    return kTitleStyle.render("HOST: ") + style::truncateWithEllipsis(f.host, hostCells) + "  " +
           style::truncateWithEllipsis(f.link, rest) + filterTail;
  }
  return style::truncateWithEllipsis(f.link, width) + filterTail;
}

std::string joinTabs(const Model& m, const std::array<std::string_view, 4>& labels) {
  std::string line;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) line += ' ';
    const bool active = m.activeTab == static_cast<Tab>(i);
    line += (active ? kActiveTabStyle : kInactiveTabStyle).render(labels[i]);
  }
  return line;
}

std::string errorScreen(const Model& m) {
  const int width = static_cast<int>(m.width);
  std::vector<std::string> lines;
  for (const std::string& line : splitBlock("ERROR: " + safeLines(m.err->what()))) {
    for (std::string& piece : style::wrapLine(line, width)) lines.push_back(kErrorStyle.render(piece));
  }
  // The way out stays on screen whatever the message's length.
  const std::size_t room = static_cast<std::size_t>(std::max<std::int64_t>(m.height - 2, 0));
  if (lines.size() > room) lines.resize(room);
  lines.emplace_back();
  lines.push_back(kErrorStyle.render(style::truncateWithEllipsis("Press q to quit.", width)));
  for (std::string& line : lines) line = fitLine(line, width);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

}  // namespace

std::string renderHeader(const Model& m) {
  const int width = static_cast<int>(std::clamp<std::int64_t>(m.width, 0, 100'000));
  return headerFrameStyle(width).render(headerLine(m, width > 0 ? width : 100'000));
}

std::string renderTabBar(const Model& m) {
  const int width = static_cast<int>(std::clamp<std::int64_t>(m.width, 0, 100'000));
  std::string line = joinTabs(m, kTabLabels);
  if (width > 0 && style::displayWidth(line) > width) line = joinTabs(m, kShortTabLabels);
  if (width > 0) line = style::truncateToWidth(line, width);
  return tabBarFrameStyle(width).render(line);
}

std::string renderHelpLine(const Model& m) {
  const int width = static_cast<int>(std::clamp<std::int64_t>(m.width, 0, 100'000));
  if (m.helpOpen) return kDimStyle.render(style::truncateWithEllipsis("  any key closes this help", width));
  if (m.hostFilter.draft) return renderPrefixLine(m, width > 0 ? width : 100'000);
  const bool errors = m.activeTab == Tab::kErrors;
  struct Variant {
    std::string_view tabs, scroll, filter;
    bool help;
  };
  const Variant variants[] = {
      {"[1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS", "[↑↓ PGUP PGDN HOME END] SCROLL", "[f F /] HOST",
       true},
      {"[1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS", "[↑↓] SCROLL", "[f F /] HOST", true},
      {"[1-4] TABS", "[↑↓] SCROLL", "[f F /] HOST", true},
      {"[1-4] TABS", "[↑↓] SCROLL", "", true},
      {"[1-4] TABS", "[↑↓] SCROLL", "", false},
  };
  std::string text;
  for (const Variant& v : variants) {
    text = "  " + std::string(v.tabs) + "   [Q] QUIT";
    if (errors) text += "   " + std::string(v.scroll);
    if (!v.filter.empty()) text += "   " + std::string(v.filter);
    if (v.help) text += "   [?] HELP";
    if (width <= 0 || style::displayWidth(text) <= width) break;
  }
  return kDimStyle.render(width > 0 ? style::truncateWithEllipsis(text, width) : text);
}

std::string renderKeyHelp(const Model&, Area area) {
  const std::vector<std::pair<std::string_view, std::string_view>> keys = {
      {"1 2 3 4", "LIVE, 1 DAY, 1 WEEK, ERRORS"},
      {"Tab  Shift+Tab", "next / previous tab"},
      {"↑ ↓  j k", "ERRORS: one row up / down"},
      {"PgUp PgDn Space", "ERRORS: one page up / down"},
      {"Home End  g G", "ERRORS: first / last page"},
      {"mouse wheel", "ERRORS: one row up / down"},
      {"f", "filter: next host of TOP HOSTS (then all)"},
      {"F", "filter: all hosts"},
      {"/", "filter: hosts starting with a prefix"},
      {"?", "this help"},
      {"q  Q  Ctrl+C", "quit"},
  };
  std::vector<std::string> lines = {kTitleStyle.render("KEYS"), ""};
  for (const auto& [key, what] : keys) {
    lines.push_back(kValueStyle.render(style::padRight(std::string(key), 17)) + std::string(what));
  }
  lines.emplace_back();
  lines.push_back(kDimStyle.render("any key closes this help"));
  int widest = 0;
  for (const std::string& l : lines) widest = std::max(widest, style::displayWidth(l));
  // Short of rows, the blank lines go first.
  if (static_cast<int>(lines.size()) + 2 > area.rows) {
    std::erase(lines, std::string());
  }
  return drawPanel(lines, std::min(widest + 4, area.width));
}

Area bodyArea(const Model& m) {
  return {static_cast<int>(std::clamp<std::int64_t>(m.width, 0, 100'000)),
          static_cast<int>(std::clamp<std::int64_t>(m.height - kFrameChrome, 0, 100'000))};
}

std::vector<std::string> renderFrame(const Model& m) {
  const int width = static_cast<int>(std::clamp<std::int64_t>(m.width, 0, 100'000));
  const int height = static_cast<int>(std::clamp<std::int64_t>(m.height, 0, 100'000));
  if (width < kMinWidth || height < kMinHeight) {
    return {kWarnStyle.render(style::truncateWithEllipsis(kTooSmall, width))};
  }
  if (m.err) return splitBlock(errorScreen(m));

  std::vector<std::string> lines = splitBlock(renderHeader(m));
  for (std::string& l : splitBlock(renderTabBar(m))) lines.push_back(std::move(l));

  const Area body{width, height - kFrameChrome};
  std::string text;
  if (m.helpOpen) {
    text = renderKeyHelp(m, body);
  } else {
    switch (m.activeTab) {
      case Tab::kLive:
        text = renderLive(m, body);
        break;
      case Tab::kDay:
        text = renderHistory(m, Tab::kDay, "LAST 24 HOURS", body);
        break;
      case Tab::kWeek:
        text = renderHistory(m, Tab::kWeek, "LAST 7 DAYS", body);
        break;
      case Tab::kErrors:
        text = renderErrors(m, body);
        break;
      default:
        break;  // no body
    }
  }
  std::vector<std::string> bodyLines = splitBlock(text);
  bodyLines.resize(static_cast<std::size_t>(body.rows));  // cut, or filled with blank lines
  for (std::string& l : bodyLines) lines.push_back(std::move(l));
  lines.push_back(renderHelpLine(m));
  for (std::string& l : lines) l = fitLine(l, width);
  return lines;
}

std::string Model::view() const { return fmt::format("{}", fmt::join(renderFrame(*this), "\n")); }

}  // namespace brenvik::tui
