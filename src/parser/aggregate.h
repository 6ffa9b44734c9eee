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
  Instant Time{};  // start of the hour
  std::int64_t Requests = 0;
  std::int64_t Bytes = 0;
  std::int64_t Status2xx = 0;
  std::int64_t Status3xx = 0;
  std::int64_t Status4xx = 0;
  std::int64_t Status5xx = 0;
};

// One request answered with status 400 or more.
struct ErrorEntry {
  Instant Time{};  // fraction of the second dropped
  std::int64_t Status = 0;
  std::string Method;
  std::string URI;
  std::string Host;
  std::string RemoteIP;
};

// One bar of a chart.
struct Bucket {
  Instant Time{};
  std::int64_t Requests = 0;
  std::int64_t Bytes = 0;
};

// The remote job's reports merged into one.
struct AggregatedHistory {
  std::vector<AggregatedBucket> Buckets;  // ascending by Time
  CountMap TopHosts;
  CountMap TopIPs;
  std::int64_t TotalReqs = 0;
  std::int64_t TotalBytes = 0;
  double DurSumSecs = 0;
  std::vector<ErrorEntry> Errors;  // in the order of the text

  // Cuts the aggregate to the buckets and errors at or after cutoff (Unix
  // seconds), in place; totals follow the kept buckets, the duration sum is
  // estimated from the whole aggregate's mean. Host and address counts stay.
  void FilterSince(std::int64_t cutoff);

  // The aggregate in the shape of the live statistics; each status class
  // is counted under one code (200, 301, 404, 500). The Stats gets its own
  // copies of the host and address maps.
  Stats ToStats() const;

  // Bars of the given width (whole seconds, at least 1) aligned to multiples
  // of it from the epoch.
  std::vector<Bucket> ToBuckets(std::chrono::nanoseconds width) const;

  // The n newest errors, newest first.
  std::vector<ErrorEntry> RecentErrors(int n) const;
};

// Reads any number of concatenated reports; fails with "no aggregation
// output received from server" when the text holds no section line.
Result<AggregatedHistory> ParseAggregatedOutput(std::string_view text);

}  // namespace brenvik::parser
