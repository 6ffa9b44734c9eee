// The 1 DAY and 1 WEEK tabs: a bar chart of requests per bucket and the
// period's panels, or a notice while there is nothing to draw.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "style/style.h"
#include "tui/model.h"
#include "tui/theme.h"
#include "tui/time_labels.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

std::string repeat(std::string_view cell, std::int64_t n) {
  std::string out;
  if (n <= 0) return out;
  out.reserve(cell.size() * static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i) out += cell;
  return out;
}

struct labelLayout {
  std::string (*format)(parser::Instant);
  int width;
};

labelLayout layoutFor(std::chrono::seconds bucketSize) {
  if (bucketSize < std::chrono::hours(6)) return {clockLabel, 5};
  if (bucketSize < std::chrono::hours(24)) return {weekdayLabel, 7};
  return {dayLabel, 6};
}

}  // namespace

std::string bucketSizeLabel(std::chrono::seconds size) {
  if (size >= std::chrono::hours(24)) return "DAY";
  if (size >= std::chrono::hours(1)) {
    return fmt::format("{}H", std::chrono::duration_cast<std::chrono::hours>(size).count());
  }
  return fmt::format("{}M", std::chrono::duration_cast<std::chrono::minutes>(size).count());
}

std::string renderBarChart(const model& m, const std::vector<parser::Bucket>& buckets,
                           std::chrono::seconds bucketSize, std::string_view heading,
                           const parser::Stats& stats) {
  if (buckets.empty()) return widePanelStyle(m.width).render(dimStyle.render("No data for this period."));

  std::vector<parser::Bucket> sorted = buckets;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const parser::Bucket& a, const parser::Bucket& b) { return a.Time < b.Time; });
  std::int64_t max = 0;
  for (const parser::Bucket& b : sorted) max = std::max(max, b.Requests);

  const labelLayout layout = layoutFor(bucketSize);
  const std::int64_t digits = static_cast<std::int64_t>(std::to_string(max).size());
  const std::int64_t barWidth = std::max<std::int64_t>(m.width - layout.width - digits - 11, 10);

  std::string text = titleStyle.render(
      fmt::format("REQUESTS / {} — {} — TOTAL: {} req, {}", bucketSizeLabel(bucketSize), heading,
                  formatComma(stats.TotalRequests), formatBytes(stats.TotalBytes)));
  text += "\n";
  for (const parser::Bucket& b : sorted) {
    std::int64_t filled = 0;
    if (max > 0) {
      const double share = static_cast<double>(b.Requests) / static_cast<double>(max);
      filled = std::clamp<std::int64_t>(std::llround(share * static_cast<double>(barWidth)), 0, barWidth);
    }
    const std::string bar =
        barFullStyle.render(repeat("▓", filled)) + barEmptyStyle.render(repeat("░", barWidth - filled));
    text += "\n";
    text += fmt::format("{:<{}} {} {}", layout.format(b.Time), layout.width + 1, bar,
                        dimStyle.render(formatComma(b.Requests)));
  }
  return widePanelStyle(m.width).render(text);
}

std::string renderPeriodStats(const parser::Stats& stats) {
  const std::vector<std::string> lines = {
      titleStyle.render("PERIOD STATS"),
      "",
      "Requests : " + valueStyle.render(formatComma(stats.TotalRequests)),
      fmt::format("Transfer : {}", formatBytes(stats.TotalBytes)),
      fmt::format("Avg resp : {:.1f}ms", stats.AvgDurationMs),
  };
  return panelStyle.render(fmt::format("{}", fmt::join(lines, "\n")));
}

std::string renderHistory(const model& m, int slot, std::string_view title) {
  if (slot < 0 || slot >= static_cast<int>(m.history.size())) return {};
  const historyState& h = m.history[static_cast<std::size_t>(slot)];
  if (h.loading) return renderNotice(warnStyle, "▒▒ LOADING HISTORY ▒▒");
  if (!h.loaded) return renderNotice(dimStyle, "No data loaded.");
  if (h.err) return renderNotice(errorStyle, fmt::format("ERROR: {}", h.err->what()));
  if (!h.stats || h.stats->TotalRequests == 0)
    return renderNotice(dimStyle, "No log entries found for this period.");

  const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(m.now() - h.loadedAt);
  const std::string heading = fmt::format("{} — updated {} ago", title, formatDuration(age));
  const viewTab tab = slot == 1 ? tabWeek : tabDay;
  const std::string chart = renderBarChart(m, h.buckets, tabBucketSize(tab), heading, *h.stats);
  const std::string panels = style::joinHorizontal({renderPeriodStats(*h.stats), renderTopHosts(*h.stats),
                                                    renderTopIPs(*h.stats), renderStatusCodes(*h.stats)});
  return style::joinVertical({chart, panels});
}

}  // namespace brenvik::tui
