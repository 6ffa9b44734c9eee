#pragma once

// The history's top paths with how far each count may be short: the job
// lists only an hour's largest paths, so a path outside an hour's list may
// have had up to that list's last count in it.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "parser/aggregate.h"

namespace brenvik::parser {

// One path of a ranking: its listed count, and the most its true count
// may be above it (count ≤ true count ≤ count + shortBy).
struct RankedPath {
  std::string path;
  std::int64_t count = 0;
  std::int64_t shortBy = 0;

  bool operator==(const RankedPath&) const = default;
};

// The paths of a period summed over its hours, each with its bound.
struct PathRanking {
  struct Entry {
    std::int64_t count = 0;
    std::int64_t shortBy = 0;
  };
  std::map<std::string, Entry, std::less<>> paths;
  // The most a path listed in no hour may have had: the sum of the last
  // counts of the hours whose lists are not whole.
  std::int64_t unlistedBound = 0;

  // As if the other's hours had been ranked here too (the parts of a
  // period, such as the hosts of a prefix): counts add, and a path the
  // other does not list takes the other's unlistedBound.
  void merge(const PathRanking& other);
  // The n largest counts, ties in the order of the path.
  std::vector<RankedPath> top(std::size_t n) const;
};

// Ranks per-hour lists against their hours' totals. An hour's list is
// whole when its counts add up to the hour's total; otherwise a path
// outside it may be short by its last (smallest) count, or by the whole
// total when the hour has no list.
PathRanking rankPaths(const HourlyCounts& byHour, const std::map<std::int64_t, std::int64_t>& hourTotals);

// The aggregate's paths (against each hour's requests) and error paths
// (against each hour's 4xx and 5xx answers), over the hours it keeps.
PathRanking pathRanking(const AggregatedHistory& agg);
PathRanking errorPathRanking(const AggregatedHistory& agg);

}  // namespace brenvik::parser
