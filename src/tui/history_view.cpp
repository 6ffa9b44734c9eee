// The 1 DAY and 1 WEEK tabs: a bar chart of requests per bucket and the
// period's panels, or a notice while there is nothing to draw.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "core/safe_text.h"
#include "style/style.h"
#include "style/width.h"
#include "tui/host_filter.h"
#include "tui/layout.h"
#include "tui/model.h"
#include "tui/theme.h"
#include "tui/time_labels.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

constexpr int kMinBar = 6;
constexpr int kColumnGap = 2;  // blanks between two columns of bars
// Panel lines around the bars: border, title, blank line, border.
constexpr int kChartChrome = 4;
// Entries each list keeps before TOP PATHS gives way to the other panels.
constexpr int kFewestPathRows = 3;

std::string repeat(std::string_view cell, std::int64_t n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(cell.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out += cell;
  return out;
}

// A style's switch-on and switch-off codes, taken from one rendered
// character: a bar of a hundred cells is then drawn without running the
// whole styling pipeline over it.
struct StyleCodes {
  std::string on, off;
  explicit StyleCodes(const style::Style& s) {
    const std::string one = s.render("x");
    const std::size_t at = one.find('x');
    on = one.substr(0, at);
    off = one.substr(at + 1);
  }
  std::string run(std::string_view cell, std::int64_t n) const {
    if (n <= 0) return {};
    return on + repeat(cell, n) + off;
  }
};

struct LabelLayout {
  std::string (*format)(parser::Instant);
  int width;
};

LabelLayout layoutFor(std::chrono::seconds bucketSize) {
  if (bucketSize < std::chrono::hours(6)) return {clockLabel, 5};
  if (bucketSize < std::chrono::hours(24)) return {weekdayLabel, 7};
  return {dayLabel, 6};
}

// The cells of one chart column around its bar: label and a blank after
// it, a blank, the bar, a blank, the count.
int barChrome(const LabelLayout& layout, int countWidth) { return layout.width + 1 + 1 + 1 + countWidth; }

// The cells kept for the counts: the largest count with its commas, and
// never less than its digits and two.
int chartCountWidth(const std::vector<parser::Bucket>& buckets) {
  std::int64_t max = 0;
  for (const parser::Bucket& b : buckets) max = std::max(max, b.requests);
  return std::max(style::displayWidth(formatComma(max)), static_cast<int>(std::to_string(max).size()) + 2);
}

}  // namespace

std::string bucketSizeLabel(std::chrono::seconds size) {
  if (size >= std::chrono::hours(24)) return "DAY";
  if (size >= std::chrono::hours(1)) {
    return fmt::format("{}H", std::chrono::duration_cast<std::chrono::hours>(size).count());
  }
  return fmt::format("{}M", std::chrono::duration_cast<std::chrono::minutes>(size).count());
}

int maxChartColumns(const std::vector<parser::Bucket>& buckets, std::chrono::seconds bucketSize, int width) {
  const int inner = width - 6;
  const int cell = barChrome(layoutFor(bucketSize), chartCountWidth(buckets)) + kMinBar;
  const int columns = (inner + kColumnGap) / (cell + kColumnGap);
  return std::clamp(columns, 1, std::max(static_cast<int>(buckets.size()), 1));
}

int chartHeight(std::size_t buckets, const ChartShape& shape) {
  if (buckets == 0) return 3;
  const auto per = static_cast<std::size_t>(std::max(shape.columns, 1));
  return static_cast<int>((buckets + per - 1) / per) + kChartChrome - (shape.compact ? 1 : 0) -
         (shape.titleInBorder ? 1 : 0);
}

