// The ERRORS tab: the newest 4xx/5xx requests of the 24-hour slot as a
// table one page tall, its columns fitted to the width at hand, and the
// slot's TOP ERROR PATHS below it where the rows allow.

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/safe_text.h"
#include "style/width.h"
#include "tui/host_filter.h"
#include "tui/layout.h"
#include "tui/model.h"
#include "tui/theme.h"
#include "tui/time_labels.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// Panel lines around the rows: border, title, blank line, heads, border.
constexpr int kTableChrome = 5;
// Rows the table keeps before TOP ERROR PATHS below it shows an entry.
constexpr int kMinTableRows = 8;
// Text cells of the wide panel: border and one blank on each side, and the
// column the wide panel leaves free.
constexpr int kWidePanelChrome = 6;

enum Column { kTime, kStatus, kMethod, kHost, kAddress, kColumns };

// Cells of each column before the URI; a cell's text leaves one blank
// (the time fills its column). The URI takes the rest.
constexpr std::array<int, kColumns> kNaturalWidths = {19, 7, 8, 28, 16};
constexpr std::array<int, kColumns> kMinWidths = {19, 7, 8, 9, 16};
constexpr int kShortTimeWidth = 8;  // "09:00:07"
constexpr int kMinURIWidth = 10;

struct Columns {
  std::array<int, kColumns> widths{};  // 0: left out
  int uri = 0;
  bool shortTime = false;
  int server = 0;  // a fleet's server column before the others; 0: none
};

// A fleet's SERVER column: as wide as its longest name up to a bound,
// taken from the room before the other columns are fitted.
constexpr int kServerColumn = 16;
constexpr int kMinServerColumn = 8;

// Columns go by priority: the method first, then the address, then the
// host; last the date leaves the time.
Columns fitColumns(int inner) {
  Columns c;
  constexpr Column kDropOrder[] = {kMethod, kAddress, kHost};
  for (int level = 0;; ++level) {
    c.widths = kMinWidths;
    for (int i = 0; i < level && i < 3; ++i) c.widths[kDropOrder[i]] = 0;
    c.shortTime = level >= 4;
    if (c.shortTime) c.widths[kTime] = kShortTimeWidth;
    int used = kMinURIWidth;
    for (const int w : c.widths) used += w > 0 ? w + 1 : 0;
    if (used <= inner || level >= 4) {
      int spare = std::max(inner - used, 0);
      for (const Column col : {kHost, kAddress}) {
        if (c.widths[col] == 0) continue;
        const int grow = std::min(spare, kNaturalWidths[col] - c.widths[col]);
        c.widths[col] += grow;
        spare -= grow;
      }
      c.uri = kMinURIWidth + spare;
      return c;
    }
  }
}

std::string row(const Columns& c, const std::array<std::string, kColumns>& cells, std::string_view uri,
                std::string_view server = {}) {
  std::string out;
  if (c.server > 0) out += style::padRight(style::truncateWithEllipsis(server, c.server - 1), c.server) + " ";
  for (std::size_t i = 0; i < kColumns; ++i) {
    const int w = c.widths[i];
    if (w == 0) continue;
    const int text = i == kTime ? w : w - 1;
    out += style::padRight(style::truncateWithEllipsis(cells[i], text), w) + " ";
  }
  out += style::truncateWithEllipsis(uri, c.uri);
  return out;
}

// How TOP ERROR PATHS is drawn below the table in `area`, and the lines it
// takes: the first fit (panelFits' order) that leaves the table
// kMinTableRows; none where no fit does.
// TOP ERROR PATHS of the slot; none when it lists nothing (a report
// without error paths), so that the table keeps the rows.
std::optional<Panel> errorPathsPanel(const Model& m) {
  const std::vector<parser::RankedPath>& paths = shownTopErrorPaths(m);
  if (paths.empty()) return std::nullopt;
  return historyPathsPanel("TOP ERROR PATHS", paths);
}

struct PathsFit {
  PanelFit fit;
  int lines = 0;  // 0: left out
};

PathsFit errorPathsFit(const std::optional<Panel>& panel, Area area) {
  if (!panel) return {};
  for (const PanelFit& fit : panelFits(static_cast<int>(kTopRows), 1)) {
    const int lines = flowHeight({*panel}, area.width, fit);
    if (area.rows - kTableChrome - lines >= kMinTableRows) return {fit, lines};
  }
  return {};
}

