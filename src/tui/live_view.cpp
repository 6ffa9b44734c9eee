// The LIVE tab and the panels it shares with the history tabs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/safe_text.h"
#include "style/width.h"
#include "tui/host_filter.h"
#include "tui/layout.h"
#include "tui/theme.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// Each ranking has three name widths, in cells; rankingPanel turns them into the panel's
// naturalWidth, snugWidth and minWidth.
constexpr int kHostColumn = 30;
constexpr int kSnugHostColumn = 20;
constexpr int kMinHostColumn = 6;
constexpr int kAddressColumn = 20;
constexpr int kSnugAddressColumn = 15;  // a dotted IPv4 address
constexpr int kMinAddressColumn = 6;
constexpr int kPathColumn = 30;
constexpr int kSnugPathColumn = 16;
constexpr int kMinPathColumn = 6;
// Must not exceed RateRing::kSeconds: sum() stops at the ring's length, while liveStatsPanel
// divides by this number. The "last 10s" labels are plain text, so change them along with it.
constexpr std::int64_t kRecentSeconds = 10;
// Index 0 is a blank for a second without requests; 1 to 8 are eighths of the peak.
constexpr std::string_view kSparkLevels[] = {" ", "▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

// The cells between a panel's border and its text: border and one blank each side.
constexpr int kPanelChrome = 4;

// Bytes per second as a whole number, cut toward zero; 0 for nonsense.
std::int64_t wholeRate(double rate) {
  if (!std::isfinite(rate) || rate <= 0) return 0;
  // Converting a double past the int64 range is undefined, so the check stops just short of 2^63
  // (about 9.22e18).
  if (rate >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(rate);
}

struct RankingShape {
  std::string_view title;
  int column;      // the name column where there is room
  int snugColumn;  // narrower still easy to read
  int minColumn;   // the narrowest it gets when nothing else fits
  bool fitNames;   // the column widens to the longest name (addresses are not cut while there is room)
};

// The tilde marks a count with a nonzero error: 950 with error 3 reads "~950". Widths are measured
// on this text, so the mark has its cell.
std::string countText(const RankedCount& r) { return (r.error > 0 ? "~" : "") + formatComma(r.count); }

// Works out the three widths once and hands the list to the closures; drawing later needs neither
// the shape nor the statistics.
Panel rankingPanel(const RankingShape& shape, std::vector<RankedCount> top) {
  // Ranked once; drawing at a width only picks how many and how wide.
  auto ranked = std::make_shared<std::vector<RankedCount>>(std::move(top));
  // Cleaned before the measuring below, so the widths are those of the text that gets drawn.
  for (RankedCount& r : *ranked) r.key = safeText(r.key);  // names come from the log: never escapes
  int countWidth = 1, longest = 0;
  for (const RankedCount& r : *ranked) {
    countWidth = std::max(countWidth, style::displayWidth(countText(r)));
    longest = std::max(longest, style::displayWidth(r.key));
  }
  const int titleWidth = std::max(style::displayWidth(shape.title), 7);  // 7: "no data"
  // For TOP HOSTS with counts up to 6 cells wide: 30 + 1 + 6 = 37 inside, 41 with the chrome. The
  // snug width comes to 31 and the minimum to 17.
  const int natural =
      ranked->empty()
          ? titleWidth
          : std::max(titleWidth,
                     (shape.fitNames ? std::max(shape.column, longest) : shape.column) + 1 + countWidth);
  const int min = ranked->empty() ? titleWidth
                                  : std::max(titleWidth, std::min(shape.minColumn, natural) + 1 + countWidth);
  Panel p;
  p.naturalWidth = natural + kPanelChrome;
  // Keeps the minimum at or below the natural width, as the std::clamp below is undefined when its
  // lower bound is above its upper one.
  p.minWidth = std::min(min, natural) + kPanelChrome;
  p.snugWidth = std::clamp(
      (ranked->empty() ? titleWidth : std::max(titleWidth, shape.snugColumn + 1 + countWidth)) + kPanelChrome,
      p.minWidth, p.naturalWidth);
  // The title is copied because the shape only holds a view of it. The list is shared, so copying
  // a Panel doesn't copy the names.
  p.draw = [ranked, countWidth, title = std::string(shape.title), column = shape.column,
            fitNames = shape.fitNames](int width, int listRows, bool compact) {
    std::vector<std::string> lines = {kTitleStyle.render(title)};
    if (!compact) lines.emplace_back();
    if (ranked->empty()) lines.push_back(kDimStyle.render("no data"));
    // What the border, the gap and the counts leave for names: at width 41 with 6-cell counts, 41
    // - 4 - 1 - 6 = 30.
    const int room = width - kPanelChrome - 1 - countWidth;
    int shown = 0;
    for (const RankedCount& entry : *ranked) {
      if (shown++ >= listRows) break;
      int cut = std::min(room, column);
      // Worked out row by row: with 45 cells of room a 39-cell address gets all 39, while a short
      // one keeps the normal column.
      if (fitNames) cut = std::max(cut, std::min(room, style::displayWidth(entry.key)));
      lines.push_back(style::padRight(style::truncateWithEllipsis(entry.key, cut), cut) + " " +
                      kValueStyle.render(countText(entry)));
    }
    return drawPanel(lines, width);
  };
  // Must agree with what draw produces, since the layout is chosen by height: two border rows, the
  // title, the blank unless compact, then the entries or "no data". Ten entries with listRows 5
  // and not compact give 2 + 1 + 1 + 5 = 9.
  p.height = [shown = static_cast<int>(ranked->size())](int listRows, bool compact) {
    return 2 + 1 + (compact ? 0 : 1) + (shown == 0 ? 1 : std::min(shown, listRows));
  };
  return p;
}

// A panel of fixed lines: as wide as its widest line, cut when the room is less.
Panel fixedPanel(std::vector<std::string> lines) {
  int widest = 0;
  for (const std::string& l : lines) widest = std::max(widest, style::displayWidth(l));
  Panel p;
  // All three widths are equal, so a narrower layout gains nothing here; drawPanel does any
  // cutting.
  p.minWidth = p.snugWidth = p.naturalWidth = widest + kPanelChrome;
  // This flag and the line count below are taken before the lines are moved into the draw closure.
  const bool blankUnderTitle = lines.size() > 1 && lines[1].empty();
  p.height = [n = static_cast<int>(lines.size()), blankUnderTitle](int, bool compact) {
    return 2 + n - (compact && blankUnderTitle ? 1 : 0);
  };
  p.draw = [lines = std::move(lines)](int width, int, bool compact) {
    // Drawn from a copy, as the same panel may be drawn again, compact or not.
    std::vector<std::string> shown = lines;
    if (compact && shown.size() > 1 && shown[1].empty()) shown.erase(shown.begin() + 1);
    return drawPanel(shown, width);
  };
  return p;
}

// The requests per second of the last seconds up to the one holding now,
// as many as fit `cells`, oldest on the left.
std::string sparkline(const Model& m, int width) {
  const std::string label = kTitleStyle.render("REQ/SEC LAST 60s") + " ";
  const RateRing& rates = shownLiveRates(m);
  // The peak is taken over the whole minute, even when fewer seconds fit, so the scale doesn't
  // depend on the width.
  std::int64_t max = 0;
  for (std::int64_t i = 0; i < RateRing::kSeconds; ++i) max = std::max(max, rates.at(m.now(), i).requests);
  const std::string peak = " " + kDimStyle.render("max " + formatComma(max));
  // The label takes 17 cells and a peak of " max 40" takes 7, so a width of 80 leaves 56 bars. Too
  // little room gives 0, and the loop below draws none.
  const int cells = std::clamp<int>(width - style::displayWidth(label) - style::displayWidth(peak), 0,
                                    static_cast<int>(RateRing::kSeconds));
  std::string bars;
  for (int i = cells - 1; i >= 0; --i) {
    const std::int64_t n = rates.at(m.now(), i).requests;
    std::size_t level = 0;
    if (n > 0 && max > 0) {
      // Rounded up so that a single request still shows: 1 of a peak of 100 gives level 1, 50
      // gives 4. The clamp keeps the index within kSparkLevels.
      level = static_cast<std::size_t>(std::ceil(static_cast<double>(n) * 8 / static_cast<double>(max)));
      level = std::clamp<std::size_t>(level, 1, 8);
    }
    bars += kSparkLevels[level];
  }
  return style::truncateWithEllipsis(label + kBarFullStyle.render(bars) + peak, width);
}

}  // namespace

std::string drawPanel(const std::vector<std::string>& lines, int width) {
  // At least one cell is left for text, however narrow the width asked for.
  const int inner = std::max(width - kPanelChrome, 1);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += style::truncateWithEllipsis(lines[i], inner);
  }
  // A copy, so that setting the width leaves the shared kPanelStyle as it is. The 2 added are the
  // blanks at the sides; the border comes on top.
  style::Style s = kPanelStyle;
  s.width(inner + 2);
  return s.render(text);
}