std::string renderBarChart(const std::vector<parser::Bucket>& buckets, std::chrono::seconds bucketSize,
                           std::string_view heading, const parser::Stats& stats, const ChartShape& shape) {
  if (buckets.empty()) {
    return widePanelStyle(shape.width)
        .render(shape.width > 6 ? style::truncateWithEllipsis(kDimStyle.render("No data for this period."),
                                                              shape.width - 6)
                                : kDimStyle.render("No data for this period."));
  }

  std::vector<parser::Bucket> sorted = buckets;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const parser::Bucket& a, const parser::Bucket& b) { return a.time < b.time; });
  std::int64_t max = 0;
  for (const parser::Bucket& b : sorted) max = std::max(max, b.requests);

  const LabelLayout layout = layoutFor(bucketSize);
  const int inner = shape.width - 6;
  const int countWidth = chartCountWidth(sorted);
  const int columns = std::max(shape.columns, 1);
  const int columnWidth = (inner - kColumnGap * (columns - 1)) / columns;
  // Never so wide that a row would wrap inside the frame.
  const std::int64_t barWidth = std::max(columnWidth - barChrome(layout, countWidth), 1);
  const std::size_t rows =
      (sorted.size() + static_cast<std::size_t>(columns) - 1) / static_cast<std::size_t>(columns);

  const std::string title =
      fmt::format("REQUESTS / {} — {} — TOTAL: {} req, {}", bucketSizeLabel(bucketSize), heading,
                  formatComma(stats.totalRequests), formatBytes(stats.totalBytes));
  std::string text;
  if (!shape.titleInBorder) {
    text = kTitleStyle.render(style::truncateWithEllipsis(title, inner));
    if (!shape.compact) text += "\n";
  }
  const StyleCodes full(kBarFullStyle), empty(kBarEmptyStyle);
  // Time runs down each column, then on to the next column.
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0 || !shape.titleInBorder) text += "\n";
    for (std::size_t c = 0; c < static_cast<std::size_t>(columns); ++c) {
      const std::size_t i = c * rows + r;
      if (i >= sorted.size()) break;
      const parser::Bucket& b = sorted[i];
      std::int64_t filled = 0;
      if (max > 0) {
        const double share = static_cast<double>(b.requests) / static_cast<double>(max);
        filled = std::clamp<std::int64_t>(std::llround(share * static_cast<double>(barWidth)), 0, barWidth);
      }
      const std::string bar = full.run("▓", filled) + empty.run("░", barWidth - filled);
      std::string cell = fmt::format("{:<{}} {} {}", layout.format(b.time), layout.width + 1, bar,
                                     kDimStyle.render(formatComma(b.requests)));
      if (c > 0) text += std::string(kColumnGap, ' ');
      const bool last = c + 1 == static_cast<std::size_t>(columns) || (c + 1) * rows + r >= sorted.size();
      text += last ? cell : style::padRight(std::move(cell), columnWidth);
    }
  }
  std::string chart = widePanelStyle(shape.width).render(text);
  if (shape.titleInBorder) {
    // The title takes the place of the top border's middle: "╔ TITLE ═══╗".
    const style::Style border = style::Style().foreground(kColorBorder);
    const std::string head = style::truncateWithEllipsis(title, shape.width - 7);
    const int rest =
        shape.width - 6 - style::displayWidth(head);  // "╔ ", " ", "╗" and the frame's free column
    chart = border.render("╔ ") + kTitleStyle.render(head) + border.render(" " + repeat("═", rest) + "╗") +
            chart.substr(chart.find('\n'));
  }
  return chart;
}

Panel periodStatsPanel(const parser::Stats& stats) {
  std::vector<std::string> lines = {
      kTitleStyle.render("PERIOD STATS"),
      "",
      "Requests : " + kValueStyle.render(formatComma(stats.totalRequests)),
      fmt::format("Transfer : {}", formatBytes(stats.totalBytes)),
      fmt::format("Avg resp : {:.1f}ms", stats.avgDurationMs),
  };
  int widest = 0;
  for (const std::string& l : lines) widest = std::max(widest, style::displayWidth(l));
  Panel p;
  p.minWidth = p.snugWidth = p.naturalWidth = widest + 4;
  p.height = [n = static_cast<int>(lines.size())](int, bool compact) { return 2 + n - (compact ? 1 : 0); };
  p.draw = [lines = std::move(lines)](int width, int, bool compact) {
    std::vector<std::string> shown = lines;
    if (compact) shown.erase(shown.begin() + 1);
    return drawPanel(shown, width);
  };
  return p;
}

