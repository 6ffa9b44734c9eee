/*
 * Ranks paths from per-hour lists that may be cut short, and carries with each count the most it
 * may be missing. The two functions at the end add up buckets into hour totals and hand them to
 * rankPaths, which compares each hour's list with its total. The resulting rankings can be merged,
 * and top then picks the largest without changing them.
 */
#include "parser/path_ranking.h"

#include <algorithm>

#include "parser/number_text.h"

namespace brenvik::parser {

void PathRanking::merge(const PathRanking& other) {
  // Runs before the other's paths are inserted, so it touches only paths that were here already.
  for (auto& [path, e] : paths) {
    if (!other.paths.contains(path)) e.shortBy = addSaturating(e.shortBy, other.unlistedBound);
  }
  for (const auto& [path, o] : other.paths) {
    auto [it, added] = paths.try_emplace(path);
    Entry& e = it->second;
    // A path new to this ranking may have been missed in all its hours. unlistedBound still holds
    // the value from before the merge, as it is raised last.
    if (added) e.shortBy = unlistedBound;
    e.count = addSaturating(e.count, o.count);
    e.shortBy = addSaturating(e.shortBy, o.shortBy);
  }
  unlistedBound = addSaturating(unlistedBound, other.unlistedBound);
}

std::vector<RankedPath> PathRanking::top(std::size_t n) const {
  std::vector<RankedPath> all;
  all.reserve(paths.size());
  for (const auto& [path, e] : paths) all.push_back({path, e.count, e.shortBy});
  const auto larger = [](const RankedPath& a, const RankedPath& b) {
    return a.count != b.count ? a.count > b.count : a.path < b.path;
  };
  const std::size_t kept = std::min(n, all.size());
  std::partial_sort(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(kept), all.end(), larger);
  all.resize(kept);
  return all;
}

PathRanking rankPaths(const HourlyCounts& byHour, const std::map<std::int64_t, std::int64_t>& hourTotals) {
  PathRanking r;
  // Each path's bound is every open hour's last count but those of the
  // hours that list it: the sum of all, less what its own hours give back.
  std::map<std::string, std::int64_t, std::less<>> givenBack;
  // Say one hour totals 100 and lists a: 50 and b: 20. The list covers 70, so the bound grows by
  // 20 and both paths give 20 back. A second hour totalling 10 without a list adds 10 for
  // everyone.
  for (const auto& [hour, total] : hourTotals) {
    if (total <= 0) continue;
    const auto it = byHour.find(hour);
    if (it == byHour.end() || it->second.empty()) {
      r.unlistedBound = addSaturating(r.unlistedBound, total);
      continue;
    }
    // The list is not empty here, so the starting value of last is always replaced or matched by a
    // real count.
    std::int64_t listed = 0, last = INT64_MAX;
    for (const auto& [path, n] : it->second) {
      listed = addSaturating(listed, n);
      last = std::min(last, n);
    }
    if (listed >= total) continue;  // whole: every path of the hour is listed
    r.unlistedBound = addSaturating(r.unlistedBound, last);
    for (const auto& [path, n] : it->second) {
      auto& back = givenBack[std::string(path)];
      back = addSaturating(back, last);
    }
  }
  for (const auto& [hour, counts] : byHour) {
    if (!hourTotals.contains(hour)) continue;  // an hour the period does not keep
    for (const auto& [path, n] : counts) {
      auto [it, added] = r.paths.try_emplace(std::string(path));
      it->second.count = addSaturating(it->second.count, n);
    }
  }
  for (auto& [path, e] : r.paths) {
    const auto back = givenBack.find(path);
    // In the example above the bound is 30, so a may be short by 30 - 20 = 10, and a path in
    // neither list by 30.
    e.shortBy = r.unlistedBound - (back == givenBack.end() ? 0 : back->second);
  }
  return r;
}

PathRanking pathRanking(const AggregatedHistory& agg) {
  std::map<std::int64_t, std::int64_t> totals;
  for (const AggregatedBucket& b : agg.buckets) {
    // Buckets that share a time add up to one total.
    auto& t = totals[b.time.time_since_epoch().count()];
    t = addSaturating(t, b.requests);
  }
  return rankPaths(agg.pathsByHour, totals);
}

PathRanking errorPathRanking(const AggregatedHistory& agg) {
  std::map<std::int64_t, std::int64_t> totals;
  for (const AggregatedBucket& b : agg.buckets) {
    auto& t = totals[b.time.time_since_epoch().count()];
    // Error lists are measured against error answers only; against all requests, a whole list
    // would look cut short.
    t = addSaturating(t, addSaturating(b.status4xx, b.status5xx));
  }
  return rankPaths(agg.errorPathsByHour, totals);
}

}  // namespace brenvik::parser