std::int64_t tableRows(Area area, const PathsFit& paths) {
  return std::max(area.rows - kTableChrome - paths.lines, 1);
}

}  // namespace

std::int64_t errorsPageRows(const Model& m) {
  const Area area = bodyArea(m);
  return tableRows(area, errorPathsFit(errorPathsPanel(m), area));
}

std::int64_t errorsMaxOffset(const Model& m) {
  const auto count = static_cast<std::int64_t>(shownErrors(m).size());
  return std::max<std::int64_t>(count - errorsPageRows(m), 0);
}

std::string renderErrors(const Model& m, Area area) {
  const HistoryState* shown = shownHistory(m, Tab::kErrors);
  if (const std::string notice = choiceLoadingNotice(m, Tab::kErrors); !notice.empty())
    return renderNotice(kWarnStyle, notice, area);
  const HistoryState& h = *shown;
  if (h.loading) return renderNotice(kWarnStyle, "▒▒ LOADING ERRORS ▒▒", area);
  if (!h.loaded) return renderNotice(kDimStyle, "No data loaded.", area);
  if (h.err) return renderNotice(kErrorStyle, fmt::format("ERROR: {}", safeLines(h.err->what())), area);
  const std::vector<parser::ErrorEntry>& errors = shownErrors(m);
  if (errors.empty()) {
    const std::string host = hostFilterLabel(m);
    return renderNotice(kDimStyle,
                        host.empty()
                            ? std::string("No 4xx/5xx requests found in the last 24 hours.")
                            : fmt::format("No 4xx/5xx requests of {} found in the last 24 hours.", host),
                        area);
  }

  const auto count = static_cast<std::int64_t>(errors.size());
  const std::optional<Panel> paths = errorPathsPanel(m);
  const PathsFit pathsFit = errorPathsFit(paths, area);
  const std::int64_t page = tableRows(area, pathsFit);
  const std::int64_t first =
      std::clamp<std::int64_t>(m.errorsScrollOffset, 0, std::max<std::int64_t>(count - page, 0));
  const std::int64_t last = std::min(first + page, count);
  const int inner = area.width - kWidePanelChrome;
  const std::vector<std::string>* servers =
      m.fleet && m.fleet->errorServers.size() == h.errors.size() ? &m.fleet->errorServers : nullptr;
  int serverCells = 0;
  if (servers) {
    for (const std::string& s : *servers) serverCells = std::max(serverCells, style::displayWidth(s) + 1);
    serverCells = std::clamp(serverCells, kMinServerColumn, kServerColumn);
  }
  Columns columns = fitColumns(inner - (serverCells > 0 ? serverCells + 1 : 0));
  columns.server = serverCells;

  const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(m.now() - h.loadedAt);
  std::string text = kTitleStyle.render(style::truncateWithEllipsis(
      fmt::format("RECENT 4xx/5xx ERRORS — {} entries — updated {} ago", count, formatDuration(age)), inner));
  text += "\n\n";
  // The job lists client_ip where the log has one (as TOP IPS ranks it).
  const bool clientIPs = h.stats && h.stats->clientIPRequests > 0;
  text += kTitleStyle.render(row(
      columns, {"TIME", "STATUS", "METHOD", "HOST", clientIPs ? "CLIENT IP" : "REMOTE IP"}, "URI", "SERVER"));

  for (std::int64_t i = first; i < last; ++i) {
    const parser::ErrorEntry& e = errors[static_cast<std::size_t>(i)];
    const style::Style& statusStyle = e.status < 500 ? kWarnStyle : kErrorStyle;
    const std::string time = timestampLabel(e.time);
    text += "\n";
    text += row(columns,
                {columns.shortTime ? time.substr(time.size() - kShortTimeWidth) : time,
                 statusStyle.render(std::to_string(e.status)), safeText(e.method), safeText(e.host),
                 safeText(e.remoteIP)},
                safeText(e.uri), servers ? safeText((*servers)[static_cast<std::size_t>(i)]) : std::string());
  }
  std::string table = widePanelStyle(area.width).render(text);
  if (pathsFit.lines == 0) return table;
  return table + "\n" + flowPanels({*paths}, area.width, pathsFit.fit);
}

}  // namespace brenvik::tui
