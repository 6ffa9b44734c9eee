// The SERVERS panel of a fleet: each host's state, rate, share, 5xx rate,
// p99 and load, the ones that need attention first.

#include <algorithm>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "core/safe_text.h"
#include "style/width.h"
#include "tui/fleet.h"
#include "tui/theme.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// Both the window summed and the divisor, so 25 requests in the window give 2.5 a second.
constexpr std::int64_t kRateSeconds = 10;
constexpr int kReasonCells = 60;
// Upper limit of the name column, marker and trailing blank included: a name shows at most 17 of
// its own cells.
constexpr int kNameCells = 20;
constexpr int kMinNameCells = 8;
// Text cells of the wide panel: border and one blank on each side, and the
// column the wide panel leaves free.
constexpr int kWidePanelChrome = 6;
// Lines of the panel around its rows: border, title, heads, border.
constexpr int kPanelChrome = 4;

// A line feed left in the reason would split a table row in two, and the panel would outgrow the
// line count renderServers worked out.
std::string oneLine(const Error& e) {
  std::string text = safeText(e.what());
  std::replace(text.begin(), text.end(), '\n', ' ');
  return style::truncateWithEllipsis(text, kReasonCells);
}

// Leaves share unset, since that needs the total over all hosts; serverRows fills it in. everUp is
// what tells a lost link (reconnecting) from one that never came up (failed).
ServerRow rowOf(const Model& h, std::size_t index, const std::string& name, bool everUp) {
  ServerRow r;
  r.host = index;
  r.name = safeText(name);
  if (h.link.up) {
    r.health = ServerHealth::kConnected;
    r.state = "connected";
    // Only the text changes here: health stays kConnected, so the row keeps its sort group and its
    // colour.
    if (h.feed.staleSince)
      r.state += " · LIVE stopped: " + (h.feed.endReason ? oneLine(*h.feed.endReason) : "");
  } else if (everUp) {
    r.health = ServerHealth::kReconnecting;
    r.state = linkStatusText(h);  // the reason made safe there
  } else {
    r.health = ServerHealth::kFailed;
    r.state = "failed: " + (h.link.reason ? oneLine(*h.link.reason) : std::string("unknown"));
  }
  r.requestsPerSec = static_cast<double>(h.liveRates.sum(h.now(), kRateSeconds).requests) / kRateSeconds;
  r.requests = h.liveStats.totalRequests;
  std::int64_t fives = 0;
  // Counts from 500 up with no upper bound, so a logged status above 599 is included too.
  for (const auto& [status, n] : h.liveStats.statusCodes) fives += status >= 500 ? n : 0;
  // A fraction, not a percentage: 3 of 200 gives 0.015, drawn as "1.5%". The zero case also keeps
  // NaN out of sortByAttention, whose ordering would break on it.
  r.errorRate = r.requests > 0 ? static_cast<double>(fives) / static_cast<double>(r.requests) : 0;
  // 0 stands for "no durations yet"; renderServers draws it as "-".
  r.p99Ms = h.liveStats.durations.count() > 0 ? h.liveStats.durations.percentileMs(0.99) : 0;
  r.sampleKnown = h.sampleKnown;
  r.cpu = h.cpu;
  r.memUsed = h.memUsed;
  r.memTotal = h.memTotal;
  return r;
}

// The values index kHeads, kWidths and the cells built for each row, so all of them must keep this
// order. kColumns stays last because it is the count.
enum Column { kName, kRequests, kRate, kShare, kErrors, kP99, kCPU, kMem, kColumns };
constexpr std::array<std::string_view, kColumns> kHeads = {"SERVER", "REQUESTS", "REQ/S", "SHARE",
                                                           "5XX",    "P99",      "CPU",   "MEM"};
// Each width includes the blank that separates it from the next column, so a 10-cell column holds
// 9 cells of text. The name's entry is only a starting value, replaced in renderServers.
constexpr std::array<int, kColumns> kWidths = {kNameCells, 10, 9, 7, 7, 9, 7, 6};
// Columns given up when the width is short, first to last; the state
// (last, the rest of the line) keeps at least kMinStateCells.
constexpr std::array<Column, 4> kDropOrder = {kMem, kShare, kCPU, kRate};
constexpr int kMinStateCells = 12;

}  // namespace

// Health groups follow the enum's numeric order, lowest first. The negated rate puts 0.05 ahead of
// 0.01 within a group, then names decide, and rows equal in all three keep their host order.
void sortByAttention(std::vector<ServerRow>& rows) {
  std::stable_sort(rows.begin(), rows.end(), [](const ServerRow& a, const ServerRow& b) {
    return std::tuple(static_cast<int>(a.health), -a.errorRate, a.name) <
           std::tuple(static_cast<int>(b.health), -b.errorRate, b.name);
  });
}

