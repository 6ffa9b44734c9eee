#include "parser/stats.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numeric>

namespace brenvik::parser {

struct StatsInternals {
  static double durationSum(const Stats& s) { return s.durationSum_; }
  static std::int64_t durationCount(const Stats& s) { return s.durationCount_; }
};

namespace {

LogEntry entry(std::int64_t status, std::string host, std::string ip, std::int64_t size, double duration) {
  LogEntry e;
  e.status = status;
  e.request.host = std::move(host);
  e.request.remoteIP = std::move(ip);
  e.size = size;
  e.duration = duration;
  return e;
}

template <class Map>
std::int64_t sum(const Map& m) {
  return std::accumulate(m.begin(), m.end(), std::int64_t(0),
                         [](std::int64_t a, const auto& kv) { return a + kv.second; });
}

TEST(Stats, InvariantsAfterARunOfAdds) {
  Stats s;
  const char* hosts[] = {"a.test", "b.test", "c.test"};
  const std::int64_t codes[] = {200, 200, 301, 404, 500, 200, 0};
  double expectedMs = 0;
  std::int64_t expectedBytes = 0;
  for (int i = 0; i < 500; ++i) {
    double d = 0.0001 * (i % 17);
    std::int64_t size = i * 13 % 1000;
    s.add(entry(codes[i % 7], hosts[i % 3], "10.0.0." + std::to_string(i % 40), size, d));
    expectedMs += d * 1000;
    expectedBytes += size;
  }
  EXPECT_EQ(s.totalRequests, 500);
  EXPECT_EQ(StatsInternals::durationCount(s), 500);
  EXPECT_EQ(s.totalBytes, expectedBytes);
  EXPECT_EQ(sum(s.statusCodes), 500);
  EXPECT_EQ(sum(s.topHosts), 500);
  EXPECT_EQ(sum(s.topIPs), 500);
  EXPECT_EQ(s.topHosts.size(), 3u);
  EXPECT_EQ(s.topIPs.size(), 40u);
  EXPECT_EQ(s.statusCodes.at(200), 215);
  EXPECT_DOUBLE_EQ(StatsInternals::durationSum(s), expectedMs);
  EXPECT_EQ(s.avgDurationMs, StatsInternals::durationSum(s) / 500.0);
}

TEST(Stats, MeanOfTwoDurations) {
  Stats s;
  s.add(entry(200, "h", "1.1.1.1", 0, 0.001));
  s.add(entry(200, "h", "1.1.1.1", 0, 0.003));
  EXPECT_DOUBLE_EQ(s.avgDurationMs, 2.0);
  EXPECT_EQ(StatsInternals::durationCount(s), 2);
}

TEST(Stats, OneEntryWithEmptyAddress) {
  Stats s;
  s.add(entry(404, "x.test", "", 500, 0));
  EXPECT_EQ(s.totalRequests, 1);
  EXPECT_EQ(s.totalBytes, 500);
  EXPECT_EQ(s.statusCodes.size(), 1u);
  EXPECT_EQ(s.statusCodes.at(404), 1);
  EXPECT_EQ(s.topHosts.at("x.test"), 1);
  EXPECT_EQ(s.topIPs.at(""), 1);
  EXPECT_EQ(s.avgDurationMs, 0);
}

TEST(Stats, ByteTotalHoldsAtTheLimits) {
  Stats s;
  s.add(entry(200, "h", "", std::numeric_limits<std::int64_t>::max(), 0));
  s.add(entry(200, "h", "", 10, 0));
  EXPECT_EQ(s.totalBytes, std::numeric_limits<std::int64_t>::max());
  s.add(entry(200, "h", "", -20, 0));
  EXPECT_EQ(s.totalBytes, std::numeric_limits<std::int64_t>::max() - 20);
}

TEST(Stats, bytesPerSec) {
  Stats s;
  s.totalBytes = 1000;
  struct Case {
    double elapsed;
    double want;
  };
  const Case cases[] = {{4.0, 250.0},
                        {0.0, 0.0},
                        {-1.0, 0.0},
                        {-0.0, 0.0},
                        {std::nan(""), 0.0},
                        {0.5, 2000.0},
                        {std::numeric_limits<double>::infinity(), 0.0}};
  for (const auto& c : cases) EXPECT_EQ(s.bytesPerSec(c.elapsed), c.want) << c.elapsed;
  EXPECT_EQ(Stats{}.bytesPerSec(3), 0);
}

}  // namespace
}  // namespace brenvik::parser

namespace brenvik::parser {
namespace {

// Three hosts' requests merged into one: the same figures as one Stats that
// counted every request, in every order of merging; and merging nothing,
// or into nothing, changes nothing.
TEST(Stats, MergeEqualsCountingEveryRequestOnce) {
  const auto request = [](int i) {
    LogEntry e = entry(i % 9 == 0   ? 502
                       : i % 4 == 0 ? 404
                                    : 200,
                       "h" + std::to_string(i % 5) + ".test",
                       "10.0." + std::to_string(i % 3) + "." + std::to_string(i % 70), i * 7 % 5000,
                       0.0003 * (i % 23));
    e.request.uri = "/p" + std::to_string(i % 31) + "?q=" + std::to_string(i);
    if (i % 6 == 0) e.request.clientIP = "192.0.2." + std::to_string(i % 11);
    return e;
  };
  Stats all;
  std::array<Stats, 3> parts;
  for (int i = 0; i < 3000; ++i) {
    all.add(request(i));
    parts[static_cast<std::size_t>(i % 7 % 3)].add(request(i));
  }
  const std::array<std::array<std::size_t, 3>, 3> orders = {{{0, 1, 2}, {2, 0, 1}, {1, 2, 0}}};
  for (const auto& order : orders) {
    Stats merged;
    for (std::size_t i : order) merged.merge(parts[i]);
    merged.merge(Stats{});
    EXPECT_EQ(merged.totalRequests, all.totalRequests);
    EXPECT_EQ(merged.totalBytes, all.totalBytes);
    EXPECT_EQ(merged.statusCodes, all.statusCodes);
    EXPECT_EQ(merged.topHosts, all.topHosts);
    EXPECT_EQ(merged.topIPs, all.topIPs);
    EXPECT_EQ(merged.clientIPRequests, all.clientIPRequests);
    EXPECT_NEAR(merged.avgDurationMs, all.avgDurationMs, 1e-9);
    EXPECT_EQ(StatsInternals::durationCount(merged), 3000);
    for (const double p : {0.5, 0.9, 0.99, 1.0}) {
      EXPECT_EQ(merged.durations.percentileMs(p), all.durations.percentileMs(p)) << p;
      EXPECT_EQ(merged.durations5xx.percentileMs(p), all.durations5xx.percentileMs(p)) << p;
    }
    EXPECT_EQ(merged.topPaths.top(40), all.topPaths.top(40));  // 31 paths: all exact
    EXPECT_EQ(merged.topPaths.total(), 3000);
  }
}

// Loaded periods carry their average without the sum behind it: merged,
// it is weighed by their requests.
TEST(Stats, MergeOfLoadedAveragesWeighsByRequests) {
  Stats a;
  a.totalRequests = 300;
  a.avgDurationMs = 10;
  Stats b;
  b.totalRequests = 100;
  b.avgDurationMs = 50;
  a.merge(b);
  EXPECT_DOUBLE_EQ(a.avgDurationMs, 20);
  EXPECT_EQ(a.totalRequests, 400);
}

}  // namespace
}  // namespace brenvik::parser
