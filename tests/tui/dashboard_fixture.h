/*
 * Builds dashboard models whose figures come from formulas and whose clock stands still, so the
 * same state and size give the same data each time. fixtureModel fills a complete model and then
 * changes only what the requested state needs. filterFixtureModel starts from one of those, adds
 * log lines to both the live figures and the host filter, makes a host choice, and for a single
 * loaded host delivers a finished history through the model's own handler. Changing a number in a
 * shared helper therefore changes the figures of several states at once.
 */
#pragma once

// A dashboard with fixed data and a fixed clock, in each of the states a
// user sees, for whole-frame tests.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tui/model.h"

namespace brenvik::tui::testing {

using namespace std::chrono_literals;

// 2026-03-03 18:46:40 UTC.
inline const Clock::time_point kFixtureNow = Clock::time_point(std::chrono::seconds(1772563600));

inline std::shared_ptr<ssh::Client> hostOnlyClient(const std::string& host) {
  return std::make_shared<ssh::Client>(nullptr, host);
}

// The counts grow with `scale`, while the average duration and the scanner's paths stay the same.
// The status codes add up to the total: at scale 3 they are 120 + 9 + 15 + 3 = 147 requests. The
// host and address counts are made separately and don't add up to it.
inline parser::Stats periodStats(int scale) {
  parser::Stats s;
  const char* hosts[] = {"www.example.com",        "api.example.com",
                         "static.cdn.example.net", "a-very-long-subdomain-name.customers.example.org",
                         "blog.example.com",       "shop.example.com",
                         "mail.example.com",       "status.example.com",
                         "old.example.com"};
  const char* ips[] = {"203.0.113.7", "198.51.100.23", "2001:0db8:85a3:0000:0000:8a2e:0370:7334",
                       "10.0.0.1",    "192.0.2.250",   "172.16.4.9",
                       "fe80::1",     "100.64.0.3",    "192.168.1.77"};
  for (int i = 0; i < 9; ++i) {
    // Falls with i, so the hosts rank in the order listed: at scale 1 from 9 * 37 = 333 down to
    // 37.
    s.topHosts[hosts[i]] = static_cast<std::int64_t>(scale) * (9 - i) * 37;
    s.topIPs[ips[i]] = static_cast<std::int64_t>(scale) * (9 - i) * 29;
  }
  s.statusCodes = {{200, 40L * scale}, {301, 3L * scale}, {404, 5L * scale}, {502, 1L * scale}};
  s.totalRequests = 49L * scale;
  s.totalBytes = 123'456L * scale;
  s.avgDurationMs = 12.5;
  // Paths: a few heavy ones among a scanner's many, past the summary's counters.
  const char* paths[] = {"/", "/api/v2/items", "/static/app.js", "/login", "/feed.xml", "/favicon.ico"};
  // At scale 3, "/" is added 90 times and "/favicon.ico" 15 times. The 5000 paths that follow come
  // once each at any scale.
  for (int i = 0; i < 6; ++i) {
    for (int k = 0; k < scale * (6 - i) * 5; ++k) s.topPaths.add(paths[i]);
  }
  for (int i = 0; i < 5000; ++i) s.topPaths.add("/wp-admin/" + std::to_string(i) + ".php");
  // 49 durations per scale from 0.9 ms to 120 ms; the 5xx answers the slowest.
  for (int i = 0; i < 49; ++i) {
    const double seconds = 0.0009 * std::pow(1.107, i);
    for (int k = 0; k < scale; ++k) s.durations.add(seconds);
    // Only the last step, about 118 ms, counts as 5xx. It adds `scale` samples, as many as there
    // are 502 answers above.
    if (i >= 48) {
      for (int k = 0; k < scale; ++k) s.durations5xx.add(seconds);
    }
  }
  return s;
}

// Gives `count` buckets, oldest first, the last one starting at the full hour before the fixture's
// time, 18:00. With 24 buckets of 1 h the first starts at 19:00 the day before.
inline std::vector<parser::Bucket> fixtureBuckets(int count, std::chrono::hours size) {
  std::vector<parser::Bucket> out;
  const auto end = std::chrono::floor<std::chrono::hours>(kFixtureNow);
  for (int i = 0; i < count; ++i) {
    // The base runs from 50 to 249, and one bucket in seven gets a peak of 900 more: i = 3 gives
    // 50 + 111 + 900 = 1061, i = 4 gives 198.
    const std::int64_t requests = 50 + (i * 37) % 200 + (i % 7 == 3 ? 900 : 0);
    out.push_back({parser::Instant(end - size * (count - 1 - i)), requests, requests * 2048});
  }
  return out;
}

// Entries come newest first, 37 s apart, so 100 of them reach back 3700 s, a little over an hour.
// The different cycle lengths for status, method, host, address and path mix long and short values
// in many combinations.
inline std::vector<parser::ErrorEntry> fixtureErrors(int count) {
  std::vector<parser::ErrorEntry> out;
  const char* methods[] = {"GET", "POST", "PROPFIND", "DELETE", "OPTIONS"};
  const char* ips[] = {"203.0.113.7", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "198.51.100.23"};
  for (int i = 0; i < count; ++i) {
    parser::ErrorEntry e;
    e.time = std::chrono::floor<std::chrono::seconds>(kFixtureNow) - std::chrono::seconds(37 * (i + 1));
    e.status = i % 4 == 0 ? 502 : 404;
    e.method = methods[i % 5];
    e.host = i % 6 == 0 ? "a-very-long-subdomain-name.customers.example.org" : "www.example.com";
    e.remoteIP = ips[i % 3];
    e.uri = i % 3 == 0 ? fmt::format("/api/v2/items/{}/attachments/thumbnail?size=large&format=webp", i)
                       : fmt::format("/missing/{}", i);
    out.push_back(std::move(e));
  }
  return out;
}

// A period's largest paths as the history ranks them: exact counts and
// counts short by a bound, a long path, one with an escape in it.
inline std::vector<parser::RankedPath> fixtureHistoryPaths(std::int64_t scale) {
  // At scale 40, "/static/app.js" has a count of 880 with a bound of 120. The escape sequence in
  // the login path would clear a terminal if it were drawn as it is, so a frame shows whether
  // paths are cleaned before drawing.
  return {{"/", 41 * scale, 0},
          {"/api/v2/items", 30 * scale, 0},
          {"/static/app.js", 22 * scale, 3 * scale},
          {"/blog/2026/03/a-rather-long-article-title-that-goes-on-and-on", 12 * scale, 0},
          {"/login\x1b[2J", 9 * scale, 2},
          {"/feed.xml", 7 * scale, 5 * scale},
          {"/favicon.ico", 4 * scale, 0},
          {"/robots.txt", 2 * scale, 1}};
}

// The 24 hours' largest 4xx/5xx paths.
inline std::vector<parser::RankedPath> fixtureErrorPaths() {
  // Listed by falling count, the last three with a bound of 4. One path holds a bell character, a
  // control byte that is not an escape sequence.
  return {{"/wp-login.php", 1'204, 0},
          {"/.env", 311, 0},
          {"/api/v2/items/42/attachments/thumbnail", 96, 0},
          {"/missing/7", 12, 4},
          {"/cgi-bin/\x07luci", 9, 4},
          {"/xmlrpc.php", 6, 4}};
}

// The states drawn whole: a name for files and messages, and the model.
enum class FrameState { kLive, kDay, kWeek, kErrors, kLoading, kError, kDisconnected, kKeyHelp };
// A new state has to be added here as well as to the enum, or a loop over this array will pass it
// by.
inline constexpr FrameState kFrameStates[] = {
    FrameState::kLive,    FrameState::kDay,   FrameState::kWeek,         FrameState::kErrors,
    FrameState::kLoading, FrameState::kError, FrameState::kDisconnected, FrameState::kKeyHelp};

// The switch has no default, so a compiler can warn when a state has no name; "?" is left for
// values outside the enum.
inline std::string frameStateName(FrameState s) {
  switch (s) {
    case FrameState::kLive:
      return "live";
    case FrameState::kDay:
      return "day";
    case FrameState::kWeek:
      return "week";
    case FrameState::kErrors:
      return "errors";
    case FrameState::kLoading:
      return "loading";
    case FrameState::kError:
      return "error";
    case FrameState::kDisconnected:
      return "disconnected";
    case FrameState::kKeyHelp:
      return "keys";
  }
  return "?";
}

// Loads the live figures and both history slots whatever the state is, so that a tab is drawn with
// the others' data present. The switch at the end then makes the smallest change that gives the
// state, and kLive needs none.
inline Model fixtureModel(FrameState state, int width, int height) {
  Model m;
  m.width = width;
  m.height = height;
  m.client = hostOnlyClient("web1.example.com");
  m.logPath = "/srv/www/example.com/logs/caddy/access-example.com.json.log";
  // Replaces the model's clock, so ages and countdowns worked out from it come out the same on
  // each run.
  m.now = [] { return kFixtureNow; };
  m.liveStart = kFixtureNow - 3725s;
  m.cpu = 37.5;
  m.memUsed = 794;
  m.memTotal = 24102;
  m.sampleKnown = true;
  m.liveStats = periodStats(3);
  // Fills the last 60 seconds, going back from now. One second in ten gets 30 arrivals and the
  // others 0 to 11, so there are both peaks and gaps: s = 5 gives 35 % 12 = 11, s = 12 gives none.
  for (int s = 0; s < 60; ++s) {
    const int n = s % 10 == 9 ? 30 : (s * 7) % 12;
    for (int k = 0; k < n; ++k) m.liveRates.add(kFixtureNow - std::chrono::seconds(s), 1500);
  }
  HistoryState& day = m.history[0];
  day.loaded = true;
  day.loadedAt = kFixtureNow - 45s;
  day.stats = periodStats(40);
  day.buckets = fixtureBuckets(24, 1h);
  day.errors = fixtureErrors(100);
  day.topPaths = fixtureHistoryPaths(40);
  day.topErrorPaths = fixtureErrorPaths();
  // Unlike the day's slot, the week gets no error entries and no error paths.
  HistoryState& week = m.history[1];
  week.loaded = true;
  week.loadedAt = kFixtureNow - 125s;
  week.stats = periodStats(280);
  week.stats->clientIPRequests = week.stats->totalRequests;  // Caddy behind trusted proxies
  week.buckets = fixtureBuckets(28, 6h);
  week.topPaths = fixtureHistoryPaths(280);

  switch (state) {
    case FrameState::kLive:
      break;
    case FrameState::kDay:
      m.activeTab = Tab::kDay;
      break;
    case FrameState::kWeek:
      m.activeTab = Tab::kWeek;
      break;
    case FrameState::kErrors:
      m.activeTab = Tab::kErrors;
      break;
    case FrameState::kLoading:
      m.activeTab = Tab::kDay;
      // Starts from an empty slot, because the figures set above would otherwise still be there to
      // draw while the load runs.
      m.history[0] = HistoryState{};
      m.history[0].loading = true;
      break;
    case FrameState::kError:
      m.err =
          Error::wrap("stream", Error("tail: cannot open '/srv/www/example.com/logs/caddy/access.log' for "
                                      "reading: No such file or directory"));
      break;
    case FrameState::kDisconnected:
      // The times fit together: no answer for 45 s, data stale for 50 s, the next attempt 4 s
      // ahead. The processor and memory figures keep their values, and only sampleKnown says that
      // they no longer hold.
      m.link.up = false;
      m.link.attempt = 2;
      m.link.reconnectPending = true;
      m.link.reason = Error("connection lost: no answer from the host for 45 s");
      m.link.nextTry = m.now() + std::chrono::seconds(4);
      m.feed.running = false;
      m.feed.staleSince = m.now() - std::chrono::seconds(50);
      m.feed.endReason = m.link.reason;
      m.sampleKnown = false;
      break;
    case FrameState::kKeyHelp:
      m.helpOpen = true;
      break;
  }
  return m;
}

// The host filter's states, drawn over the same fixture: LIVE and ERRORS
// showing one host, LIVE showing a prefix that takes in a host seen but
// not tracked, 1 DAY showing one host, the prefix line being typed, and
// 1 DAY while the history of a host just chosen loads.
enum class FilterState { kLiveHost, kErrorsHost, kLivePrefix, kDayHost, kPrefixLine, kDayLoading };
inline constexpr FilterState kFilterStates[] = {FilterState::kLiveHost,   FilterState::kErrorsHost,
                                                FilterState::kLivePrefix, FilterState::kDayHost,
                                                FilterState::kPrefixLine, FilterState::kDayLoading};

inline std::string filterStateName(FilterState s) {
  switch (s) {
    case FilterState::kLiveHost:
      return "live_host";
    case FilterState::kErrorsHost:
      return "errors_host";
    case FilterState::kLivePrefix:
      return "live_prefix";
    case FilterState::kDayHost:
      return "day_host";
    case FilterState::kPrefixLine:
      return "prefix_line";
    case FilterState::kDayLoading:
      return "day_loading";
  }
  return "?";
}

// 600 live lines over two hosts, a minute of arrivals; with `crowd`, 32
// other hosts first, so that the two are seen but not tracked.
inline void addHostLines(Model& m, bool crowd) {
  if (crowd) {
    // These lines are dated 70 s back, before the minute that the 600 lines cover, and must be
    // added first to take the places of tracked hosts.
    for (int h = 0; h < 32; ++h) {
      parser::LogEntry e;
      e.status = 200;
      e.request.host = fmt::format("h{}.example.net", h);
      e.request.remoteIP = "192.0.2.1";
      e.request.uri = "/";
      m.liveStats.add(e);
      m.hostFilter.add(e, kFixtureNow - 70s);
    }
  }
  const char* ips[] = {"203.0.113.7", "198.51.100.23", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "10.0.0.1"};
  const char* paths[] = {"/", "/api/v2/items", "/static/app.js", "/login", "/feed.xml"};
  const std::int64_t codes[] = {200, 200, 200, 304, 200, 404, 200, 200, 502, 200};
  for (int i = 0; i < 600; ++i) {
    parser::LogEntry e;
    e.status = codes[i % 10];
    e.request.host = i % 3 == 0 ? "api.example.com" : "www.example.com";
    e.request.remoteIP = ips[(i * 7) % 4];
    e.request.uri = fmt::format("{}?n={}", paths[(i * 3) % 5], i);
    e.size = 1500 + i;
    e.duration = 0.0009 * std::pow(1.107, i % 49);
    m.liveStats.add(e);
    m.hostFilter.add(e, kFixtureNow - std::chrono::seconds(i % 60));
  }
}

// The 24-hour slot as the history job reports it for www.example.com
// alone: every hour its requests, one address, two paths and a third in
// every other hour (short by the others' last counts), its errors and
// their paths in the last hour.
inline std::shared_ptr<parser::AggregatedHistory> fixturePeriod() {
  auto period = std::make_shared<parser::AggregatedHistory>();
  std::vector<parser::ErrorEntry> errors;
  // The entries whose index divides by 6 belong to the long host name, which leaves 83 of the 100.
  for (parser::ErrorEntry& e : fixtureErrors(100)) {
    if (e.host == "www.example.com") errors.push_back(std::move(e));
  }
  const std::vector<parser::Bucket> bars = fixtureBuckets(24, 1h);
  for (const parser::Bucket& b : bars) {
    // The bucket's own time is the key in each of the per-hour maps, which ties their entries to
    // the bucket.
    const std::int64_t at = b.time.time_since_epoch().count();
    parser::AggregatedBucket hour;
    hour.time = b.time;
    hour.requests = b.requests;
    hour.bytes = b.bytes;
    hour.status2xx = b.requests;
    // 12.5 ms per request, the same duration that the hour's single histogram entry stands for
    // below.
    hour.durationSecs = 0.0125 * static_cast<double>(b.requests);
    // Compares addresses to find the last hour, which works only while `b` is a reference into
    // `bars`. That hour has 101 requests, so taking out the 83 errors leaves 18 as 2xx; a longer
    // error list or a smaller bucket could make it negative.
    if (&b == &bars.back()) {
      hour.status4xx = static_cast<std::int64_t>(errors.size());
      hour.status2xx -= hour.status4xx;
      period->errorPathsByHour[at] = {{"/missing/7", 3}, {"/api/v2/items/9/attachments", 2}};
    }
    period->buckets.push_back(hour);
    period->hostsByHour[at]["www.example.com"] = b.requests;
    period->ipsByHour[at]["203.0.113.7"] = b.requests;
    parser::CountMap& paths = period->pathsByHour[at];
    // Whole-number division, and the shares are meant to fall short of the hour's requests: of the
    // last hour's 101, the paths get 60, 20 and 10.
    paths["/"] = b.requests * 3 / 5;
    paths["/api/v2/items"] = b.requests / 5;
    if (period->buckets.size() % 2 == 0) paths["/static/app.js"] = b.requests / 10;
    period->durationsByHour[at] = {{parser::DurationHistogram::indexOf(0.0125), b.requests, 0}};
  }
  period->errors = std::move(errors);
  std::reverse(period->errors.begin(), period->errors.end());  // the report's order: oldest first
  // The lowest possible limit, so no hour is cut off. It comes after the hours and maps have been
  // filled.
  period->filterSince(std::numeric_limits<std::int64_t>::min());
  return period;
}

inline Model filterFixtureModel(FilterState state, int width, int height) {
  const FrameState base = state == FilterState::kErrorsHost ? FrameState::kErrors
                          : state == FilterState::kDayHost || state == FilterState::kDayLoading
                              ? FrameState::kDay
                              : FrameState::kLive;
  Model m = fixtureModel(base, width, height);
  addHostLines(m, state == FilterState::kLivePrefix);
  switch (state) {
    case FilterState::kLivePrefix:
      // The choice is dated 95 s back and the lines added next are at most 59 s old, so they all
      // arrive after it.
      m.hostFilter.choose(HostSelection{"api.", true}, m.liveStats, kFixtureNow - 95s);
      addHostLines(m, false);  // counted from the choice on
      break;
    case FilterState::kPrefixLine:
      m.hostFilter.choose(HostSelection{"www.example.com", false}, m.liveStats, kFixtureNow);
      // The chosen host stays in force while the typed text differs from it, so the frame shows
      // both.
      m.hostFilter.draft = "api.ex";
      break;
    case FilterState::kDayLoading:
      // The day's figures of all hosts are loaded; api.example.com's job runs.
      m.hostFilter.choose(HostSelection{"api.example.com", false}, m.liveStats, kFixtureNow);
      m.hostFilter.historyFor(0, *m.hostFilter.selection).loading = true;
      return m;
    default:
      m.hostFilter.choose(HostSelection{"www.example.com", false}, m.liveStats, kFixtureNow);
      break;
  }
  // The history tabs' choice is loaded: the job ran for www.example.com.
  if (m.hostFilter.selection && !m.hostFilter.selection->prefix) {
    m.hostFilter.historyFor(0, *m.hostFilter.selection);
    const auto now = m.now;
    // Sets the clock back while the result is handled, so a load time taken from it is 45 s old,
    // like the day's slot in fixtureModel. The fixture's clock must be put back afterwards, or the
    // frame would be drawn at the earlier time.
    m.now = [] { return kFixtureNow - 45s; };
    m.onHistoryLoaded(
        HistoryLoadedMsg{Tab::kDay, fixturePeriod(), std::nullopt, false, m.hostFilter.selection});
    m.now = now;
  }
  return m;
}

}  // namespace brenvik::tui::testing