// Takes two passes because a share needs the total of every host. hosts, names and everUp are read
// by the same index, which each row keeps in host, so it can still be traced to its model after
// the sort.
std::vector<ServerRow> Fleet::serverRows() const {
  std::vector<ServerRow> rows;
  std::int64_t total = 0;
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    rows.push_back(rowOf(hosts[i], i, names[i], everUp[i]));
    total += rows.back().requests;
  }
  for (ServerRow& r : rows)
    r.share = total > 0 ? static_cast<double>(r.requests) / static_cast<double>(total) : 0;
  sortByAttention(rows);
  return rows;
}

std::vector<std::string> renderServers(const std::vector<ServerRow>& rows,
                                       std::optional<std::size_t> narrowed, int width, int maxLines) {
  // Below five lines not even one row fits inside the panel's chrome, so nothing is drawn.
  if (rows.empty() || maxLines < kPanelChrome + 1) return {};
  const int inner = width - kWidePanelChrome;
  std::array<int, kColumns> widths = kWidths;
  int longest = kMinNameCells;
  // Measured in cells, not bytes. A 10-cell name asks for 13, a 4-cell one stays at the minimum of
  // 8, and a 30-cell one is capped at 20 below.
  for (const ServerRow& r : rows)
    longest = std::max(longest, style::displayWidth(r.name) + 3);  // "▶ " and a blank
  widths[kName] = std::min(longest, kNameCells);
  // Captures widths by reference, so each column dropped in the loop below counts at once.
  const auto used = [&] {
    int n = 0;
    for (const int w : widths) n += w;
    return n;
  };
  // At width 80 with a full name column, inner is 74 and the columns take 75. Dropping MEM leaves
  // 5 cells for the state, dropping SHARE leaves 12, and the loop stops there.
  for (const Column c : kDropOrder) {
    if (inner - used() >= kMinStateCells) break;
    widths[c] = 0;
  }
  // All four columns may be gone and the room still too small, even negative; the floor keeps the
  // cell count positive for the cut.
  const int stateCells = std::max(inner - used(), 1);
  // A dropped column (width 0) yields nothing, in the heads and the rows alike, which keeps them
  // aligned. Right-aligned text ends one cell early: "2.5" in 9 cells is five blanks, the text and
  // a blank.
  const auto cell = [](std::string text, int w, bool right) {
    if (w == 0) return std::string();
    text = style::truncateWithEllipsis(text, w - 1);
    if (!right) return style::padRight(text, w);
    return std::string(static_cast<std::size_t>(std::max(w - 1 - style::displayWidth(text), 0)), ' ') + text +
           " ";
  };
  // Cannot go negative before the cast, as the check at the top ensures at least one row. With
  // maxLines 10 there is room for 6, so 9 hosts leave "3 more below the fold".
  const std::size_t room = static_cast<std::size_t>(maxLines - kPanelChrome);
  const std::size_t shownRows = std::min(rows.size(), room);
  std::string title = fmt::format("SERVERS — {}", rows.size());
  if (shownRows < rows.size()) title += fmt::format(" ({} more below the fold)", rows.size() - shownRows);
  std::string text = kTitleStyle.render(style::truncateWithEllipsis(title, inner)) + "\n";
  std::string heads;
  for (int c = 0; c < kColumns; ++c) heads += cell(std::string(kHeads[c]), widths[c], c != kName);
  text += kTitleStyle.render(heads + "STATE");
  for (std::size_t i = 0; i < shownRows; ++i) {
    const ServerRow& r = rows[i];
    // Compared with the host's index, not the row's position, which the sort has changed.
    const bool marked = narrowed && *narrowed == r.host;
    const double memPercent =
        r.memTotal > 0 ? static_cast<double>(r.memUsed) / static_cast<double>(r.memTotal) * 100 : 0;
    const std::array<std::string, kColumns> cells = {
        (marked ? "▶ " : "  ") + r.name,
        formatComma(r.requests),
        fmt::format("{:.1f}", r.requestsPerSec),
        fmt::format("{:.0f}%", r.share * 100),
        fmt::format("{:.1f}%", r.errorRate * 100),
        r.p99Ms > 0 ? formatLatency(r.p99Ms) : "-",
        r.sampleKnown ? fmt::format("{:.1f}%", r.cpu) : "—",
        r.sampleKnown ? fmt::format("{:.0f}%", memPercent) : "—",
    };
    std::string line;
    for (int c = 0; c < kColumns; ++c) {
      // Cut and padded before it is coloured, so the widths are measured on plain text.
      std::string piece = cell(cells[static_cast<std::size_t>(c)], widths[c], c != kName);
      if (c == kErrors && r.errorRate > 0) piece = kErrorStyle.render(piece);
      line += piece;
    }
    const style::Style& stateStyle = r.health == ServerHealth::kConnected      ? kValueStyle
                                     : r.health == ServerHealth::kReconnecting ? kWarnStyle
                                                                               : kErrorStyle;
    // Last on the line, so it is cut but needs no padding.
    line += stateStyle.render(style::truncateWithEllipsis(r.state, stateCells));
    text += "\n" + line;
  }
  return splitBlock(widePanelStyle(width).render(text));
}

}  // namespace brenvik::tui
