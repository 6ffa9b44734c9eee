#pragma once

// The host filter: every tab shows one host, or the hosts whose names start
// with a prefix, instead of all of them. The choice, the prefix line being
// typed, LIVE's figures per host from the start of the session, and the
// history slots' figures of the last few choices (the history job run for
// each).

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "parser/log_entry.h"
#include "parser/stats.h"
#include "tui/history_state.h"
#include "tui/rate_ring.h"
#include "tui/requests.h"

namespace brenvik::tui {

struct Model;

// LIVE keeps whole figures for the first this many hosts it sees; the
// requests of later hosts count only in the figures of all hosts.
inline constexpr std::size_t kTrackedHosts = 32;
// Counters of each tracked host's path summary (the whole's has
// SpaceSavingSummary::kDefaultCapacity).
inline constexpr std::size_t kHostPathCounters = 1024;
// Counters of each tracked host's address ranking (the whole's is exact):
// a host's top addresses within total / kHostAddressCounters of their
// counts, exact while it has seen no more addresses than this.
inline constexpr std::size_t kHostAddressCounters = 1024;
// The longest prefix that can be typed, in bytes.
inline constexpr std::size_t kMaxPrefixBytes = 255;
// Choices whose history a slot keeps (the most recently chosen), so that
// going back to one shows it at once.
inline constexpr std::size_t kKeptChoices = 4;

// LIVE's figures of part of the lines: what LIVE STATS, the rate line and
// the panels read.
struct LiveFigures {
  parser::Stats stats;
  RateRing rates;

  LiveFigures();  // with summaries of kHostPathCounters paths and kHostAddressCounters addresses
  void add(const parser::LogEntry& entry, std::chrono::system_clock::time_point at) {
    add(entry, parser::LineKeys(entry), at);
  }
  void add(const parser::LogEntry& entry, const parser::LineKeys& keys,
           std::chrono::system_clock::time_point at) {
    add(entry, keys, stats.prepare(keys), at);
  }
  void add(const parser::LogEntry& entry, const parser::LineKeys& keys,
           const parser::Stats::Prepared& prepared, std::chrono::system_clock::time_point at);
};

// A slot's history of one choice: the job's report of its lines alone.
struct ChoiceHistory {
  HostSelection choice;
  HistoryState state;
  std::uint64_t usedAt = 0;  // HostFilter::uses when last chosen or loaded
};

// The filter's whole state; the Model holds one.
struct HostFilter {
  // Off where no key can choose a host (a fleet's hosts): LIVE then keeps
  // no figures per host.
  bool enabled = true;
  std::optional<HostSelection> selection;  // none: all hosts
  // The prefix line at the bottom, open while the user types.
  std::optional<std::string> draft;

  // LIVE per host: the first kTrackedHosts hosts seen, in that order.
  std::vector<std::string> trackedNames;
  std::vector<LiveFigures> tracked;
  std::vector<std::uint64_t> trackedHashes;  // StringHash of each name
  // The tracked hosts by hash: open addressing over twice as many slots,
  // each 1 + the host's place in `tracked` (0: empty).
  std::array<std::uint8_t, 2 * kTrackedHosts> trackedSlots{};
  // The choice's LIVE figures where no one tracked host holds them: a
  // prefix (its tracked hosts merged when chosen, then every line it
  // matches), or a host that is not tracked (its lines since it was chosen).
  std::optional<LiveFigures> chosen;
  // When the choice matched hosts already seen but not tracked: its
  // figures count their lines only from then on.
  std::optional<std::chrono::system_clock::time_point> untrackedSince;

  // Per history slot (0: 24 hours, 1: 7 days), the figures of the last
  // kKeptChoices choices, by the job run for each; uses counts choices
  // and loads, the clock of usedAt.
  std::array<std::vector<ChoiceHistory>, 2> choiceHistory;
  std::uint64_t uses = 0;

