#pragma once

// Drawing: pure functions from the model (and the values given) to text.
// A frame is exactly the terminal's height in lines, none wider than the
// terminal: header, tab bar, the tab's body in the rows between, help line.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parser/aggregate.h"
#include "parser/path_ranking.h"
#include "parser/stats.h"
#include "style/style.h"
#include "tui/layout.h"
#include "tui/model.h"

namespace brenvik::tui {

// The room a tab's body has.
struct Area {
  int width = 0;
  int rows = 0;
};

// The smallest terminal drawn as a dashboard; below it a one-line notice.
inline constexpr int kMinWidth = 40;
inline constexpr int kMinHeight = 12;
// Entries of a top list where there is room for them all.
inline constexpr std::size_t kTopRows = 8;

// The room the frame leaves a tab's body on the model's terminal.
Area bodyArea(const Model& m);

// The frame as its lines (view() joins them).
std::vector<std::string> renderFrame(const Model& m);

// Frame (header, tab bar, help line, key overlay), each as wide as the terminal.
std::string renderHeader(const Model& m);
std::string renderTabBar(const Model& m);
std::string renderHelpLine(const Model& m);
std::string renderKeyHelp(const Model& m, Area area);

// LIVE tab and the panels shared with the history tabs.
std::string renderLive(const Model& m, Area area);
Panel liveStatsPanel(const Model& m);
Panel topHostsPanel(const parser::Stats& stats);
// The addresses with the largest counts (Stats::topAddresses); a count
// that may be too high (a tracked host's summary) is shown as "~N".
Panel topIPsPanel(const parser::Stats& stats);
// "TOP CLIENT IPS" when every request was ranked by its client_ip (Caddy
// behind trusted proxies), "TOP REMOTE IPS" when none was, "TOP
// CLIENT/REMOTE IPS" for a mix.
std::string_view topIPsTitle(const parser::Stats& stats);
Panel statusCodesPanel(const parser::Stats& stats);
// The request paths with the largest counts (from the space-saving
// summary); a count that may be too high is shown as "~N".
Panel topPathsPanel(const parser::Stats& stats);
// A history period's largest paths under `title`, "~N" where a count may
// be short (parser::PathRanking), as ERRORS' "TOP ERROR PATHS" too.
Panel historyPathsPanel(std::string_view title, const std::vector<parser::RankedPath>& paths);
// One line: p50, p90, p99 and max of the durations (from their histogram)
// and p99 of the 5xx answers, "-" where there is none; cut to `width`.
std::string latencyLine(const parser::Stats& stats, int width);
// The panels at their natural widths with every entry.
std::string renderTopHosts(const parser::Stats& stats);
std::string renderTopIPs(const parser::Stats& stats);
std::string renderStatusCodes(const parser::Stats& stats);
// A bordered panel `width` cells wide, each line cut with "…" to fit.
std::string drawPanel(const std::vector<std::string>& lines, int width);
// The panels flowed into `width` with as many entries per list as the rows
// allow (the blank lines under the titles go last).
std::string fitPanels(const std::vector<Panel>& panels, int width, int rows);

// History tabs.
std::string renderHistory(const Model& m, Tab tab, std::string_view title, Area area);
struct ChartShape {
  int width = 0;               // of the terminal; the chart's frame is two cells less
  int columns = 1;             // buckets side by side on a row
  bool compact = false;        // no blank line under the title
  bool titleInBorder = false;  // the title drawn into the top border, for the row it saves
};
std::string renderBarChart(const std::vector<parser::Bucket>& buckets, std::chrono::seconds bucketSize,
                           std::string_view heading, const parser::Stats& stats, const ChartShape& shape);
// Most buckets side by side that leave each bar six cells; lines a chart takes.
int maxChartColumns(const std::vector<parser::Bucket>& buckets, std::chrono::seconds bucketSize, int width);
int chartHeight(std::size_t buckets, const ChartShape& shape);
Panel periodStatsPanel(const parser::Stats& stats);
std::string renderPeriodStats(const parser::Stats& stats);  // at its natural width

// ERRORS tab.
std::string renderErrors(const Model& m, Area area);
// Rows of the table on the model's terminal (TOP ERROR PATHS below it
// takes what the table can spare), and the largest scroll offset that
// still fills a page.
std::int64_t errorsPageRows(const Model& m);
std::int64_t errorsMaxOffset(const Model& m);

// Link state, the host's load and the LIVE notices (link_view.cpp).
// "connected", "reconnecting… (attempt 3): why", "disconnected, retry in 4s
// (attempt 2): why"; the reason made safe to draw.
std::string linkStatusText(const Model& m);
std::string renderLinkField(const Model& m);
// Lines on how current LIVE is: stopped and stale since when, tail's last
// word, skipped lines, log not followed; empty when all is well.
std::string liveNoticeText(const Model& m);

// A notice in place of a tab's content (loading, no data, an error),
// wrapped to the area.
std::string renderNotice(const style::Style& textStyle, std::string_view text, Area area);

// Formatting.
// A key of a count map with its count, as the top lists rank them.
struct RankedCount {
  std::string key;
  std::int64_t count = 0;
  // The count may be this far from the true one (shown as "~"): above it
  // in LIVE's summary, below it in the history's lists.
  std::int64_t error = 0;
};
std::vector<RankedCount> topN(const parser::CountMap& counts, std::size_t n);
std::string formatBytes(std::int64_t bytes);
std::string formatComma(std::int64_t n);
// 0.42ms, 12.5ms, 1.25s; "-" for nonsense.
std::string formatLatency(double ms);
std::string bucketSizeLabel(std::chrono::seconds size);
// 0s, 45s, 2m5s, 1h0m0s: a duration rounded to whole seconds (halves away from zero).
std::string formatDuration(std::chrono::nanoseconds d);

}  // namespace brenvik::tui
