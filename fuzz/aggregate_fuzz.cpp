// parseAggregatedOutput on any text, then the period views over what it
// read: buckets come out strictly ascending with every value in range (no
// negative count, no time outside 0..kLatestTime, no negative or infinite
// duration), error times and statuses are in range, and no ranking adds up
// to more than its total, before and after filterSince; the views keep
// their own promises: filterSince keeps nothing before the cutoff,
// toBuckets gives ascending bars aligned to the width that hold their
// hours, recentErrors at most n, newest first; the path rankings give no
// path more than its hours could hold (count + shortBy within the total),
// counts in order, each the sum of its hours' rows. Text that starts
// with gzip's magic goes through the client's reader first (the job's
// gzip output): what does not inflate whole is no report.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>

#include "fuzz_check.h"
#include "host/report_text.h"
#include "parser/aggregate.h"
#include "parser/number_text.h"
#include "parser/path_ranking.h"

namespace {

using brenvik::parser::AggregatedHistory;

std::int64_t secs(brenvik::parser::Instant t) { return t.time_since_epoch().count(); }

bool inRange(brenvik::parser::Instant t) { return secs(t) >= 0 && secs(t) <= brenvik::parser::kLatestTime; }

// Sums held at the limit, as the reader holds them.
std::int64_t sumOf(const brenvik::parser::CountMap& m) {
  std::int64_t sum = 0;
  for (const auto& [key, n] : m) {
    FUZZ_CHECK(n >= 0);
    sum = brenvik::parser::addSaturating(sum, n);
  }
  return sum;
}

// A ranking of paths against `total` requests, whose rows sum to `sums`.
void checkRanking(const brenvik::parser::PathRanking& r, const brenvik::parser::CountMap& sums,
                  std::int64_t total) {
  FUZZ_CHECK(r.unlistedBound >= 0 && r.unlistedBound <= total);
  for (const auto& [path, e] : r.paths) {
    FUZZ_CHECK(e.count >= 0 && e.shortBy >= 0);
    FUZZ_CHECK(brenvik::parser::addSaturating(e.count, e.shortBy) <= total);
    const auto it = sums.find(path);
    FUZZ_CHECK(it != sums.end() && e.count <= it->second);
  }
  const auto top = r.top(8);
  FUZZ_CHECK(top.size() <= 8 && top.size() <= r.paths.size());
  for (std::size_t i = 1; i < top.size(); ++i) FUZZ_CHECK(top[i - 1].count >= top[i].count);
}

void checkValues(const AggregatedHistory& h) {
  for (const auto& b : h.buckets) {
    FUZZ_CHECK(inRange(b.time));
    for (std::int64_t n : {b.requests, b.bytes, b.status2xx, b.status3xx, b.status4xx, b.status5xx}) {
      FUZZ_CHECK(n >= 0);
    }
    FUZZ_CHECK(std::isfinite(b.durationSecs) && b.durationSecs >= 0);
  }
  FUZZ_CHECK(h.totalRequests >= 0 && h.totalBytes >= 0);
  FUZZ_CHECK(std::isfinite(h.durationSumSecs) && h.durationSumSecs >= 0);
  FUZZ_CHECK(sumOf(h.topHosts) <= h.totalRequests);
  FUZZ_CHECK(sumOf(h.topIPs) <= h.totalRequests);
  FUZZ_CHECK(sumOf(h.topPaths) <= h.totalRequests);
  FUZZ_CHECK(sumOf(h.topErrorPaths) <= h.totalRequests);
  std::int64_t errors = 0;
  for (const auto& b : h.buckets) {
    errors = brenvik::parser::addSaturating(errors, brenvik::parser::addSaturating(b.status4xx, b.status5xx));
  }
  checkRanking(brenvik::parser::pathRanking(h), h.topPaths, h.totalRequests);
  checkRanking(brenvik::parser::errorPathRanking(h), h.topErrorPaths, errors);
  FUZZ_CHECK(h.durations.count() <= h.totalRequests);
  FUZZ_CHECK(h.durations5xx.count() <= h.durations.count());
  FUZZ_CHECK(h.clientIPRequests >= 0 && h.clientIPRequests <= h.totalRequests);
  for (const auto& e : h.errors) {
    FUZZ_CHECK(inRange(e.time));
    FUZZ_CHECK(e.status >= 400 && e.status <= 999);
  }
}

void checkViews(AggregatedHistory h, std::int64_t cutoff, std::int64_t width, int n) {
  const auto recent = h.recentErrors(n);
  FUZZ_CHECK(recent.size() <= static_cast<std::size_t>(std::max(n, 0)));
  for (std::size_t i = 1; i < recent.size(); ++i) FUZZ_CHECK(recent[i - 1].time >= recent[i].time);

  const auto bars = h.toBuckets(std::chrono::seconds(width));
  for (std::size_t i = 0; i < bars.size(); ++i) {
    FUZZ_CHECK(secs(bars[i].time) % width == 0);
    if (i > 0) FUZZ_CHECK(bars[i - 1].time < bars[i].time);
  }
  // Every hour from the epoch on lies in the bar that starts at or before it,
  // within the width (earlier ones go to the bar their start truncates to).
  for (const auto& b : h.buckets) {
    if (secs(b.time) < 0) continue;
    const auto bar =
        std::find_if(bars.rbegin(), bars.rend(), [&](const auto& x) { return x.time <= b.time; });
    FUZZ_CHECK(bar != bars.rend() && secs(b.time) - secs(bar->time) < width);
  }
  (void)h.toStats();

  h.filterSince(cutoff);
  for (const auto& b : h.buckets) FUZZ_CHECK(secs(b.time) >= cutoff);
  for (const auto& e : h.errors) FUZZ_CHECK(secs(e.time) >= cutoff);
  checkValues(h);
  (void)h.toStats();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brenvik::fuzz::InputCutter in(brenvik::fuzz::asText(data, size));
  // The views' arguments come first: a cutoff near the buckets' times, a bar
  // width of 1 s to about a day, a count of errors.
  const std::int64_t cutoff = std::int64_t(in.byte()) * 1800;
  const std::int64_t width = 1 + std::int64_t(in.byte()) * 337;
  const int n = int(in.byte() % 32) - 2;

  // A bound of a few MiB keeps each run quick; the reader's own is 256 MiB.
  auto text = brenvik::host::reportText(std::string(in.rest()), std::size_t{4} << 20);
  if (!text) return 0;
  auto parsed = brenvik::parser::parseAggregatedOutput(*text);
  if (!parsed) return 0;
  const AggregatedHistory& h = *parsed;
  for (std::size_t i = 1; i < h.buckets.size(); ++i) FUZZ_CHECK(h.buckets[i - 1].time < h.buckets[i].time);
  checkValues(h);
  checkViews(h, cutoff, width, n);
  return 0;
}
