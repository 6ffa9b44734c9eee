#pragma once

// Python's own count of Caddy access-log lines, to hold the dashboard's
// figures against: it reads the lines with its JSON decoder and shares no
// code with brenvik.

#include <array>
#include <map>
#include <optional>
#include <string>

#include "core/error.h"

namespace brenvik::e2e {

// Exact figures of the "duration" of every "handled request" line, in
// milliseconds: the ceil(p·n)-th smallest for p50, p90, p99, the largest,
// and p99 of the answers with status 500 and up (nullopt when none).
struct DurationFigures {
  long long requests = 0;
  double p50 = 0, p90 = 0, p99 = 0, max = 0;
  std::optional<double> p99Of5xx;
};

// The figures of `jsonLines` (one log line per line); fails when python3
// fails or finds no request.
Result<DurationFigures> exactDurations(const std::string& jsonLines);

// What one site served, by the "host" of its "handled request" lines.
struct HostCount {
  long long requests = 0;
  long long bytes = 0;
  std::array<long long, 6> byClass{};  // [2] = 2xx ... [5] = 5xx and up
};

// Python's count per host of `jsonLines`; fails when python3 fails.
Result<std::map<std::string, HostCount>> hostCounts(const std::string& jsonLines);

// Python's count of the "handled request" lines of `jsonLines` per request
// path (the "uri" before any "?" or "#"), of the answers 400 and up only
// with `errorsOnly`; fails when python3 fails.
Result<std::map<std::string, long long>> pathCounts(const std::string& jsonLines, bool errorsOnly);

}  // namespace brenvik::e2e