std::string renderPeriodStats(const parser::Stats& stats) {
  const Panel p = periodStatsPanel(stats);
  return p.draw(p.naturalWidth, static_cast<int>(kTopRows), false);
}

std::string renderHistory(const Model& m, Tab tab, std::string_view title, Area area) {
  const HistoryState* shown = shownHistory(m, tab);
  if (const std::string notice = choiceLoadingNotice(m, tab); !notice.empty())
    return renderNotice(kWarnStyle, notice, area);
  const HistoryState& h = *shown;
  if (h.loading) return renderNotice(kWarnStyle, "▒▒ LOADING HISTORY ▒▒", area);
  if (!h.loaded) return renderNotice(kDimStyle, "No data loaded.", area);
  if (h.err) return renderNotice(kErrorStyle, fmt::format("ERROR: {}", safeLines(h.err->what())), area);
  const parser::Stats* stats = shownPeriodStats(m, tab);
  const std::vector<parser::Bucket>& buckets = shownBuckets(m, tab);
  if (!stats || stats->totalRequests == 0)
    return renderNotice(kDimStyle, "No log entries found for this period.", area);

  const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(m.now() - h.loadedAt);
  const std::string heading = fmt::format("{} — updated {} ago", title, formatDuration(age));
  // TOP PATHS last: on a narrow terminal it is the panel that goes onto a
  // row of its own.
  std::vector<Panel> panels = {periodStatsPanel(*stats), topHostsPanel(*stats), topIPsPanel(*stats),
                               statusCodesPanel(*stats),
                               historyPathsPanel("TOP PATHS", shownTopPaths(m, tab))};

  // The latency line takes one row; the chart and the panels share the rest: the panels keep at least five
  // entries per list before the bars share rows, and only then give up
  // entries; the blank lines under the titles go before either. Where
  // every panel cannot keep kFewestPathRows entries, TOP PATHS gives way
  // and the others are fitted without it.
  const int rows = area.rows - 1;
  const int maxColumns = maxChartColumns(buckets, tabBucketSize(tab), area.width);
  ChartShape shape{area.width, maxColumns, true, true};
  PanelFit chosen{1, true, true};
  const auto choose = [&](int fewestRows) {
    for (const auto& [most, fewest] : {std::pair{static_cast<int>(kTopRows), 5}, std::pair{4, fewestRows}}) {
      const std::vector<PanelFit> fits = panelFits(most, fewest);
      std::vector<int> heights(fits.size(), 0);  // of the panel block, measured when first needed
      for (const bool titleInBorder : {false, true}) {
        for (int columns = 1; columns <= maxColumns; ++columns) {
          for (std::size_t f = 0; f < fits.size(); ++f) {
            const ChartShape candidate{area.width, columns, fits[f].compact, titleInBorder};
            const int chartRows = chartHeight(buckets.size(), candidate);
            if (chartRows >= rows) continue;
            if (heights[f] == 0) heights[f] = flowHeight(panels, area.width, fits[f]);
            if (chartRows + heights[f] <= rows) {
              shape = candidate;
              chosen = fits[f];
              return true;
            }
          }
        }
      }
    }
    return false;
  };
  if (!choose(kFewestPathRows)) {
    panels.pop_back();
    choose(1);  // nothing fits: the fewest rows of all, and the frame cuts the rest
  }
  const std::string panelBlock = flowPanels(panels, area.width, chosen);
  const std::string chart = renderBarChart(buckets, tabBucketSize(tab), heading, *stats, shape);
  // the frame fills every line to the width
  return chart + "\n" + latencyLine(*stats, area.width) + "\n" + panelBlock;
}

}  // namespace brenvik::tui
