#include "parser/stats.h"

#include "parser/number_text.h"

namespace brenvik::parser {

namespace {

// One hash and, for a known key, one probe.
void countKey(CountMap& map, std::string_view key) { ++map[key]; }

}  // namespace

void Stats::Add(const LogEntry& entry) {
  TotalRequests += 1;
  // Crafted sizes near the 64-bit limits must not wrap the total around.
  TotalBytes = addSaturating(TotalBytes, entry.Size);
  StatusCodes[entry.Status] += 1;
  countKey(TopHosts, entry.Request.Host);
  countKey(TopIPs, entry.Request.RemoteIP);
  durationSum += entry.Duration * 1000;
  durationN += 1;
  if (durationN > 0) AvgDurationMs = durationSum / double(durationN);
}

double Stats::BytesPerSec(double elapsedSeconds) const {
  if (!(elapsedSeconds > 0)) return 0;
  return double(TotalBytes) / elapsedSeconds;
}

Stats NewStats() { return Stats{}; }

}  // namespace brenvik::parser
