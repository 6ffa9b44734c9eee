#include "parser/stats.h"

#include "parser/number_text.h"

namespace brenvik::parser {

void Stats::add(const LogEntry& entry) {
  // The address map is the large one: its slot travels from memory while
  // the rest is counted.
  const CountMap::Prepared ip = topIPs.prepare(entry.request.address());
  totalRequests += 1;
  // Crafted sizes near the 64-bit limits must not wrap the total around.
  totalBytes = addSaturating(totalBytes, entry.size);
  statusCodes[entry.status] += 1;
  ++topHosts[entry.request.host];
  ++topIPs.countOf(ip);
  if (!entry.request.clientIP.empty()) clientIPRequests += 1;
  topPaths.add(requestPath(entry.request.uri));
  durations.add(entry.duration);
  if (entry.status >= 500) durations5xx.add(entry.duration);
  durationSum_ += entry.duration * 1000;
  durationCount_ += 1;
  if (durationCount_ > 0) avgDurationMs = durationSum_ / double(durationCount_);
}

void Stats::merge(const Stats& other) {
  // An average set without its sum (a loaded period's) is weighed by requests.
  if (durationCount_ == 0 && other.durationCount_ == 0) {
    const std::int64_t both = totalRequests + other.totalRequests;
    if (both > 0) {
      avgDurationMs =
          (avgDurationMs * double(totalRequests) + other.avgDurationMs * double(other.totalRequests)) /
          double(both);
    }
  } else {
    durationSum_ += other.durationSum_;
    durationCount_ += other.durationCount_;
    if (durationCount_ > 0) avgDurationMs = durationSum_ / double(durationCount_);
  }
  totalRequests += other.totalRequests;
  totalBytes = addSaturating(totalBytes, other.totalBytes);
  for (const auto& [status, n] : other.statusCodes) statusCodes[status] += n;
  for (const auto& [host, n] : other.topHosts) topHosts[host] += n;
  for (const auto& [ip, n] : other.topIPs) topIPs[ip] += n;
  durations.merge(other.durations);
  durations5xx.merge(other.durations5xx);
  clientIPRequests += other.clientIPRequests;
  topPaths.merge(other.topPaths);
}

double Stats::bytesPerSec(double elapsedSeconds) const {
  if (!(elapsedSeconds > 0)) return 0;
  return double(totalBytes) / elapsedSeconds;
}

}  // namespace brenvik::parser
