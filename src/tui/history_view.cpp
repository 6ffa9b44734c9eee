// The 1 DAY and 1 WEEK tabs: a bar chart of requests per bucket and the
// period's panels, or a notice while there is nothing to draw.

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "core/safe_text.h"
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

struct LabelLayout {
  std::string (*format)(parser::Instant);
  int width;
};

LabelLayout layoutFor(std::chrono::seconds bucketSize) {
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

std::string renderBarChart(const Model& m, const std::vector<parser::Bucket>& buckets,
                           std::chrono::seconds bucketSize, std::string_view heading,
                           const parser::Stats& stats) {
  if (buckets.empty()) return widePanelStyle(m.width).render(kDimStyle.render("No data for this period."));

  std::vector<parser::Bucket> sorted = buckets;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const parser::Bucket& a, const parser::Bucket& b) { return a.time < b.time; });
  std::int64_t max = 0;
  for (const parser::Bucket& b : sorted) max = std::max(max, b.requests);

  const LabelLayout layout = layoutFor(bucketSize);
  const std::int64_t digits = static_cast<std::int64_t>(std::to_string(max).size());
  const std::int64_t barWidth = std::max<std::int64_t>(m.width - layout.width - digits - 11, 10);

  std::string text = kTitleStyle.render(
      fmt::format("REQUESTS / {} — {} — TOTAL: {} req, {}", bucketSizeLabel(bucketSize), heading,
                  formatComma(stats.totalRequests), formatBytes(stats.totalBytes)));
  text += "\n";
  for (const parser::Bucket& b : sorted) {
    std::int64_t filled = 0;
    if (max > 0) {
      const double share = static_cast<double>(b.requests) / static_cast<double>(max);
      filled = std::clamp<std::int64_t>(std::llround(share * static_cast<double>(barWidth)), 0, barWidth);
    }
    const std::string bar =
        kBarFullStyle.render(repeat("▓", filled)) + kBarEmptyStyle.render(repeat("░", barWidth - filled));
    text += "\n";
    text += fmt::format("{:<{}} {} {}", layout.format(b.time), layout.width + 1, bar,
                        kDimStyle.render(formatComma(b.requests)));
  }
  return widePanelStyle(m.width).render(text);
}

std::string renderPeriodStats(const parser::Stats& stats) {
  const std::vector<std::string> lines = {
      kTitleStyle.render("PERIOD STATS"),
      "",
      "Requests : " + kValueStyle.render(formatComma(stats.totalRequests)),
      fmt::format("Transfer : {}", formatBytes(stats.totalBytes)),
      fmt::format("Avg resp : {:.1f}ms", stats.avgDurationMs),
  };
  return kPanelStyle.render(fmt::format("{}", fmt::join(lines, "\n")));
}

std::string renderHistory(const Model& m, Tab tab, std::string_view title) {
  const HistoryState& h = m.history[historySlot(tab)];
  if (h.loading) return renderNotice(kWarnStyle, "▒▒ LOADING HISTORY ▒▒");
  if (!h.loaded) return renderNotice(kDimStyle, "No data loaded.");
  if (h.err) return renderNotice(kErrorStyle, fmt::format("ERROR: {}", safeLines(h.err->what())));
  if (!h.stats || h.stats->totalRequests == 0)
    return renderNotice(kDimStyle, "No log entries found for this period.");

  const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(m.now() - h.loadedAt);
  const std::string heading = fmt::format("{} — updated {} ago", title, formatDuration(age));
  const std::string chart = renderBarChart(m, h.buckets, tabBucketSize(tab), heading, *h.stats);
  const std::string panels = style::joinHorizontal({renderPeriodStats(*h.stats), renderTopHosts(*h.stats),
                                                    renderTopIPs(*h.stats), renderStatusCodes(*h.stats)});
  return style::joinVertical({chart, panels});
}

}  // namespace brenvik::tui
