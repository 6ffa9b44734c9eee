#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/done_signal.h"
#include "core/error.h"
#include "core/line_queue.h"
#include "parser/aggregate.h"
#include "parser/log_entry.h"
#include "parser/path_ranking.h"
#include "parser/stats.h"
#include "ssh/client.h"
#include "term/cmd.h"
#include "term/events.h"
#include "tui/history_state.h"
#include "tui/host_filter.h"
#include "tui/rate_ring.h"
#include "tui/requests.h"

namespace brenvik::tui {

// The new first row of the ERRORS table for a scroll key, before clamping:
// up/k, down/j, PgUp, PgDn/space, Home/g, End/G; nullopt for another key.
std::optional<std::int64_t> scrolledOffset(const std::string& key, std::int64_t offset, std::int64_t page,
                                           std::int64_t maxOffset);

using Clock = std::chrono::system_clock;

// Lines the stream may queue ahead of the dashboard: about 30 batches of
// log lines (~7.6 MiB at 930 bytes a line), on recycled storage. A drain
// takes a full queue in one message, so under a burst the stream pauses and
// resumes once per drain: the longer the queue, the fewer messages and
// resumes a line costs.
inline constexpr std::size_t kLineQueueCapacity = 8192;
inline constexpr std::size_t kDrainBatch = 10000;
// The batch storages (256 KiB each) that exist for the queue at once: in it,
// in drains being counted or waiting, and the one being filled. The stream
// pauses while all are out, so the line path holds at most 10 MiB of text
// however the drains pile up: a full queue of log lines (~29 storages) and
// room to fill the next ones while a drain is counted.
inline constexpr std::size_t kLineQueueStorages = 40;

// The one-second timer's message.
struct TickMsg {
  Clock::time_point at;
};
// Raw log lines taken from the line queue, in queue order.
struct NewLinesMsg {
  std::vector<LineBatch> lines;  // in stream order
  bool watched = false;          // taken by the waiting drain, which is then re-armed
  // What the stream has said besides its lines when they were taken: lines
  // it skipped (over 1 MiB) so far, and the remote command's error output.
  std::int64_t skippedLines = 0;
  std::uint64_t errorTotal = 0;         // error lines seen in all
  std::vector<std::string> errorLines;  // the last of them, oldest first
};
// The live stream runs on the host: its drain may wait now.
struct StreamStartedMsg {};
// The live stream ended: every line it queued has been taken before this.
struct StreamEndedMsg {
  Error reason;
  bool linkLost = false;           // the connection is gone, not only the stream
  std::int64_t bytesConsumed = 0;  // bytes of the whole lines it read, skipped ones included
  std::int64_t skippedLines = 0;
};
// A reconnect attempt is due.
struct ReconnectDueMsg {
  int attempt = 1;
};
// A reconnect attempt's outcome (err empty: the link is up).
struct ReconnectedMsg {
  int attempt = 1;
  std::optional<Error> err;
};
// The inode of the log the follower reads, when the host told it.
struct InodeMsg {
  std::optional<std::uint64_t> inode;
};
// The live stream could not start: the dashboard shows its error screen.
struct ErrorMsg {
  Error err;
};
// A probe of the host's CPU and memory: a sample, or why there is none.
struct SysStatsMsg {
  double cpu = 0;
  std::int64_t memUsed = 0;
  std::int64_t memTotal = 0;
  std::optional<Error> err;
  bool linkLost = false;  // it failed because the connection is gone
};
struct HistoryLoadedMsg {
  Tab tab = Tab::kDay;
  std::shared_ptr<parser::AggregatedHistory> agg;  // null on failure
  std::optional<Error> err;
  bool linkLost = false;
  std::optional<HostSelection> choice = std::nullopt;  // the load's (LoadHistory::choice)
};

// The connection as the dashboard knows it.
struct LinkState {
  bool up = true;
  bool reconnectPending = false;  // a Reconnect is asked for and has not answered
  int attempt = 0;                // of the pending reconnect
  Clock::time_point lostAt{};
  Clock::time_point nextTry{};  // when the pending attempt starts
  std::optional<Error> reason;  // why it is down: the loss, then the last failed attempt
};

// The live stream and the follower's place in the log.
struct LiveFeed {
  bool running = true;  // started and not seen to end
  std::optional<Clock::time_point> staleSince;
  std::optional<Error> endReason;
  std::int64_t skippedLines = 0;      // of the stream now running
  int inodeTries = 0;                 // LearnInode requests for the file now read
  int restarts = 0;                   // stream ends over a working link since the last log line
  std::uint64_t errorLinesSeen = 0;   // of its error output
  std::int64_t skippedBefore = 0;     // of the streams before it
  std::optional<std::string> notice;  // what tail last said (waiting for the log, ...)
  std::optional<std::string> gap;     // log the dashboard knows it did not follow
  std::optional<Clock::time_point> unfollowedSince;  // when the stream now starting had stopped
  // The file being read, by inode (none until the follower reports one),
  // and the bytes of it read so far.
  std::optional<std::uint64_t> inode;
  std::int64_t offset = 0;
  // Bytes of the current stream's lines seen, and the stream's own count
  // when it ended: the difference (skipped lines, dropped carriage
  // returns) belongs to the file read last.
  std::int64_t streamBytes = 0;
  std::optional<std::int64_t> endBytes;
};

// What the header says when the frame draws a fleet of hosts (tui/fleet.h)
// instead of one: which servers, how many are up; no CPU or memory (those
// are per server, in the SERVERS panel).
struct FleetHeader {
  std::string scope;                      // "fleet of 3", or the one server the tabs show
  std::string state;                      // "3 connected", "2 connected · 1 failed"
  bool allUp = true;                      // drawn as a value, else as an error
  std::vector<std::string> errorServers;  // the server of each ERRORS entry
};

// The whole dashboard state. step changes it in place on the loop's thread
// and says what is to be done; view only reads it.
// The log lines of one NewLinesMsg as they are counted: each decoded line
// waits for the next one to be decoded before it is counted, so that what
// its count reads first (its host's figures, far from the caches) travels
// from memory meanwhile. Two entries, reused for the message's lines.
struct LineCounting {
  struct Waiting {
    parser::LineKeys keys;
    parser::Stats::Prepared whole;
    HostFilter::Pending host;
    Clock::time_point at;
  };
  std::array<parser::LogEntry, 2> entries;
  std::size_t next = 0;            // the entry the next line is decoded into
  std::optional<Waiting> waiting;  // the line in the other entry
};

struct Model {
  using Msg = std::variant<term::KeyMsg, term::MouseMsg, term::WindowSizeMsg, TickMsg, NewLinesMsg, ErrorMsg,
                           SysStatsMsg, HistoryLoadedMsg, StreamStartedMsg, StreamEndedMsg, ReconnectDueMsg,
                           ReconnectedMsg, InodeMsg>;
  using Cmd = term::Cmd<Msg>;