Panel topHostsPanel(const parser::Stats& stats) {
  return rankingPanel({"TOP HOSTS", kHostColumn, kSnugHostColumn, kMinHostColumn, false},
                      topN(stats.topHosts, kTopRows));
}

// The title says which kind of address was counted: 40 client addresses in 100 requests give the
// mixed one. With no requests at all the first test wins.
std::string_view topIPsTitle(const parser::Stats& stats) {
  if (stats.clientIPRequests <= 0) return "TOP REMOTE IPS";
  if (stats.clientIPRequests >= stats.totalRequests) return "TOP CLIENT IPS";
  return "TOP CLIENT/REMOTE IPS";
}

Panel topIPsPanel(const parser::Stats& stats) {
  std::vector<RankedCount> top;
  for (auto& e : stats.topAddresses(kTopRows)) top.push_back({std::move(e.key), e.count, e.error});
  // The one ranking that sets fitNames, so a long address can widen past its column.
  return rankingPanel({topIPsTitle(stats), kAddressColumn, kSnugAddressColumn, kMinAddressColumn, true},
                      std::move(top));
}

Panel topPathsPanel(const parser::Stats& stats) {
  std::vector<RankedCount> top;
  for (auto& e : stats.topPaths.top(kTopRows)) top.push_back({std::move(e.key), e.count, e.error});
  return rankingPanel({"TOP PATHS", kPathColumn, kSnugPathColumn, kMinPathColumn, false}, std::move(top));
}

