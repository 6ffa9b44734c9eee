#include "parser/stats.h"

#include <algorithm>
#include <utility>

#include "parser/number_text.h"

namespace brenvik::parser {

LineKeys::LineKeys(const LogEntry& entry)
    : host(entry.request.host), address(entry.request.address()), path(requestPath(entry.request.uri)) {
  const StringHash hash;
  hostHash = hash(host);
  addressHash = hash(address);
  pathHash = hash(path);
  durationBucket = DurationHistogram::indexOf(entry.duration);
}

Stats::Prepared Stats::prepare(const LineKeys& keys) const {
  // The address map and the paths' index are the large ones: their slots
  // travel from memory while the rest is counted.
  // Each member written once, where it is made: a value-initialized
  // Prepared costs a string store (rep stos) per line, and one put
  // together from temporaries copies them through the stack in widths
  // that defeat store forwarding.
  Prepared p;
  if (ipSummary) {
    p.boundedIP = ipSummary->prepare(keys.address, keys.addressHash);
    p.ip = {};
  } else {
    p.ip = topIPs.prepare(keys.address, keys.addressHash);
    p.boundedIP = {};
  }
  p.path = topPaths.prepare(keys.path, keys.pathHash);
  p.host = topHosts.prepare(keys.host, keys.hostHash);
  durations.prefetch(keys.durationBucket);
  return p;
}

void Stats::add(const LogEntry& entry, const LineKeys& keys, const Prepared& prepared) {
  totalRequests += 1;
  // Crafted sizes near the 64-bit limits must not wrap the total around.
  totalBytes = addSaturating(totalBytes, entry.size);
  statusCodes[entry.status] += 1;
  ++topHosts.countOf(prepared.host);
  if (ipSummary) {
    ipSummary->add(prepared.boundedIP);
  } else {
    ++topIPs.countOf(prepared.ip);
  }
  if (!entry.request.clientIP.empty()) clientIPRequests += 1;
  topPaths.add(prepared.path);
  durations.addAt(keys.durationBucket);
  if (entry.status >= 500) durations5xx.addAt(keys.durationBucket);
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
  if (other.ipSummary) {
    if (!ipSummary) boundAddresses(other.ipSummary->capacity());
    ipSummary->merge(*other.ipSummary);
  } else if (ipSummary) {
    ipSummary->merge(SpaceSavingSummary::ofCounts(ipSummary->capacity(), other.topIPs));
  } else {
    for (const auto& [address, n] : other.topIPs) {
      std::int64_t& mine = topIPs[address];
      mine = addSaturating(mine, n);
    }
  }
  clientIPRequests = addSaturating(clientIPRequests, other.clientIPRequests);
  topPaths.merge(other.topPaths);
  durations.merge(other.durations);
  durations5xx.merge(other.durations5xx);
  durationSum_ = sum + otherSum;
  durationCount_ = addSaturating(count, otherCount);
  avgDurationMs = durationCount_ > 0 ? durationSum_ / double(durationCount_) : 0;
}

void Stats::boundAddresses(std::size_t counters) {
  if (ipSummary) return;
  ipSummary = SpaceSavingSummary::ofCounts(counters, topIPs);
  topIPs = CountMap();
}

std::vector<SpaceSavingSummary::Entry> Stats::topAddresses(std::size_t n) const {
  if (ipSummary) return ipSummary->top(n);
  // Rank views, copy only the winners: the exact map can be large.
  std::vector<std::pair<std::int64_t, std::string_view>> ranked;
  ranked.reserve(topIPs.size());
  for (const auto& [address, count] : topIPs) ranked.emplace_back(count, address);
  const auto before = [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  };
  const std::size_t keep = std::min(n, ranked.size());
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), before);
  std::vector<SpaceSavingSummary::Entry> out;
  out.reserve(keep);
  for (std::size_t i = 0; i < keep; ++i) out.push_back({std::string(ranked[i].second), ranked[i].first, 0});
  return out;
}

double Stats::bytesPerSec(double elapsedSeconds) const {
  if (!(elapsedSeconds > 0)) return 0;
  return double(totalBytes) / elapsedSeconds;
}

}  // namespace brenvik::parser
