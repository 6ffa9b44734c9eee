// The texts of the link's state, the host's load and the LIVE notices:
// what the header and the LIVE tab show about how current their figures
// are.

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/safe_text.h"
#include "style/style.h"
#include "style/width.h"
#include "tui/theme.h"
#include "tui/time_labels.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

// Reasons come from the host and libssh: one line, cut to a bound.
constexpr int kReasonColumns = 60;

std::string reasonText(const std::optional<Error>& reason) {
  if (!reason) return "unknown";
  std::string text = safeText(reason->what());
  for (char& c : text) {
    if (c == '\n') c = ' ';
  }
  return style::truncateWithEllipsis(text, kReasonColumns);
}

std::string secondsUntil(Clock::time_point at, Clock::time_point now) {
  const auto left = std::chrono::ceil<std::chrono::seconds>(at - now).count();
  return fmt::format("{}s", left < 0 ? 0 : left);
}

const style::Style& levelStyle(double value, double warnAbove) {
  if (value > 80) return kErrorStyle;
  if (value > warnAbove) return kWarnStyle;
  return kValueStyle;
}

}  // namespace

std::string linkStatusText(const Model& m) {
  if (m.link.up) return "connected";
  if (m.link.reconnectPending && m.now() >= m.link.nextTry) {
    return fmt::format("reconnecting… (attempt {})", m.link.attempt);
  }
  return fmt::format("disconnected: {} · retry in {} (attempt {})", reasonText(m.link.reason),
                     secondsUntil(m.link.nextTry, m.now()), m.link.attempt);
}

std::string renderLinkField(const Model& m) {
  return (m.link.up ? kValueStyle : kErrorStyle).render(linkStatusText(m));
}

std::string renderHostLoad(const Model& m) {
  if (!m.sampleKnown) return kTitleStyle.render("CPU: ") + "—  " + kTitleStyle.render("MEM: ") + "—";
  const double memPercent =
      m.memTotal >= 1 ? static_cast<double>(m.memUsed) / static_cast<double>(m.memTotal) * 100 : 0;
  return kTitleStyle.render("CPU: ") + levelStyle(m.cpu, 50).render(fmt::format("{:.1f}%", m.cpu)) + "  " +
         kTitleStyle.render("MEM: ") +
         levelStyle(memPercent, 60)
             .render(fmt::format("{}/{} MB ({:.0f}%)", m.memUsed, m.memTotal, memPercent));
}

std::string liveNoticeText(const Model& m) {
  std::vector<std::string> lines;
  if (m.feed.staleSince) {
    const auto at = std::chrono::floor<std::chrono::seconds>(*m.feed.staleSince);
    std::string line = fmt::format("LIVE stopped: {} · figures stale since {}", reasonText(m.feed.endReason),
                                   timestampLabel(at).substr(11));
    if (m.link.up && m.link.reconnectPending) {
      line += " · restarting in " + secondsUntil(m.link.nextTry, m.now());
    }
    lines.push_back(std::move(line));
  }
  if (m.feed.notice)
    lines.push_back(style::truncateWithEllipsis(safeText(*m.feed.notice), 2 * kReasonColumns));
  const std::int64_t skipped = m.feed.skippedBefore + m.feed.skippedLines;
  if (skipped > 0)
    lines.push_back(fmt::format("{} {} skipped (over 1 MiB)", skipped, skipped == 1 ? "line" : "lines"));
  if (m.feed.gap) lines.push_back(*m.feed.gap);
  return fmt::format("{}", fmt::join(lines, "\n"));
}

std::string withLiveNotice(const Model& m, const std::string& body) {
  const std::string notice = liveNoticeText(m);
  if (notice.empty()) return body;
  return style::joinVertical({body, kWarnStyle.render(notice)});
}

}  // namespace brenvik::tui
