#include <gtest/gtest.h>

#include "parser/aggregate.h"

namespace brenvik::parser {
namespace {

using std::chrono::hours;
using std::chrono::nanoseconds;
using std::chrono::seconds;

Instant at(std::int64_t s) { return Instant(seconds(s)); }
std::int64_t secs(Instant t) { return t.time_since_epoch().count(); }

AggregatedBucket bucket(std::int64_t start, std::int64_t reqs, std::int64_t bytes, std::int64_t s2 = 0,
                        std::int64_t s3 = 0, std::int64_t s4 = 0, std::int64_t s5 = 0) {
  return AggregatedBucket{at(start), reqs, bytes, s2, s3, s4, s5};
}

ErrorEntry error(std::int64_t t, std::int64_t status = 404) {
  return ErrorEntry{at(t), status, "GET", "/", "h", "ip"};
}

AggregatedHistory sample() {
  AggregatedHistory h;
  h.Buckets = {bucket(3600, 10, 100, 7, 1, 1, 1), bucket(7200, 20, 200, 20),
               bucket(10800, 30, 300, 0, 0, 30)};
  h.TopHosts = {{"a.test", 40}, {"b.test", 20}};
  h.TopIPs = {{"1.1.1.1", 60}};
  h.TotalReqs = 60;
  h.TotalBytes = 600;
  h.DurSumSecs = 6.0;
  h.Errors = {error(3599), error(7200), error(7201), error(10900)};
  return h;
}

TEST(FilterSince, CutoffAtAnHourStartKeepsThatHour) {
  AggregatedHistory h = sample();
  h.FilterSince(7200);
  ASSERT_EQ(h.Buckets.size(), 2u);
  EXPECT_EQ(secs(h.Buckets[0].Time), 7200);
  EXPECT_EQ(h.TotalReqs, 50);
  EXPECT_EQ(h.TotalBytes, 500);
  EXPECT_DOUBLE_EQ(h.DurSumSecs, 0.1 * 50);  // the whole aggregate's mean
  ASSERT_EQ(h.Errors.size(), 3u);
  EXPECT_EQ(secs(h.Errors[0].Time), 7200);  // stamped at the cutoff second
  EXPECT_EQ(h.TopHosts.at("a.test"), 40);
}

TEST(FilterSince, InsideAnHourDropsItWhole) {
  AggregatedHistory h = sample();
  h.FilterSince(7201);
  ASSERT_EQ(h.Buckets.size(), 1u);
  EXPECT_EQ(secs(h.Buckets[0].Time), 10800);
  ASSERT_EQ(h.Errors.size(), 2u);
  EXPECT_EQ(secs(h.Errors[0].Time), 7201);
}

TEST(FilterSince, AfterTheLastBucket) {
  AggregatedHistory h = sample();
  h.FilterSince(20000);
  EXPECT_TRUE(h.Buckets.empty());
  EXPECT_TRUE(h.Errors.empty());
  EXPECT_EQ(h.TotalReqs, 0);
  EXPECT_EQ(h.TotalBytes, 0);
  EXPECT_EQ(h.DurSumSecs, 0);
  EXPECT_EQ(h.TopHosts.size(), 2u);
  EXPECT_EQ(h.TopIPs.at("1.1.1.1"), 60);
}

TEST(FilterSince, ZeroRequestsGiveZeroDuration) {
  AggregatedHistory h = sample();
  h.TotalReqs = 0;
  h.DurSumSecs = 5.0;
  h.FilterSince(0);
  EXPECT_EQ(h.TotalReqs, 60);
  EXPECT_EQ(h.DurSumSecs, 0);
}

TEST(ToStats, FromAnAggregate) {
  AggregatedHistory h = sample();
  Stats s = h.ToStats();
  EXPECT_EQ(s.TotalRequests, 60);
  EXPECT_EQ(s.TotalBytes, 600);
  EXPECT_DOUBLE_EQ(s.AvgDurationMs, 100.0);
  EXPECT_EQ(s.TopHosts, h.TopHosts);
  EXPECT_EQ(s.TopIPs, h.TopIPs);
  StatusCountMap want{{200, 27}, {301, 1}, {404, 31}, {500, 1}};
  EXPECT_EQ(s.StatusCodes, want);
}

TEST(ToStats, WithoutBuckets) {
  AggregatedHistory h;
  Stats s = h.ToStats();
  EXPECT_TRUE(s.StatusCodes.empty());
  EXPECT_EQ(s.AvgDurationMs, 0);
  EXPECT_EQ(s.TotalRequests, 0);
  // One bucket of zeros still names all four classes.
  h.Buckets = {bucket(0, 0, 0)};
  StatusCountMap zeros{{200, 0}, {301, 0}, {404, 0}, {500, 0}};
  EXPECT_EQ(h.ToStats().StatusCodes, zeros);
}

TEST(ToBuckets, Widths) {
  struct Case {
    const char* name;
    std::vector<AggregatedBucket> in;
    nanoseconds width;
    std::vector<std::pair<std::int64_t, std::int64_t>> want;  // start, requests
  };
  const std::int64_t h5 = 1797800400 / 86400 * 86400 + 5 * 3600;  // 05:00 UTC of some day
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
    h.Buckets = c.in;
    auto bars = h.ToBuckets(c.width);
    ASSERT_EQ(bars.size(), c.want.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
      EXPECT_EQ(secs(bars[i].Time), c.want[i].first);
      EXPECT_EQ(bars[i].Requests, c.want[i].second);
    }
  }
  AggregatedHistory h;
  h.Buckets = {bucket(h5, 1, 10), bucket(h5 + 3600, 2, 20)};
  EXPECT_EQ(h.ToBuckets(hours(6))[1].Bytes, 20);
}

TEST(RecentErrors, Counts) {
  auto make = [](int n) {
    AggregatedHistory h;
    for (int i = 0; i < n; ++i)
      h.Errors.push_back(error((i * 37) % n + 1000, 400 + i % 100));  // shuffled times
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
    auto before = h.Errors;
    auto got = h.RecentErrors(c.n);
    ASSERT_EQ(got.size(), c.want);
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(secs(got[i].Time), 1000 + c.errors - 1 - std::int64_t(i));  // newest first, the newest ones
    }
    ASSERT_EQ(h.Errors.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(h.Errors[i].Time, before[i].Time);
  }
}

}  // namespace
}  // namespace brenvik::parser
