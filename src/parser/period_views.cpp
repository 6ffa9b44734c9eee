#include <algorithm>
#include <map>

#include "parser/aggregate.h"
#include "parser/number_text.h"

namespace brenvik::parser {

void AggregatedHistory::FilterSince(std::int64_t cutoff) {
  const double mean = TotalReqs > 0 ? DurSumSecs / double(TotalReqs) : 0;
  const auto isBefore = [cutoff](Instant t) { return t.time_since_epoch().count() < cutoff; };

  std::erase_if(Buckets, [&](const AggregatedBucket& b) { return isBefore(b.Time); });
  TotalReqs = 0;
  TotalBytes = 0;
  for (const auto& b : Buckets) {
    TotalReqs = addSaturating(TotalReqs, b.Requests);
    TotalBytes = addSaturating(TotalBytes, b.Bytes);
  }
  DurSumSecs = mean * double(TotalReqs);

  std::erase_if(Errors, [&](const ErrorEntry& e) { return isBefore(e.Time); });
}

Stats AggregatedHistory::ToStats() const {
  Stats s = NewStats();
  s.TotalRequests = TotalReqs;
  s.TotalBytes = TotalBytes;
  s.TopHosts = TopHosts;
  s.TopIPs = TopIPs;
  if (TotalReqs > 0) s.AvgDurationMs = DurSumSecs / double(TotalReqs) * 1000;
  for (const auto& b : Buckets) {
    s.StatusCodes[200] = addSaturating(s.StatusCodes[200], b.Status2xx);
    s.StatusCodes[301] = addSaturating(s.StatusCodes[301], b.Status3xx);
    s.StatusCodes[404] = addSaturating(s.StatusCodes[404], b.Status4xx);
    s.StatusCodes[500] = addSaturating(s.StatusCodes[500], b.Status5xx);
  }
  return s;
}

std::vector<Bucket> AggregatedHistory::ToBuckets(std::chrono::nanoseconds width) const {
  std::int64_t w = std::chrono::duration_cast<std::chrono::seconds>(width).count();
  if (w < 1) w = 1;
  std::map<std::int64_t, Bucket> bars;
  for (const auto& b : Buckets) {
    std::int64_t start = b.Time.time_since_epoch().count() / w * w;
    auto [it, added] = bars.try_emplace(start);
    Bucket& bar = it->second;
    if (added) bar.Time = Instant(std::chrono::seconds(start));
    bar.Requests = addSaturating(bar.Requests, b.Requests);
    bar.Bytes = addSaturating(bar.Bytes, b.Bytes);
  }
  std::vector<Bucket> out;
  out.reserve(bars.size());
  for (auto& [start, bar] : bars) out.push_back(bar);
  return out;
}

std::vector<ErrorEntry> AggregatedHistory::RecentErrors(int n) const {
  if (n <= 0) return {};
  std::vector<ErrorEntry> out = Errors;
  std::stable_sort(out.begin(), out.end(),
                   [](const ErrorEntry& a, const ErrorEntry& b) { return a.Time > b.Time; });
  if (out.size() > std::size_t(n)) out.resize(std::size_t(n));
  return out;
}

}  // namespace brenvik::parser
