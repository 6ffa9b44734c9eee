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

namespace brenvik::tui {

using Clock = std::chrono::system_clock;

// The tab on screen. A plain integer: values outside 0..3 show no body.
using viewTab = int;
inline constexpr viewTab tabLive = 0;
inline constexpr viewTab tabDay = 1;
inline constexpr viewTab tabWeek = 2;
inline constexpr viewTab tabErrors = 3;

inline constexpr std::size_t kLineQueueCapacity = 8192;
inline constexpr std::size_t kDrainBatch = 10000;

// The one-second timer's message.
struct tickMsg {
  Clock::time_point at;
};
// Raw log lines taken from the line queue, in queue order.
struct newLinesMsg {
  std::vector<std::string> lines;
  bool watched = false;  // taken by the waiting drain, which is then re-armed
};
// The live stream could not start: the dashboard shows its error screen.
struct errMsg {
  Error err;
};
struct sysStatsMsg {
  double cpu = 0;
  std::int64_t memUsed = 0;
  std::int64_t memTotal = 0;
};
struct historyLoadedMsg {
  viewTab tab = tabDay;
  std::shared_ptr<parser::AggregatedHistory> agg;  // null on failure
  std::optional<Error> err;
};

// One history slot: 0 = last 24 hours (1 DAY, ERRORS), 1 = last 7 days.
struct historyState {
  std::optional<parser::Stats> stats;
  std::vector<parser::Bucket> buckets;
  std::vector<parser::ErrorEntry> errors;
  bool loaded = false;
  bool loading = false;     // the first load is in flight (shows the banner)
  bool refreshing = false;  // a later load is in flight (old data stays on screen)
  Clock::time_point loadedAt{};
  std::optional<Error> err;
};

// The whole dashboard state. update changes it in place on the loop's
// thread; view only reads it.
struct model {
  using Msg = std::variant<term::KeyMsg, term::MouseMsg, term::WindowSizeMsg, tickMsg, newLinesMsg, errMsg,
                           sysStatsMsg, historyLoadedMsg>;
  using Cmd = term::Cmd<Msg>;

  std::shared_ptr<ssh::Client> client;
  std::string logPath;
  std::shared_ptr<LineQueue> lineCh;
  std::shared_ptr<DoneSignal> doneCh;
  parser::Stats liveStats;
  Clock::time_point liveStart{};
  viewTab activeTab = tabLive;
  std::array<historyState, 2> history;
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

  Cmd init();
  Cmd update(const Msg& msg);
  std::string view() const;

  // History slots (history.cpp). The slot request of a tab key: the first
  // load, or a reload of stale data; none while a load of the slot runs.
  Cmd ensureHistory(viewTab tab);
  // The tick's reload of a stale slot; never starts a first load.
  Cmd maybeRefreshHistory(viewTab tab);
  // Stores a finished load in its slot.
  void onHistoryLoaded(const historyLoadedMsg& msg);
};

// The period a history tab covers and the width of its chart bars.
std::chrono::hours tabWindow(viewTab tab);
std::chrono::hours tabBucketSize(viewTab tab);
// Slot of a history tab: 0 for tabDay (also shown by ERRORS), 1 for tabWeek.
inline int historySlot(viewTab tab) { return tab == tabWeek ? 1 : 0; }

model initialModel(std::shared_ptr<ssh::Client> client, std::string logPath);

}  // namespace brenvik::tui
