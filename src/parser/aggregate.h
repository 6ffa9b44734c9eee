#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "parser/stats.h"

namespace brenvik::parser {

// Whole Unix seconds; shown in the workstation's local time zone.
using Instant = std::chrono::sys_seconds;

// One hour of requests.
struct AggregatedBucket {
  Instant time{};  // start of the hour
  std::int64_t requests = 0;
  std::int64_t bytes = 0;
  std::int64_t status2xx = 0;
  std::int64_t status3xx = 0;
  std::int64_t status4xx = 0;
  std::int64_t status5xx = 0;
  double durationSecs = 0;            // summed over the hour's requests
  std::int64_t clientIPRequests = 0;  // ranked by their client_ip, not remote_ip
};

// One request answered with status 400 or more.
struct ErrorEntry {
  Instant time{};  // fraction of the second dropped
  std::int64_t status = 0;
  std::string method;
  std::string uri;
  std::string host;
  std::string remoteIP;
};

// One bar of a chart.
struct Bucket {
  Instant time{};
  std::int64_t requests = 0;
  std::int64_t bytes = 0;
};

// Hosts or addresses counted per hour (start of the hour in Unix seconds):
// the largest counts of each hour, so a name can be short of its true
// count by the hours in which it was not among them.
using HourlyCounts = std::map<std::int64_t, CountMap>;

// One non-empty duration bucket of an hour (DurationHistogram's index).
struct DurationRow {
  int index = 0;
  std::int64_t count = 0;
  std::int64_t count5xx = 0;  // of them, answered with 500 and up
};
using HourlyDurations = std::map<std::int64_t, std::vector<DurationRow>>;

// The remote job's reports merged into one.
struct AggregatedHistory {
  std::vector<AggregatedBucket> buckets;  // ascending by time
  HourlyCounts hostsByHour;
  HourlyCounts ipsByHour;
  HourlyDurations durationsByHour;
  // Request paths (parser::requestPath) per hour: the 20 largest of each
  // hour, and of the answers 400 and up the 10 largest. A path outside an
  // hour's list is short, for that hour, by at most the list's last count.
  // (Lines of an earlier hour than the lines before them count here up to
  // the job's 50,000 a file; the buckets hold them all.)
  HourlyCounts pathsByHour;
  HourlyCounts errorPathsByHour;
  // Sums over the kept hours: of the rankings, and of the buckets.
  CountMap topHosts;
  CountMap topIPs;
  CountMap topPaths;
  CountMap topErrorPaths;
  std::int64_t totalRequests = 0;
  std::int64_t totalBytes = 0;
  double durationSumSecs = 0;
  std::int64_t clientIPRequests = 0;
  DurationHistogram durations;  // of the kept hours
  DurationHistogram durations5xx;
  std::vector<ErrorEntry> errors;  // in the order of the text

  // Cuts the aggregate to the hours and errors at or after cutoff (Unix
  // seconds), in place; totals and rankings follow the kept hours.
  void filterSince(std::int64_t cutoff);

  // The aggregate in the shape of the live statistics; each status class
  // is counted under one code (200, 301, 404, 500). The Stats gets its own
  // copies of the host and address maps.
  Stats toStats() const;

  // Bars of the given width (whole seconds, at least 1) aligned to multiples
  // of it from the epoch.
  std::vector<Bucket> toBuckets(std::chrono::nanoseconds width) const;

  // The n newest errors, newest first.
  std::vector<ErrorEntry> recentErrors(int n) const;
};

// The latest time a report may hold: the end of the year 9999.
inline constexpr std::int64_t kLatestTime = 253402300799;

// Reads the history job's output: any number of concatenated reports, then
// the line "DONE". Fails with the job's own message when it holds a
// "FAILED <message>" line, and with "the history job ended before its
// report was complete" when "DONE" is missing; the reports then do not count.
//
// Values are checked before they are kept: a row whose hour or time lies
// outside 0..kLatestTime, whose count is negative or not an integer, whose
// status classes add up to more than its requests, or an error whose
// status is not 400..999, a duration bucket outside the histogram or
// with more 5xx answers than answers, is dropped whole; a count beyond the 64-bit range
// is held at its limit; a duration that is negative, not finite or above
// 10^12 s counts as 0. Rankings of an hour that add up to more than the
// hour's requests are dropped, so a ranking never exceeds its total; so are
// the duration buckets of such an hour, and its paths (error paths above
// its 4xx and 5xx answers). Text fields are decoded from the escapes of the report: \\\\, \\n, \\r, \\t and
// \\0.
Result<AggregatedHistory> parseAggregatedOutput(std::string_view text);

}  // namespace brenvik::parser