Panel historyPathsPanel(std::string_view title, const std::vector<parser::RankedPath>& paths) {
  std::vector<RankedCount> top;
  // The shortfall takes the place of the error, so a count that may be short gets the tilde too.
  for (const parser::RankedPath& p : paths) top.push_back({p.path, p.count, p.shortBy});
  return rankingPanel({title, kPathColumn, kSnugPathColumn, kMinPathColumn, false}, std::move(top));
}

Panel statusCodesPanel(const parser::Stats& stats) {
  struct Class {
    const char* name;
    const style::Style* style;
    std::int64_t total = 0;
  };
  Class classes[] = {{"2xx", &kValueStyle}, {"3xx", &kDimStyle}, {"4xx", &kWarnStyle}, {"5xx", &kErrorStyle}};
  for (const auto& [code, count] : stats.statusCodes) {
    if (code < 200) continue;
    // The index follows the order of classes above: 404 gives 4 - 2 = 2, the 4xx row. Codes of 500
    // and up share the last row, as 600 would otherwise index past the array.
    const std::int64_t index = code >= 500 ? 3 : code / 100 - 2;
    classes[index].total += count;
  }
  std::vector<std::string> lines = {kTitleStyle.render("STATUS CODES"), ""};
  for (const Class& c : classes) {
    lines.push_back(fmt::format("{} : {}", c.name, c.style->render(formatComma(c.total))));
  }
  return fixedPanel(std::move(lines));
}

Panel liveStatsPanel(const Model& m) {
  const parser::Stats& stats = shownLiveStats(m);
  const double elapsed = std::chrono::duration<double>(m.now() - m.liveStart).count();
  // Zero until the clock has moved past liveStart, which also avoids dividing by zero.
  const double rate = elapsed > 0 ? static_cast<double>(stats.totalRequests) / elapsed : 0;
  const std::int64_t speed = elapsed > 0 ? wholeRate(stats.bytesPerSec(elapsed)) : 0;
  const RateRing::Second recent = shownLiveRates(m).sum(m.now(), kRecentSeconds);
  // Divided by the full ten seconds, the one still filling included: 25 requests read 2.50. The
  // bytes below use whole-number division and lose the remainder.
  const double recentRate = static_cast<double>(recent.requests) / kRecentSeconds;
  const std::int64_t recentSpeed = recent.bytes / kRecentSeconds;

  return fixedPanel({
      kTitleStyle.render("LIVE STATS"),
      "",
      "Requests  : " + kValueStyle.render(formatComma(stats.totalRequests)),
      "Req/sec   : " + kValueStyle.render(fmt::format("{:.2f}", rate)),
      kDimStyle.render("  last 10s") + ": " + kValueStyle.render(fmt::format("{:.2f}", recentRate)),
      "Transfer  : " + formatBytes(stats.totalBytes),
      "Speed     : " + formatBytes(speed) + "/s",
      kDimStyle.render("  last 10s") + ": " + formatBytes(recentSpeed) + "/s",
      fmt::format("Avg resp  : {:.1f}ms", stats.avgDurationMs),
  });
}

