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
  // The whole text is long (the file, the fingerprint, the advice); the
  // header must say this much however narrow it is.
  if (reason->is(ErrorCode::kHostKeyChanged))
    return "HOST KEY CHANGED: refused (check it, then update known_hosts)";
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

}  // namespace

std::string linkStatusText(const Model& m) {
  if (m.link.up) return "connected";
  // The reason last: where the line is short, it is what gets cut. It stays
  // while the attempt runs, which can take the whole handshake timeout.
  if (m.link.reconnectPending && m.now() >= m.link.nextTry) {
    return fmt::format("reconnecting… (attempt {}): {}", m.link.attempt, reasonText(m.link.reason));
  }
  return fmt::format("disconnected, retry in {} (attempt {}): {}", secondsUntil(m.link.nextTry, m.now()),
                     m.link.attempt, reasonText(m.link.reason));
}

std::string renderLinkField(const Model& m) {
  return (m.link.up ? kValueStyle : kErrorStyle).render(linkStatusText(m));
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

}  // namespace brenvik::tui
