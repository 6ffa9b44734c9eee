#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/safe_text.h"
#include "style/width.h"
#include "tui/theme.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

constexpr std::size_t kTopRows = 8;
constexpr int kHostColumn = 30;
constexpr int kAddressColumn = 20;

// A ranking panel: title, empty line, then the top entries or "no data".
std::string renderRanking(std::string_view title, const parser::CountMap& counts, int column, bool cutNames) {
  std::vector<std::string> lines = {kTitleStyle.render(title), ""};
  if (counts.empty()) lines.push_back(kDimStyle.render("no data"));
  for (const RankedCount& entry : topN(counts, kTopRows)) {
    std::string name = safeText(entry.key);                          // names come from the log: never escapes
    if (cutNames) name = style::truncateWithEllipsis(name, column);  // a long host ends in "…"
    lines.push_back(style::padRight(std::move(name), column) + " " +
                    kValueStyle.render(formatComma(entry.count)));
  }
  return kPanelStyle.render(fmt::format("{}", fmt::join(lines, "\n")));
}

// Bytes per second as a whole number, cut toward zero; 0 for nonsense.
std::int64_t wholeRate(double rate) {
  if (!std::isfinite(rate) || rate <= 0) return 0;
  if (rate >= 9.2e18) return INT64_MAX;
  return static_cast<std::int64_t>(rate);
}

}  // namespace

std::string renderTopHosts(const parser::Stats& stats) {
  return renderRanking("TOP HOSTS", stats.topHosts, kHostColumn, true);
}

std::string renderTopIPs(const parser::Stats& stats) {
  return renderRanking("TOP IPS", stats.topIPs, kAddressColumn, false);
}

std::string renderStatusCodes(const parser::Stats& stats) {
  struct Class {
    const char* name;
    const style::Style* style;
    std::int64_t total = 0;
  };
  Class classes[] = {{"2xx", &kValueStyle}, {"3xx", &kDimStyle}, {"4xx", &kWarnStyle}, {"5xx", &kErrorStyle}};
  for (const auto& [code, count] : stats.statusCodes) {
    if (code < 200) continue;
    const std::int64_t index = code >= 500 ? 3 : code / 100 - 2;
    classes[index].total += count;
  }
  std::vector<std::string> lines = {kTitleStyle.render("STATUS CODES"), ""};
  for (const Class& c : classes) {
    lines.push_back(fmt::format("{} : {}", c.name, c.style->render(formatComma(c.total))));
  }
  return kPanelStyle.render(fmt::format("{}", fmt::join(lines, "\n")));
}

std::string renderLive(const Model& m) {
  const parser::Stats& stats = m.liveStats;
  const double elapsed = std::chrono::duration<double>(m.now() - m.liveStart).count();
  const double rate = elapsed > 0 ? static_cast<double>(stats.totalRequests) / elapsed : 0;
  const std::int64_t speed = elapsed > 0 ? wholeRate(stats.bytesPerSec(elapsed)) : 0;

  const std::vector<std::string> lines = {
      kTitleStyle.render("LIVE STATS"),
      "",
      "Requests  : " + kValueStyle.render(formatComma(stats.totalRequests)),
      "Req/sec   : " + kValueStyle.render(fmt::format("{:.2f}", rate)),
      "Transfer  : " + formatBytes(stats.totalBytes),
      "Speed     : " + formatBytes(speed) + "/s",
      fmt::format("Avg resp  : {:.1f}ms", stats.avgDurationMs),
  };
  const std::string live = kPanelStyle.render(fmt::format("{}", fmt::join(lines, "\n")));
  return withLiveNotice(
      m, style::joinHorizontal({live, renderTopHosts(stats), renderTopIPs(stats), renderStatusCodes(stats)}));
}

}  // namespace brenvik::tui
