#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "parser/log_entry.h"

namespace brenvik::parser {

// Hash for string-keyed maps that can be looked up by string_view
// without building a std::string first.
struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

using CountMap = std::unordered_map<std::string, std::int64_t, StringHash, std::equal_to<>>;
using StatusCountMap = std::unordered_map<std::int64_t, std::int64_t>;

// Request statistics: the LIVE tab's running totals, or a loaded period's.
struct Stats {
  std::int64_t TotalRequests = 0;
  std::int64_t TotalBytes = 0;
  StatusCountMap StatusCodes;
  CountMap TopHosts;
  CountMap TopIPs;
  double AvgDurationMs = 0;

  // Counts one entry; allocates only when a map gains a key.
  void Add(const LogEntry& entry);

  // Average transfer rate; 0 unless elapsed > 0 (NaN included).
  double BytesPerSec(double elapsedSeconds) const;

 private:
  double durationSum = 0;  // milliseconds
  std::int64_t durationN = 0;

  friend struct StatsInternals;  // lets tests check the invariants
};

Stats NewStats();

}  // namespace brenvik::parser
