#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "parser/count_map.h"
#include "parser/duration_histogram.h"
#include "parser/log_entry.h"
#include "parser/space_saving.h"
#include "parser/string_hash.h"

namespace brenvik::parser {

using CountMap = FlatCountMap<StringHash>;
using StatusCountMap = std::unordered_map<std::int64_t, std::int64_t>;

// request statistics: the LIVE tab's running totals, or a loaded period's.
struct Stats {
  std::int64_t totalRequests = 0;
  std::int64_t totalBytes = 0;
  StatusCountMap statusCodes;
  CountMap topHosts;
  CountMap topIPs;
  double avgDurationMs = 0;
  DurationHistogram durations;     // every request's
  DurationHistogram durations5xx;  // of the answers with status 500 and up
  // Requests whose address in topIPs is their client_ip (the others': remote_ip).
  std::int64_t clientIPRequests = 0;
  SpaceSavingSummary topPaths;  // requestPath of every request

  // Counts one entry; allocates only when a map gains a key.
  void add(const LogEntry& entry);

  // Adds another's counts, as if its entries had been added here (the
  // path summary by SpaceSavingSummary::merge). A side that holds no
  // durations of its own (a period's figures) weighs its avgDurationMs by
  // its requests.
  void merge(const Stats& other);

  // Average transfer rate; 0 unless elapsed > 0 (NaN included).
  double bytesPerSec(double elapsedSeconds) const;

 private:
  double durationSum_ = 0;  // milliseconds
  std::int64_t durationCount_ = 0;

  friend struct StatsInternals;  // lets tests check the invariants
};

}  // namespace brenvik::parser
