#include "parser/stats.h"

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

double Stats::bytesPerSec(double elapsedSeconds) const {
  if (!(elapsedSeconds > 0)) return 0;
  return double(totalBytes) / elapsedSeconds;
}

}  // namespace brenvik::parser
