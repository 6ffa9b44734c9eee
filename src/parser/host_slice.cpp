/*
 * Cuts an aggregated history down to one host, using the per-host slices kept for each hour. An
 * hour with a slice for the host gives one bucket and its per-hour entries, while other hours
 * leave no trace. Errors are picked by host, and filterSince runs last because it works on the
 * hours already filled in.
 */
#include <limits>
#include <string>

#include "parser/aggregate.h"
#include "parser/number_text.h"

namespace brenvik::parser {

AggregatedHistory AggregatedHistory::forHost(std::string_view host) const {
  AggregatedHistory out;
  out.onlyHost = std::string(host);
  out.sliced = true;
  for (const auto& [hour, hosts] : slicesByHour) {
    const auto it = hosts.find(host);
    if (it == hosts.end()) continue;
    const HostSlice& s = it->second;
    AggregatedBucket b;
    // The map's key is already in seconds, so it needs no scaling by 3600.
    b.time = Instant(std::chrono::seconds(hour));
    b.requests = s.requests;
    b.bytes = s.bytes;
    b.status2xx = s.status2xx;
    b.status3xx = s.status3xx;
    b.status4xx = s.status4xx;
    b.status5xx = s.status5xx;
    b.durationSecs = s.durationSecs;
    out.buckets.push_back(b);
    out.hostsByHour[hour].emplace(std::string(host), s.requests);
    if (!s.topIPs.empty()) out.ipsByHour[hour] = s.topIPs;
    if (!s.topPaths.empty()) out.pathsByHour[hour] = s.topPaths;
    if (!s.durations.empty()) out.durationsByHour[hour] = s.durations;
    out.slicesByHour[hour].emplace(std::string(host), s);
  }
  for (const ErrorEntry& e : errors) {
    if (e.host == host) out.errors.push_back(e);
  }
  // The sums over the hours, as a cut that keeps them all makes them.
  out.filterSince(std::numeric_limits<std::int64_t>::min());
  return out;
}

}  // namespace brenvik::parser
