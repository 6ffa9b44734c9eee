#pragma once

// What the dashboard asks to have done, as plain values. Model::step
// returns them; commandsFor (commands.h) turns them into work for the
// terminal loop. Tests compare them with ==.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/follow_log.h"

namespace brenvik::tui {

// The tab on screen, in the order of the tab bar.
enum class Tab { kLive, kDay, kWeek, kErrors };

// The hosts a filter lets through: one host exactly, or every host whose
// name starts with `text`.
struct HostSelection {
  std::string text;  // as the log has it (drawn only through safeText)
  bool prefix = false;

  bool matches(std::string_view host) const;
  bool operator==(const HostSelection&) const = default;
};

// Follow the log into the line queue: from where the last stream
// stopped, or (none) from the log's end.
struct StartStream {
  std::optional<host::FollowPlace> from;
  bool operator==(const StartStream&) const = default;
};
// Take the lines queued now, without waiting.
struct DrainLines {
  bool operator==(const DrainLines&) const = default;
};
// Wait for lines, then take them (the drain that is always waiting).
struct WatchLines {
  bool operator==(const WatchLines&) const = default;
};
// Sample the host's CPU and memory.
struct ProbeHost {
  bool operator==(const ProbeHost&) const = default;
};
// Run the history job for a tab's slot: entries at or after cutoff (Unix
// seconds), from the logs of the last `days` days; with a choice, the
// job's report of the lines of that host (or prefix) alone.
struct LoadHistory {
  Tab tab = Tab::kDay;
  std::int64_t cutoff = 0;
  int days = 0;
  std::optional<HostSelection> choice = std::nullopt;
  bool operator==(const LoadHistory&) const = default;
};
// Answer with the next TickMsg in one second.
struct Tick {
  bool operator==(const Tick&) const = default;
};
// Answer with ReconnectDueMsg after `delay` (a timer: nothing waits on a
// thread). The live stream is started again after the reconnect, so a
// stream that ended over a working link waits out the same delay.
struct Reconnect {
  int attempt = 1;
  std::chrono::milliseconds delay{0};
  bool operator==(const Reconnect&) const = default;
};
// Bring the link back when it is down (the connection made again, the host
// key checked again), then answer with the outcome.
struct Redial {
  int attempt = 1;
  bool operator==(const Redial&) const = default;
};
// Ask the host for the inode of the log the follower now reads (after tail
// moved on to a new file).
struct LearnInode {
  bool operator==(const LearnInode&) const = default;
};
// Raise the quit signal and end the terminal loop.
struct Quit {
  bool operator==(const Quit&) const = default;
};

using Request = std::variant<StartStream, DrainLines, WatchLines, ProbeHost, LoadHistory, Tick, Reconnect,
                             Redial, LearnInode, Quit>;
using Requests = std::vector<Request>;

}  // namespace brenvik::tui
