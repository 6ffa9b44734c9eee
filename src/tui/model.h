#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/done_signal.h"
#include "core/error.h"
#include "core/line_queue.h"
#include "parser/aggregate.h"
#include "parser/stats.h"
#include "ssh/client.h"
#include "term/cmd.h"
#include "term/events.h"
#include "tui/requests.h"

namespace brenvik::tui {

using Clock = std::chrono::system_clock;

inline constexpr std::size_t kLineQueueCapacity = 8192;
inline constexpr std::size_t kDrainBatch = 10000;

// The one-second timer's message.
struct TickMsg {
  Clock::time_point at;
};
// Raw log lines taken from the line queue, in queue order.
struct NewLinesMsg {
  std::vector<std::string> lines;
  bool watched = false;  // taken by the waiting drain, which is then re-armed
};
// The live stream could not start: the dashboard shows its error screen.
struct ErrorMsg {
  Error err;
};
struct SysStatsMsg {
  double cpu = 0;
  std::int64_t memUsed = 0;
  std::int64_t memTotal = 0;
};
struct HistoryLoadedMsg {
  Tab tab = Tab::kDay;
  std::shared_ptr<parser::AggregatedHistory> agg;  // null on failure
  std::optional<Error> err;
};

// One history slot: 0 = last 24 hours (1 DAY, ERRORS), 1 = last 7 days.
struct HistoryState {
  std::optional<parser::Stats> stats;
  std::vector<parser::Bucket> buckets;
  std::vector<parser::ErrorEntry> errors;
  bool loaded = false;
  bool loading = false;     // the first load is in flight (shows the banner)
  bool refreshing = false;  // a later load is in flight (old data stays on screen)
  Clock::time_point loadedAt{};
  std::optional<Error> err;     // the last load failed
  int failures = 0;             // failed loads in a row
  Clock::time_point retryAt{};  // when the tick loads again after a failure
};

// The whole dashboard state. step changes it in place on the loop's thread
// and says what is to be done; view only reads it.
struct Model {
  using Msg = std::variant<term::KeyMsg, term::MouseMsg, term::WindowSizeMsg, TickMsg, NewLinesMsg, ErrorMsg,
                           SysStatsMsg, HistoryLoadedMsg>;
  using Cmd = term::Cmd<Msg>;

  std::shared_ptr<ssh::Client> client;
  std::string logPath;
  std::shared_ptr<LineQueue> lines;
  std::shared_ptr<DoneSignal> quit;
  parser::Stats liveStats;
  Clock::time_point liveStart{};
  Tab activeTab = Tab::kLive;
  std::array<HistoryState, 2> history;
  double cpu = 0;
  std::int64_t memUsed = 0;
  std::int64_t memTotal = 0;
  std::int64_t ticks = 0;
  std::int64_t width = 120;
  std::int64_t height = 40;
  std::optional<Error> err;
  std::int64_t errorsScrollOffset = 0;

  // The clock that drawing and loading read; tests fix it.
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  // What the dashboard asks for when it starts.
  Requests firstRequests() const;
  // The update rules: applies msg to the model and returns what it asks
  // for, in a fixed order (tick, drain, probe, history on a tick). Pure but
  // for the clock `now`; nothing runs here.
  Requests step(const Msg& msg);

  // What the terminal loop calls: the requests above as commands.
  Cmd init();
  Cmd update(const Msg& msg);
  std::string view() const;

  // History slots (history.cpp). The slot request of a tab key: the first
  // load, a reload of stale data, or at once a retry of a failed load; none
  // while a load of the slot runs.
  std::optional<LoadHistory> ensureHistory(Tab tab);
  // The tick's reload of a stale slot, or its retry of a failed load once
  // the backoff has passed (10 s, doubling up to 300 s); never starts a
  // first load.
  std::optional<LoadHistory> maybeRefreshHistory(Tab tab);
  // Stores a finished load in its slot.
  void onHistoryLoaded(const HistoryLoadedMsg& msg);
};

// The period a history tab covers and the width of its chart bars.
std::chrono::hours tabWindow(Tab tab);
std::chrono::hours tabBucketSize(Tab tab);
// Slot of a history tab: 0 for Tab::kDay (also shown by ERRORS), 1 for Tab::kWeek.
inline std::size_t historySlot(Tab tab) { return tab == Tab::kWeek ? 1 : 0; }
// The load of a tab's period as of now: the cutoff in whole seconds, and
// the days of logs that cover it (one more than the window, for the day
// the window starts in).
LoadHistory historyLoadFor(Tab tab, Clock::time_point now);

Model initialModel(std::shared_ptr<ssh::Client> client, std::string logPath);

}  // namespace brenvik::tui