std::string formatLatency(double ms) {
  // Checked first because NaN fails both comparisons below and would be printed as seconds.
  if (!std::isfinite(ms) || ms < 0) return "-";
  if (ms < 10) return fmt::format("{:.2f}ms", ms);
  if (ms < 1000) return fmt::format("{:.1f}ms", ms);
  return fmt::format("{:.2f}s", ms / 1000);
}

std::string latencyLine(const parser::Stats& stats, int width) {
  // An empty histogram shows a dash rather than a made-up zero; p = 1 asks for the recorded
  // maximum instead of a percentile.
  const auto figure = [](const parser::DurationHistogram& h, double p) {
    if (h.count() == 0) return kDimStyle.render("-");
    return kValueStyle.render(formatLatency(p >= 1 ? h.maxMs() : h.percentileMs(p)));
  };
  const parser::DurationHistogram& all = stats.durations;
  const std::string line =
      fmt::format("{}  p50 {}  p90 {}  p99 {}  max {}  {} {}", kTitleStyle.render("LATENCY"),
                  figure(all, 0.50), figure(all, 0.90), figure(all, 0.99), figure(all, 1),
                  kErrorStyle.render("5xx p99"), figure(stats.durations5xx, 0.99));
  return style::truncateWithEllipsis(line, width);
}

std::string renderTopHosts(const parser::Stats& stats) {
  const Panel p = topHostsPanel(stats);
  return p.draw(p.naturalWidth, static_cast<int>(kTopRows), false);
}

std::string renderTopIPs(const parser::Stats& stats) {
  const Panel p = topIPsPanel(stats);
  return p.draw(p.naturalWidth, static_cast<int>(kTopRows), false);
}

std::string renderStatusCodes(const parser::Stats& stats) {
  const Panel p = statusCodesPanel(stats);
  return p.draw(p.naturalWidth, static_cast<int>(kTopRows), false);
}

std::string fitPanels(const std::vector<Panel>& panels, int width, int rows) {
  // The fits are tried in the order panelFits gives them and the first that is short enough wins,
  // so that order is the order of preference. The list must not be empty, as the fallback takes
  // its last entry.
  const std::vector<PanelFit> fits = panelFits(static_cast<int>(kTopRows), 1);
  for (const PanelFit& fit : fits) {
    if (flowHeight(panels, width, fit) <= rows) return flowPanels(panels, width, fit);
  }
  return flowPanels(panels, width, fits.back());  // too tall even so: the frame cuts it
}

std::string renderLive(const Model& m, Area area) {
  std::vector<std::string> top;
  if (const std::string notices = liveNoticeText(m); !notices.empty()) {
    // Split so that each entry of top is one row, which the row count below relies on.
    for (const std::string& notice : splitBlock(notices)) {
      top.push_back(kWarnStyle.render(style::truncateWithEllipsis(notice, area.width)));
    }
  }
  if (const std::string note = hostFilterNotice(m); !note.empty()) {
    top.push_back(kWarnStyle.render(style::truncateWithEllipsis(note, area.width)));
  }
  const parser::Stats& stats = shownLiveStats(m);
  top.push_back(sparkline(m, area.width));
  top.push_back(latencyLine(stats, area.width));
  // Counted only once everything above the panels is in: 40 rows with two notices, the sparkline
  // and the latency line leave 36.
  const int rows = area.rows - static_cast<int>(top.size());
  const std::vector<Panel> panels = {liveStatsPanel(m), topHostsPanel(stats), topIPsPanel(stats),
                                     topPathsPanel(stats), statusCodesPanel(stats)};
  top.push_back(fitPanels(panels, area.width, rows));
  return fmt::format("{}", fmt::join(top, "\n"));
}

}  // namespace brenvik::tui