  std::shared_ptr<ssh::Client> client;
  std::string logPath;
  std::shared_ptr<LineQueue> lines;
  std::shared_ptr<ssh::StreamStatus> stream;  // of the live stream now running; a new one per stream
  std::shared_ptr<DoneSignal> quit;
  parser::Stats liveStats;
  Clock::time_point liveStart{};
  Tab activeTab = Tab::kLive;
  std::array<HistoryState, 2> history;
  double cpu = 0;
  std::int64_t memUsed = 0;
  std::int64_t memTotal = 0;
  bool sampleKnown = false;  // cpu and mem hold a sample of the link now up
  bool probing = false;      // a probe is out
  LinkState link;
  LiveFeed feed;
  // The state of the jitter drawn for reconnect delays; tests fix it.
  std::uint64_t jitterState = 0;
  std::int64_t ticks = 0;
  std::int64_t width = 120;
  std::int64_t height = 40;
  std::optional<Error> err;
  // The first ERRORS row on screen (kept within the list by step).
  std::int64_t errorsScrollOffset = 0;
  // The key overlay is open; the next key closes it.
  bool helpOpen = false;
  // Requests and bytes of the live lines per second of arrival.
  RateRing liveRates;
  // The host filter: the choice, the prefix line, the figures per host.
  HostFilter hostFilter;
  // Set when this model draws a fleet's figures (tui/fleet.h).
  std::optional<FleetHeader> fleet;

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

  // History slots (history.cpp). Each request is for what the tab shows:
  // the slot's figures of all hosts, or under a host filter the slot's
  // figures of the choice (HostFilter::choiceHistory). A slot runs one load
  // at a time, whatever it is for. The slot request of a tab key: the
  // first load, a reload of stale data, or at once a retry of a failed
  // load; none while a load of the slot runs.
  std::optional<LoadHistory> ensureHistory(Tab tab);
  // The first load of what the tab shows when it has none and the slot
  // runs none (a choice made while the slot was busy); else none.
  std::optional<LoadHistory> startHistory(Tab tab);
  // The tick's reload of a stale slot, or its retry of a failed load once
  // the backoff has passed (10 s, doubling up to 300 s); never starts a
  // first load.
  std::optional<LoadHistory> maybeRefreshHistory(Tab tab);
  // Stores a finished load where its choice keeps it (nowhere when the
  // choice is no longer kept).
  void onHistoryLoaded(const HistoryLoadedMsg& msg);
  // Whether a load of the slot runs.
  bool historyBusy(std::size_t slot) const;
  // What a tab of the slot shows, made when the choice has none yet.
  HistoryState& shownHistoryState(std::size_t slot);
  // Runs a reload of the ERRORS slot and keeps the same entry at the top
  // of the table when it is still in the list (else the row number; a
  // table at its top stays at the top), within the list's bounds.
  void keepErrorsPosition(const std::function<void()>& reload);

  // Link and live stream (link.cpp).
  // The link is gone (why): the figures go stale and a reconnect is asked
  // for unless one is pending.
  Requests onLinkLost(const Error& why);
  Requests onStreamEnded(const StreamEndedMsg& msg);
  Requests onReconnected(const ReconnectedMsg& msg);
  // One line of the follower's output: a report, a message of tail's, or a
  // log line (decoded, and counted as arrived at `at` once the next one is
  // decoded or countWaiting is called).
  Requests onFollowerLine(std::string_view line, LineCounting& counting, Clock::time_point at);
  // Counts the line that waits, if any.
  void countWaiting(LineCounting& counting);
  // Where a new stream starts: the place the last one reached, if known.
  std::optional<host::FollowPlace> resumePlace() const;
  // The delay before reconnect attempt n: 1 s doubling to 30 s, less up to
  // a quarter drawn from jitterState.
  std::chrono::milliseconds reconnectDelay(int attempt);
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