  // Counts one live line under its host (and the choice).
  void add(const parser::LogEntry& entry, std::chrono::system_clock::time_point at) {
    add(entry, parser::LineKeys(entry), at);
  }
  // The same with the line's keys made already (LineKeys(entry)).
  void add(const parser::LogEntry& entry, const parser::LineKeys& keys,
           std::chrono::system_clock::time_point at) {
    add(entry, keys, prepare(keys), at);
  }
  // The line's host figures, a new host's made (while fewer than
  // kTrackedHosts are), and what their add reads first asked into the
  // cache (Stats::prepare): made before other work (the whole's count,
  // the next line's decoding), add(..., pending, at) then finds them
  // there. Valid while the filter keeps its hosts (until it is replaced).
  struct Pending {
    std::optional<std::size_t> figures;  // its place in `tracked`; none: not tracked (or the filter is off)
    parser::Stats::Prepared prepared{};
  };
  Pending prepare(const parser::LineKeys& keys);
  // Stats::prefetchFound of the host's figures.
  void prefetchFound(const Pending& pending) const {
    if (pending.figures) tracked[*pending.figures].stats.prefetchFound(pending.prepared);
  }
  void add(const parser::LogEntry& entry, const parser::LineKeys& keys, const Pending& pending,
           std::chrono::system_clock::time_point at);
  // The place of a tracked host in `tracked`, if it is one; `hash` is
  // StringHash{}(host).
  std::optional<std::size_t> trackedAt(std::string_view host, std::uint64_t hash) const;
  std::optional<std::size_t> trackedAt(std::string_view host) const {
    return trackedAt(host, parser::StringHash{}(host));
  }
  // Makes `s` the choice (none: all hosts); `whole` is LIVE's figures of
  // every host, `now` the time the choice starts.
  void choose(std::optional<HostSelection> s, const parser::Stats& whole,
              std::chrono::system_clock::time_point now);
  // The slot's kept history of a choice; null when there is none.
  const HistoryState* historyOf(std::size_t slot, const HostSelection& s) const;
  HistoryState* historyOf(std::size_t slot, const HostSelection& s);
  // The same, made (empty) when there is none: in place of the choice used
  // longest ago whose load is not running, once kKeptChoices are kept.
  HistoryState& historyFor(std::size_t slot, const HostSelection& s);
  // The LIVE figures of the choice; null when there is none (all hosts).
  const LiveFigures* live() const;
};

// The filter's keys: `f` the next host of the active tab's TOP HOSTS (past
// the last, all hosts again), `F` all hosts, `/` opens the prefix line;
// while it is open every key is the line's (Enter applies, Esc cancels,
// Backspace deletes a character, a printable character is typed). Returns
// whether the key was the filter's.
bool stepHostFilter(Model& m, const std::string& key);
// The hosts `f` goes through on the active tab: its TOP HOSTS of all hosts
// in their order (ERRORS: those of the 24-hour slot it shows); where the
// slot has no figures of all hosts yet, those of the choice shown.
std::vector<std::string> cycleHosts(const Model& m);

// What the views read: the figures of the choice, or of all hosts.
const parser::Stats& shownLiveStats(const Model& m);
const RateRing& shownLiveRates(const Model& m);
// What a history tab shows: its slot's figures of all hosts, or under a
// filter the slot's kept history of the choice; null while the choice has
// none (its load is waiting or runs: the tab says it is loading the choice,
// and shows no figures of other hosts meanwhile).
const HistoryState* shownHistory(const Model& m, Tab tab);
// Its figures, buckets, errors and largest paths (ERRORS: of 4xx/5xx
// answers, of the 24-hour slot); stats null and the lists empty while none
// are loaded.
const parser::Stats* shownPeriodStats(const Model& m, Tab tab);
const std::vector<parser::Bucket>& shownBuckets(const Model& m, Tab tab);
const std::vector<parser::ErrorEntry>& shownErrors(const Model& m);
const std::vector<parser::RankedPath>& shownTopPaths(const Model& m, Tab tab);
const std::vector<parser::RankedPath>& shownTopErrorPaths(const Model& m);

// Drawing (pure): the choice as the header shows it ("a.test", "api.*"),
// made safe to draw; empty for all hosts.
std::string hostFilterLabel(const Model& m);
// A history tab's notice while the choice's history loads ("LOADING
// HISTORY OF a.test", "LOADING ERRORS OF api.*"); empty without a choice.
std::string choiceLoadingNotice(const Model& m, Tab tab);
// LIVE's note when the choice is not counted from the start; else empty.
std::string hostFilterNotice(const Model& m);
// The prefix line, `width` cells at most.
std::string renderPrefixLine(const Model& m, int width);

}  // namespace brenvik::tui
