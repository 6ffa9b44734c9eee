#pragma once

// What the dashboard asks to have done, as plain values. Model::step
// returns them; commandsFor (commands.h) turns them into work for the
// terminal loop. Tests compare them with ==.

#include <cstdint>
#include <variant>
#include <vector>

namespace brenvik::tui {

// The tab on screen, in the order of the tab bar.
enum class Tab { kLive, kDay, kWeek, kErrors };

// Follow the log into the line queue.
struct StartStream {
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
// seconds), from the logs of the last `days` days.
struct LoadHistory {
  Tab tab = Tab::kDay;
  std::int64_t cutoff = 0;
  int days = 0;
  bool operator==(const LoadHistory&) const = default;
};
// Answer with the next TickMsg in one second.
struct Tick {
  bool operator==(const Tick&) const = default;
};
// Raise the quit signal and end the terminal loop.
struct Quit {
  bool operator==(const Quit&) const = default;
};

using Request = std::variant<StartStream, DrainLines, WatchLines, ProbeHost, LoadHistory, Tick, Quit>;
using Requests = std::vector<Request>;

}  // namespace brenvik::tui
