// The dashboard's rules for its link to the host and for the live stream:
// losing and regaining the link, the follower's reports, and where a new
// stream starts so that no line is lost or counted twice.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "host/follow_log.h"
#include "tui/model.h"

namespace brenvik::tui {
namespace {

constexpr std::chrono::milliseconds kFirstDelay{1000};
constexpr std::chrono::milliseconds kMaxDelay{30000};

// splitmix64: a small, seedable, well-mixed sequence.
std::uint64_t nextRandom(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

}  // namespace

std::chrono::milliseconds Model::reconnectDelay(int attempt) {
  std::chrono::milliseconds base = kFirstDelay;
  for (int i = 1; i < attempt && base < kMaxDelay; ++i) base *= 2;
  base = std::min(base, kMaxDelay);
  const auto quarter = static_cast<std::uint64_t>(base.count() / 4);
  const auto jitter = static_cast<std::int64_t>(nextRandom(jitterState) % (quarter + 1));
  return base - std::chrono::milliseconds(jitter);
}

std::optional<host::FollowPlace> Model::resumePlace() const {
  if (!feed.inode) return std::nullopt;
  const std::int64_t unseen = feed.endBytes ? *feed.endBytes - feed.streamBytes : 0;
  return host::FollowPlace{*feed.inode, feed.offset + std::max<std::int64_t>(unseen, 0)};
}

Requests Model::onLinkLost(const Error& why) {
  if (link.up) {
    link.up = false;
    link.lostAt = now();
    link.reason = why;
  }
  sampleKnown = false;
  if (link.reconnectPending) return {};
  link.reconnectPending = true;
  link.attempt = 1;
  const auto delay = reconnectDelay(1);
  link.nextTry = now() + delay;
  return {Reconnect{1, delay}};
}

Requests Model::onStreamEnded(const StreamEndedMsg& msg) {
  feed.running = false;
  if (!feed.staleSince) feed.staleSince = now();
  feed.endReason = msg.reason;
  feed.endBytes = msg.bytesConsumed;
  feed.skippedLines = std::max(feed.skippedLines, msg.skippedLines);
  if (msg.linkLost) return onLinkLost(msg.reason);
  // The link still works: the follower is started again by the same
  // request, after a delay that grows while the restarts read no line (a
  // tail that keeps failing is not restarted every second).
  ++feed.restarts;
  if (link.reconnectPending) return {};
  link.reconnectPending = true;
  link.attempt = 1;
  const auto delay = reconnectDelay(feed.restarts);
  link.nextTry = now() + delay;
  return {Reconnect{1, delay}};
}

Requests Model::onReconnected(const ReconnectedMsg& msg) {
  if (msg.err) {
    // Never accepted, only tried again later: a changed host key included.
    link.reason = msg.err;
    link.attempt = msg.attempt + 1;
    const auto delay = reconnectDelay(link.attempt);
    link.nextTry = now() + delay;
    return {Reconnect{link.attempt, delay}};
  }
  const bool wasDown = !link.up;
  link = LinkState{};
  Requests out;
  if (!feed.running) {
    const std::optional<host::FollowPlace> from = resumePlace();
    if (!from && feed.staleSince) {
      const auto gone = std::chrono::ceil<std::chrono::minutes>(now() - *feed.staleSince).count();
      feed.gap =
          fmt::format("up to {} min of log not followed while disconnected", std::max<std::int64_t>(gone, 1));
    }
    stream = std::make_shared<ssh::StreamStatus>();
    feed.running = true;
    feed.errorLinesSeen = 0;
    feed.unfollowedSince = feed.staleSince;
    feed.skippedBefore += feed.skippedLines;
    feed.skippedLines = 0;
    feed.streamBytes = 0;
    feed.endBytes.reset();
    out.emplace_back(StartStream{from});  // its StreamStartedMsg arms the drain
  }
  if (!probing) {
    probing = true;
    out.emplace_back(ProbeHost{});
  }
  if (wasDown) {
    // What was loaded while the link was down failed or is older than it.
    for (const Tab tab : {Tab::kDay, Tab::kWeek}) {
      if (historyBusy(historySlot(tab))) continue;
      HistoryState& slot = shownHistoryState(historySlot(tab));
      if (!slot.loaded) continue;
      slot.refreshing = true;
      LoadHistory load = historyLoadFor(tab, now());
      load.choice = hostFilter.selection;
      out.emplace_back(std::move(load));
    }
  }
  return out;
}

Requests Model::onFollowerLine(std::string_view line, LineCounting& counting, Clock::time_point at) {
  feed.streamBytes += static_cast<std::int64_t>(line.size()) + 1;
  if (const auto report = host::parseFollowReport(line)) {
    feed.inode = report->inode;
    feed.offset = report->offset;
    // The new stream runs: what marked the old one ends here.
    feed.staleSince.reset();
    feed.endReason.reset();
    feed.notice.reset();
    switch (report->start) {
      case host::FollowStart::kGap:
      case host::FollowStart::kTruncated: {
        const auto since = feed.unfollowedSince.value_or(now());
        const auto gone = std::chrono::ceil<std::chrono::minutes>(now() - since).count();
        feed.gap = fmt::format(
            "up to {} min of log not followed while disconnected ({})", std::max<std::int64_t>(gone, 1),
            report->start == host::FollowStart::kGap ? "the rotated log is gone or compressed"
                                                     : "the log was truncated");
        break;
      }
      case host::FollowStart::kMissing:
        feed.notice = "waiting for " + logPath + " to appear";
        break;
      default:
        break;
    }
    return {};
  }
  if (const auto message = host::parseTailMessage(line)) {
    switch (message->event) {
      case host::TailEvent::kNewFile:
        feed.offset = 0;
        feed.inode.reset();
        feed.inodeTries = 1;
        feed.notice.reset();
        return {LearnInode{}};
      case host::TailEvent::kTruncated:
        feed.offset = 0;
        return {};
      case host::TailEvent::kMissing:
        feed.notice = "waiting for " + logPath + " to appear";
        return {};
      case host::TailEvent::kUnreadable:
        feed.notice = "cannot read " + logPath + ": Permission denied";
        return {};
      case host::TailEvent::kOther:
        feed.notice = "tail: " + message->text;
        return {};
    }
    return {};
  }
  feed.offset += static_cast<std::int64_t>(line.size()) + 1;
  feed.restarts = 0;
  // The line lies in its batch's buffer, which has padding after it for the
  // decoder to parse it where it is.
  parser::LogEntry& entry = counting.entries[counting.next];
  if (parser::parseLine(line, entry, LineBatch::kPadding)) {
    if (counting.waiting) {
      // The slots the line before asked for came while this one decoded:
      // the counters they name travel while this line's keys are made.
      liveStats.prefetchFound(counting.waiting->whole);
      hostFilter.prefetchFound(counting.waiting->host);
    }
    const parser::LineKeys keys(entry);  // hashed once for the whole's figures and the host's
    LineCounting::Waiting decoded{keys, liveStats.prepare(keys), hostFilter.prepare(keys), at};
    countWaiting(counting);  // the line before, whose figures travelled while this one decoded
    counting.waiting.emplace(decoded);
    counting.next = 1 - counting.next;
  }
  return {};
}

void Model::countWaiting(LineCounting& counting) {
  if (!counting.waiting) return;
  const LineCounting::Waiting& w = *counting.waiting;
  const parser::LogEntry& entry = counting.entries[1 - counting.next];
  liveStats.add(entry, w.keys, w.whole);
  liveRates.add(w.at, entry.size);
  hostFilter.add(entry, w.keys, w.host, w.at);
  counting.waiting.reset();
}

}  // namespace brenvik::tui
