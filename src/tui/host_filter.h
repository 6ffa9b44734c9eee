#pragma once

// The host filter: every tab shows one host, or the hosts whose names start
// with a prefix, instead of all of them. The choice, the prefix line being
// typed, LIVE's figures per host from the start of the session, and the
// history slots' slices for the choice.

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

#include "parser/aggregate.h"
#include "parser/log_entry.h"
#include "parser/path_ranking.h"
#include "parser/stats.h"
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
// Errors a history slice keeps, as the slot does.
inline constexpr int kSliceErrors = 100;

// The hosts a filter lets through: one host exactly, or every host whose
// name starts with `text`.
struct HostSelection {
  std::string text;  // as the log has it (drawn only through safeText)
  bool prefix = false;

  bool matches(std::string_view host) const;
  bool operator==(const HostSelection&) const = default;
};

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

// A history slot's figures for the choice.
struct PeriodSlice {
  parser::Stats stats;
  std::vector<parser::Bucket> buckets;
  std::vector<parser::ErrorEntry> errors;  // newest first
  // The largest paths from the hosts' slices (kTopRows); the slices keep
  // no error paths.
  std::vector<parser::RankedPath> topPaths;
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

  // The history slots as loaded (0: 24 hours, 1: 7 days), their chart bar
  // widths, and their slices for the choice.
  std::array<std::shared_ptr<const parser::AggregatedHistory>, 2> periods;
  std::array<std::chrono::hours, 2> bucketSizes{std::chrono::hours(1), std::chrono::hours(6)};
  std::array<std::optional<PeriodSlice>, 2> slices;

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
  // Keeps a slot's new load and cuts its slice for the choice.
  void keepPeriod(std::size_t slot, std::shared_ptr<const parser::AggregatedHistory> period,
                  std::chrono::hours bucketSize);
  // The LIVE figures of the choice; null when there is none (all hosts).
  const LiveFigures* live() const;
};

// The part of a period that the selection lets through: per host by
// AggregatedHistory::forHost, the hosts of a prefix added together.
PeriodSlice slicePeriod(const parser::AggregatedHistory& period, const HostSelection& s,
                        std::chrono::hours bucketSize);

// The filter's keys: `f` the next host of the active tab's TOP HOSTS (past
// the last, all hosts again), `F` all hosts, `/` opens the prefix line;
// while it is open every key is the line's (Enter applies, Esc cancels,
// Backspace deletes a character, a printable character is typed). Returns
// whether the key was the filter's.
bool stepHostFilter(Model& m, const std::string& key);
// The hosts `f` goes through on the active tab: its TOP HOSTS of all hosts
// in their order (ERRORS: those of the 24-hour slot it shows).
std::vector<std::string> cycleHosts(const Model& m);

// What the views read: the figures of the choice, or of all hosts.
const parser::Stats& shownLiveStats(const Model& m);
const RateRing& shownLiveRates(const Model& m);
// A history slot's (tab's) figures, buckets and errors; stats null while
// none are loaded.
const parser::Stats* shownPeriodStats(const Model& m, Tab tab);
const std::vector<parser::Bucket>& shownBuckets(const Model& m, Tab tab);
const std::vector<parser::ErrorEntry>& shownErrors(const Model& m);
// A history tab's largest paths; ERRORS' largest 4xx/5xx paths of the
// 24-hour slot, null under a filter (not kept per host).
const std::vector<parser::RankedPath>& shownTopPaths(const Model& m, Tab tab);
const std::vector<parser::RankedPath>* shownTopErrorPaths(const Model& m);

// Drawing (pure): the choice as the header shows it ("a.test", "api.*"),
// made safe to draw; empty for all hosts.
std::string hostFilterLabel(const Model& m);
// LIVE's note when the choice is not counted from the start; else empty.
std::string hostFilterNotice(const Model& m);
// The prefix line, `width` cells at most.
std::string renderPrefixLine(const Model& m, int width);

}  // namespace brenvik::tui
