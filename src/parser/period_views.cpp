/*
 * Narrows an aggregated history to a start time and derives the views shown from it. filterSince
 * changes the object in place and recomputes its sums from the hours that remain, so the other
 * methods, which only read, describe the narrowed period when called after it. They return summary
 * figures, bars of a chosen width and the latest errors.
 */
#include <algorithm>
#include <map>

#include "parser/aggregate.h"
#include "parser/number_text.h"

namespace brenvik::parser {

void AggregatedHistory::filterSince(std::int64_t cutoff) {
  const auto isBefore = [cutoff](Instant t) { return t.time_since_epoch().count() < cutoff; };

  // A bucket exactly at the cutoff stays. The erasing comes first because the sums below run over
  // what is left.
  std::erase_if(buckets, [&](const AggregatedBucket& b) { return isBefore(b.time); });
  totalRequests = 0;
  totalBytes = 0;
  durationSumSecs = 0;
  clientIPRequests = 0;
  for (const auto& b : buckets) {
    clientIPRequests = addSaturating(clientIPRequests, b.clientIPRequests);
    totalRequests = addSaturating(totalRequests, b.requests);
    totalBytes = addSaturating(totalBytes, b.bytes);
    durationSumSecs += b.durationSecs;
  }

  // Rankings follow the same hours as the buckets.
  const auto sumSince = [cutoff](HourlyCounts& byHour, CountMap& sum) {
    // The hours are ordered, so everything before the first hour not below the cutoff goes in one
    // range.
    byHour.erase(byHour.begin(), byHour.lower_bound(cutoff));
    // Without clearing, counts of the dropped hours would remain and the kept ones would be added
    // twice.
    sum.clear();
    for (const auto& [hour, counts] : byHour) {
      for (const auto& [name, n] : counts) {
        auto& total = sum[name];
        total = addSaturating(total, n);
      }
    }
  };
  sumSince(hostsByHour, topHosts);
  sumSince(ipsByHour, topIPs);
  sumSince(pathsByHour, topPaths);
  sumSince(errorPathsByHour, topErrorPaths);

  durationsByHour.erase(durationsByHour.begin(), durationsByHour.lower_bound(cutoff));
  // The histograms start empty and are refilled from the kept rows, for the same reason as the
  // rankings.
  durations = {};
  durations5xx = {};
  for (const auto& [hour, rows] : durationsByHour) {
    for (const DurationRow& r : rows) {
      durations.addCount(r.index, r.count);
      durations5xx.addCount(r.index, r.count5xx);
    }
  }

  std::erase_if(errors, [&](const ErrorEntry& e) { return isBefore(e.time); });
}

Stats AggregatedHistory::toStats() const {
  Stats s;
  s.totalRequests = totalRequests;
  s.totalBytes = totalBytes;
  s.topHosts = topHosts;
  s.topIPs = topIPs;
  s.durations = durations;
  s.clientIPRequests = clientIPRequests;
  s.durations5xx = durations5xx;
  // For example, 3 seconds over 12 requests give 250 ms. Without requests the field keeps its
  // initial value, avoiding a division by zero.
  if (totalRequests > 0) s.avgDurationMs = durationSumSecs / double(totalRequests) * 1000;
  for (const auto& b : buckets) {
    // Buckets hold counts per status class, so each class is entered under a single code: a 302
    // counts under 301.
    s.statusCodes[200] = addSaturating(s.statusCodes[200], b.status2xx);
    s.statusCodes[301] = addSaturating(s.statusCodes[301], b.status3xx);
    s.statusCodes[404] = addSaturating(s.statusCodes[404], b.status4xx);
    s.statusCodes[500] = addSaturating(s.statusCodes[500], b.status5xx);
  }
  return s;
}

std::vector<Bucket> AggregatedHistory::toBuckets(std::chrono::nanoseconds width) const {
  std::int64_t w = std::chrono::duration_cast<std::chrono::seconds>(width).count();
  // A width below one second truncates to 0, which would divide by zero below.
  if (w < 1) w = 1;
  std::map<std::int64_t, Bucket> bars;
  for (const auto& b : buckets) {
    // Rounds down to a multiple of the width: with 3600, a bucket at 7300 falls into the bar
    // starting at 7200.
    std::int64_t start = b.time.time_since_epoch().count() / w * w;
    auto [it, added] = bars.try_emplace(start);
    Bucket& bar = it->second;
    if (added) bar.time = Instant(std::chrono::seconds(start));
    bar.requests = addSaturating(bar.requests, b.requests);
    bar.bytes = addSaturating(bar.bytes, b.bytes);
  }
  // The map yields the bars in time order; a span without buckets gets no bar.
  std::vector<Bucket> out;
  out.reserve(bars.size());
  for (auto& [start, bar] : bars) out.push_back(bar);
  return out;
}

std::vector<ErrorEntry> AggregatedHistory::recentErrors(int n) const {
  if (n <= 0) return {};
  std::vector<ErrorEntry> out = errors;
  // Newest first, with errors of equal time left in their stored order. Sorting a copy keeps the
  // method const.
  std::stable_sort(out.begin(), out.end(),
                   [](const ErrorEntry& a, const ErrorEntry& b) { return a.time > b.time; });
  if (out.size() > std::size_t(n)) out.resize(std::size_t(n));
  return out;
}

}  // namespace brenvik::parser
