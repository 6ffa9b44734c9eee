#pragma once

#include <chrono>
#include <cstdint>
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

// The remote job's reports merged into one.
struct AggregatedHistory {
  std::vector<AggregatedBucket> buckets;  // ascending by time
  CountMap topHosts;
  CountMap topIPs;
  std::int64_t totalRequests = 0;
  std::int64_t totalBytes = 0;
  double durationSumSecs = 0;
  std::vector<ErrorEntry> errors;  // in the order of the text

  // Cuts the aggregate to the buckets and errors at or after cutoff (Unix
  // seconds), in place; totals follow the kept buckets, the duration sum is
  // estimated from the whole aggregate's mean. Host and address counts stay.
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

// Reads any number of concatenated reports; fails with "no aggregation
// output received from server" when the text holds no section line.
Result<AggregatedHistory> parseAggregatedOutput(std::string_view text);

}  // namespace brenvik::parser
