/*
 * Checks how an hourly aggregate is cut to a period and then read as summary figures, chart bars
 * and a list of recent errors. Most tests start from one three-hour sample, cut it with
 * filterSince, and compare the totals and rankings that call rebuilds from the hours left. The
 * toStats tests read the sample or hand-set buckets, while the bar and error tests fill only the
 * field they need. Times are plain epoch seconds, so an expected value can be worked out by hand.
 */
#include <gtest/gtest.h>

#include "parser/aggregate.h"

namespace brenvik::parser {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

Instant at(std::int64_t s) { return Instant(seconds(s)); }
// The count is in seconds only because Instant ticks in seconds; a finer tick would break every
// comparison made through this helper.
std::int64_t secs(Instant t) { return t.time_since_epoch().count(); }

AggregatedBucket bucket(std::int64_t start, std::int64_t reqs, std::int64_t bytes, std::int64_t s2 = 0,
                        std::int64_t s3 = 0, std::int64_t s4 = 0, std::int64_t s5 = 0) {
  // The duration sum is a tenth of a second per request, so the mean stays 100 ms whichever hours
  // are kept.
  return AggregatedBucket{at(start), reqs, bytes, s2, s3, s4, s5, double(reqs) / 10};
}

ErrorEntry error(std::int64_t t, std::int64_t status = 404) {
  return ErrorEntry{at(t), status, "GET", "/", "h", "ip"};
}

AggregatedHistory sample() {
  AggregatedHistory h;
  h.buckets = {bucket(3600, 10, 100, 7, 1, 1, 1), bucket(7200, 20, 200, 20),
               bucket(10800, 30, 300, 0, 0, 30)};
  // The last hour lists 25 of its 30 requests, so host counts add up to 55 while the request total
  // is 60.
  h.hostsByHour = {
      {3600, {{"a.test", 10}}}, {7200, {{"a.test", 5}, {"b.test", 15}}}, {10800, {{"a.test", 25}}}};
  h.ipsByHour = {{3600, {{"1.1.1.1", 10}}}, {7200, {{"1.1.1.1", 20}}}, {10800, {{"2.2.2.2", 30}}}};
  // A cutoff of 0 keeps all three hours and fills the totals and rankings, which the buckets and
  // lists set above do not do alone.
  h.filterSince(0);
  // These times sit just before, on and just after the 7200 boundary, plus one inside the last
  // hour.
  h.errors = {error(3599), error(7200), error(7201), error(10900)};
  return h;
}

TEST(filterSince, SumsTheWholeAggregate) {
  const AggregatedHistory h = sample();
  EXPECT_EQ(h.totalRequests, 60);
  EXPECT_EQ(h.totalBytes, 600);
  EXPECT_DOUBLE_EQ(h.durationSumSecs, 6.0);
  EXPECT_EQ(h.topHosts, (CountMap{{"a.test", 40}, {"b.test", 15}}));
  EXPECT_EQ(h.topIPs, (CountMap{{"1.1.1.1", 30}, {"2.2.2.2", 30}}));
}

// Totals, durations and rankings all follow the kept hours: a ranking of
// the period never counts a request from before it.
TEST(filterSince, CutoffAtAnHourStartKeepsThatHour) {
  AggregatedHistory h = sample();
  h.filterSince(7200);
  ASSERT_EQ(h.buckets.size(), 2u);
  EXPECT_EQ(secs(h.buckets[0].time), 7200);
  EXPECT_EQ(h.totalRequests, 50);
  EXPECT_EQ(h.totalBytes, 500);
  EXPECT_DOUBLE_EQ(h.durationSumSecs, 5.0);
  ASSERT_EQ(h.errors.size(), 3u);
  EXPECT_EQ(secs(h.errors[0].time), 7200);  // stamped at the cutoff second
  // For a.test this is 5 + 25; the 10 from hour 3600 are gone.
  EXPECT_EQ(h.topHosts, (CountMap{{"a.test", 30}, {"b.test", 15}}));
  EXPECT_EQ(h.topIPs, (CountMap{{"1.1.1.1", 20}, {"2.2.2.2", 30}}));
}

// Hour 7200 starts before the cutoff and goes whole, but errors are cut by their own second, so
// the one at 7201 outlives its bucket.
TEST(filterSince, InsideAnHourDropsItWhole) {
  AggregatedHistory h = sample();
  h.filterSince(7201);
  ASSERT_EQ(h.buckets.size(), 1u);
  EXPECT_EQ(secs(h.buckets[0].time), 10800);
  ASSERT_EQ(h.errors.size(), 2u);
  EXPECT_EQ(secs(h.errors[0].time), 7201);
  EXPECT_EQ(h.topHosts, (CountMap{{"a.test", 25}}));
  EXPECT_EQ(h.topIPs, (CountMap{{"2.2.2.2", 30}}));
}

TEST(filterSince, AfterTheLastBucket) {
  AggregatedHistory h = sample();
  h.filterSince(20000);
  EXPECT_TRUE(h.buckets.empty());
  EXPECT_TRUE(h.errors.empty());
  EXPECT_EQ(h.totalRequests, 0);
  EXPECT_EQ(h.totalBytes, 0);
  EXPECT_EQ(h.durationSumSecs, 0);
  EXPECT_TRUE(h.topHosts.empty());
  EXPECT_TRUE(h.topIPs.empty());
}

TEST(toStats, FromAnAggregate) {
  AggregatedHistory h = sample();
  Stats s = h.toStats();
  EXPECT_EQ(s.totalRequests, 60);
  EXPECT_EQ(s.totalBytes, 600);
  // 6.0 seconds over 60 requests.
  EXPECT_DOUBLE_EQ(s.avgDurationMs, 100.0);
  EXPECT_EQ(s.topHosts, h.topHosts);
  EXPECT_EQ(s.topIPs, h.topIPs);
  // Each class is summed over the hours and filed under one code, so 4xx is 1 + 30 under 404.
  StatusCountMap want{{200, 27}, {301, 1}, {404, 31}, {500, 1}};
  EXPECT_EQ(s.statusCodes, want);
}

TEST(toStats, WithoutBuckets) {
  AggregatedHistory h;
  Stats s = h.toStats();
  EXPECT_TRUE(s.statusCodes.empty());
  // With no requests the mean is 0, not the NaN of a division by zero.
  EXPECT_EQ(s.avgDurationMs, 0);
  EXPECT_EQ(s.totalRequests, 0);
  // One bucket of zeros still names all four classes.
  h.buckets = {bucket(0, 0, 0)};
  StatusCountMap zeros{{200, 0}, {301, 0}, {404, 0}, {500, 0}};
  EXPECT_EQ(h.toStats().statusCodes, zeros);
}

TEST(toBuckets, Widths) {
  struct Case {
    const char* name;
    std::vector<AggregatedBucket> in;
    nanoseconds width;
    std::vector<std::pair<std::int64_t, std::int64_t>> want;  // start, requests
  };
  // Integer division cuts the time to midnight UTC, which is also a 6-hour boundary counted from
  // the epoch.
  const std::int64_t h5 = 1797800400 / 86400 * 86400 + 5 * 3600;  // 05:00 UTC of some day
  // Bars start at multiples of the width, taken in whole seconds and at least one. At 7200.5 s the
  // width becomes 7200, so hour 3600 falls in bar 0 and hour 7200 opens its own.
  const Case cases[] = {
      {"6-hour bars from 05:00 and 06:00 UTC",
       {bucket(h5, 1, 10), bucket(h5 + 3600, 2, 20)},
       hours(6),
       {{h5 - 5 * 3600, 1}, {h5 + 3600, 2}}},
      {"6-hour bars merge",
       {bucket(h5 + 3600, 2, 0), bucket(h5 + 7200, 3, 0), bucket(h5 + 4 * 3600, 4, 0)},
       hours(6),
       {{h5 + 3600, 9}}},
      {"hourly bars are the hours",
       {bucket(7200, 2, 0), bucket(3600, 1, 0)},
       hours(1),
       {{3600, 1}, {7200, 2}}},
      {"under a second means one second",
       {bucket(3600, 1, 0), bucket(7200, 2, 0)},
       nanoseconds(999'999'999),
       {{3600, 1}, {7200, 2}}},
      {"zero width", {bucket(3600, 1, 0)}, nanoseconds(0), {{3600, 1}}},
      {"negative width", {bucket(3600, 1, 0)}, -hours(1), {{3600, 1}}},
      {"fraction of a second dropped",
       {bucket(3600, 1, 0), bucket(7200, 1, 0)},
       nanoseconds(7'200'500'000'000),
       {{0, 1}, {7200, 1}}},
      {"gaps give no empty bars", {bucket(0, 1, 0), bucket(86400, 1, 0)}, hours(1), {{0, 1}, {86400, 1}}},
      {"before the epoch truncates toward zero", {bucket(-3600, 1, 0)}, hours(6), {{0, 1}}},
      {"no buckets", {}, hours(1), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AggregatedHistory h;
    h.buckets = c.in;
    auto bars = h.toBuckets(c.width);
    // Must stop the test on a mismatch, since the loop indexes both lists.
    ASSERT_EQ(bars.size(), c.want.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
      EXPECT_EQ(secs(bars[i].time), c.want[i].first);
      EXPECT_EQ(bars[i].requests, c.want[i].second);
    }
  }
  AggregatedHistory h;
  h.buckets = {bucket(h5, 1, 10), bucket(h5 + 3600, 2, 20)};
  EXPECT_EQ(h.toBuckets(hours(6))[1].bytes, 20);
}

TEST(recentErrors, Counts) {
  auto make = [](int n) {
    AggregatedHistory h;
    // 37 shares no factor with the sizes used, so the times are a permutation of 1000 to 1000 + n
    // - 1, with no ties to make the order ambiguous.
    for (int i = 0; i < n; ++i)
      h.errors.push_back(error((i * 37) % n + 1000, 400 + i % 100));  // shuffled times
    return h;
  };
  struct Case {
    int errors;
    int n;
    std::size_t want;
  };
  const Case cases[] = {{30, 0, 0},      {30, -1, 0}, {30, 100, 30},
                        {250, 100, 100}, {0, 100, 0}, {100, 100, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.errors) + " errors, n=" + std::to_string(c.n));
    AggregatedHistory h = make(c.errors);
    // Copied first to show that picking the newest leaves the stored order alone.
    auto before = h.errors;
    auto got = h.recentErrors(c.n);
    ASSERT_EQ(got.size(), c.want);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(secs(got[i].time), 1000 + c.errors - 1 - std::int64_t(i));  // newest first, the newest ones
    }
    ASSERT_EQ(h.errors.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(h.errors[i].time, before[i].time);
  }
}

}  // namespace
}  // namespace brenvik::parser
