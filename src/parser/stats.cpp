#include "parser/stats.h"

#include <utility>

#include "parser/number_text.h"

namespace brenvik::parser {

void Stats::add(const LogEntry& entry) {
  // The address map and the paths' index are the large ones: their slots
  // travel from memory while the rest is counted.
  const CountMap::Prepared ip = topIPs.prepare(entry.request.address());
  const SpaceSavingSummary::Prepared path = topPaths.prepare(requestPath(entry.request.uri));
  totalRequests += 1;
  // Crafted sizes near the 64-bit limits must not wrap the total around.
  totalBytes = addSaturating(totalBytes, entry.size);
  statusCodes[entry.status] += 1;
  ++topHosts[entry.request.host];
  ++topIPs.countOf(ip);
  if (!entry.request.clientIP.empty()) clientIPRequests += 1;
  topPaths.add(path);
  durations.add(entry.duration);
  if (entry.status >= 500) durations5xx.add(entry.duration);
  durationSum_ += entry.duration * 1000;
  durationCount_ += 1;
  if (durationCount_ > 0) avgDurationMs = durationSum_ / double(durationCount_);
}

void Stats::merge(const Stats& other) {
  // The durations as a sum and a count, also where only the average is known.
  const auto durationsOf = [](const Stats& s) {
    if (s.durationCount_ > 0) return std::pair{s.durationSum_, s.durationCount_};
    return std::pair{s.avgDurationMs * double(s.totalRequests), s.totalRequests};
  };
  const auto [sum, count] = durationsOf(*this);
  const auto [otherSum, otherCount] = durationsOf(other);
  totalRequests = addSaturating(totalRequests, other.totalRequests);
  totalBytes = addSaturating(totalBytes, other.totalBytes);
  for (const auto& [code, n] : other.statusCodes) statusCodes[code] = addSaturating(statusCodes[code], n);
  for (const auto& [host, n] : other.topHosts) {
    std::int64_t& mine = topHosts[host];
    mine = addSaturating(mine, n);
  }
  for (const auto& [address, n] : other.topIPs) {
    std::int64_t& mine = topIPs[address];
    mine = addSaturating(mine, n);
  }
  clientIPRequests = addSaturating(clientIPRequests, other.clientIPRequests);
  topPaths.merge(other.topPaths);
  durations.merge(other.durations);
  durations5xx.merge(other.durations5xx);
  durationSum_ = sum + otherSum;
  durationCount_ = addSaturating(count, otherCount);
  avgDurationMs = durationCount_ > 0 ? durationSum_ / double(durationCount_) : 0;
}

double Stats::bytesPerSec(double elapsedSeconds) const {
  if (!(elapsedSeconds > 0)) return 0;
  return double(totalBytes) / elapsedSeconds;
}

}  // namespace brenvik::parser
