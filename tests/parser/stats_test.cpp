#include "parser/stats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

namespace brenvik::parser {

struct StatsInternals {
  static double durationSum(const Stats& s) { return s.durationSum; }
  static std::int64_t durationN(const Stats& s) { return s.durationN; }
};

namespace {

LogEntry entry(std::int64_t status, std::string host, std::string ip, std::int64_t size, double duration) {
  LogEntry e;
  e.Status = status;
  e.Request.Host = std::move(host);
  e.Request.RemoteIP = std::move(ip);
  e.Size = size;
  e.Duration = duration;
  return e;
}

template <class Map>
std::int64_t sum(const Map& m) {
  return std::accumulate(m.begin(), m.end(), std::int64_t(0),
                         [](std::int64_t a, const auto& kv) { return a + kv.second; });
}

TEST(Stats, NewStatsIsEmpty) {
  Stats s = NewStats();
  EXPECT_EQ(s.TotalRequests, 0);
  EXPECT_EQ(s.TotalBytes, 0);
  EXPECT_TRUE(s.StatusCodes.empty());
  EXPECT_TRUE(s.TopHosts.empty());
  EXPECT_TRUE(s.TopIPs.empty());
  EXPECT_EQ(s.AvgDurationMs, 0);
  EXPECT_EQ(StatsInternals::durationN(s), 0);
}

TEST(Stats, InvariantsAfterARunOfAdds) {
  Stats s = NewStats();
  const char* hosts[] = {"a.test", "b.test", "c.test"};
  const std::int64_t codes[] = {200, 200, 301, 404, 500, 200, 0};
  double expectedMs = 0;
  std::int64_t expectedBytes = 0;
  for (int i = 0; i < 500; ++i) {
    double d = 0.0001 * (i % 17);
    std::int64_t size = i * 13 % 1000;
    s.Add(entry(codes[i % 7], hosts[i % 3], "10.0.0." + std::to_string(i % 40), size, d));
    expectedMs += d * 1000;
    expectedBytes += size;
  }
  EXPECT_EQ(s.TotalRequests, 500);
  EXPECT_EQ(StatsInternals::durationN(s), 500);
  EXPECT_EQ(s.TotalBytes, expectedBytes);
  EXPECT_EQ(sum(s.StatusCodes), 500);
  EXPECT_EQ(sum(s.TopHosts), 500);
  EXPECT_EQ(sum(s.TopIPs), 500);
  EXPECT_EQ(s.TopHosts.size(), 3u);
  EXPECT_EQ(s.TopIPs.size(), 40u);
  EXPECT_EQ(s.StatusCodes.at(200), 215);
  EXPECT_DOUBLE_EQ(StatsInternals::durationSum(s), expectedMs);
  EXPECT_EQ(s.AvgDurationMs, StatsInternals::durationSum(s) / 500.0);
}

TEST(Stats, MeanOfTwoDurations) {
  Stats s = NewStats();
  s.Add(entry(200, "h", "1.1.1.1", 0, 0.001));
  s.Add(entry(200, "h", "1.1.1.1", 0, 0.003));
  EXPECT_DOUBLE_EQ(s.AvgDurationMs, 2.0);
  EXPECT_EQ(StatsInternals::durationN(s), 2);
}

TEST(Stats, OneEntryWithEmptyAddress) {
  Stats s = NewStats();
  s.Add(entry(404, "x.test", "", 500, 0));
  EXPECT_EQ(s.TotalRequests, 1);
  EXPECT_EQ(s.TotalBytes, 500);
  EXPECT_EQ(s.StatusCodes.size(), 1u);
  EXPECT_EQ(s.StatusCodes.at(404), 1);
  EXPECT_EQ(s.TopHosts.at("x.test"), 1);
  EXPECT_EQ(s.TopIPs.at(""), 1);
  EXPECT_EQ(s.AvgDurationMs, 0);
}

TEST(Stats, ByteTotalHoldsAtTheLimits) {
  Stats s = NewStats();
  s.Add(entry(200, "h", "", std::numeric_limits<std::int64_t>::max(), 0));
  s.Add(entry(200, "h", "", 10, 0));
  EXPECT_EQ(s.TotalBytes, std::numeric_limits<std::int64_t>::max());
  s.Add(entry(200, "h", "", -20, 0));
  EXPECT_EQ(s.TotalBytes, std::numeric_limits<std::int64_t>::max() - 20);
}

TEST(Stats, BytesPerSec) {
  Stats s = NewStats();
  s.TotalBytes = 1000;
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
  for (const auto& c : cases) EXPECT_EQ(s.BytesPerSec(c.elapsed), c.want) << c.elapsed;
  EXPECT_EQ(NewStats().BytesPerSec(3), 0);
}

}  // namespace
}  // namespace brenvik::parser
