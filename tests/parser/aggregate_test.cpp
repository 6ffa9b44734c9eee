#include "parser/aggregate.h"

#include <gtest/gtest.h>

#include <limits>

namespace brenvik::parser {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
constexpr auto kMin = std::numeric_limits<std::int64_t>::min();

std::int64_t secs(Instant t) { return t.time_since_epoch().count(); }

// One report with the given section bodies (each body's lines end in \n).
std::string report(const std::string& buckets, const std::string& hosts, const std::string& ips,
                   const std::string& errors, const std::string& totals) {
  return "BUCKETS\n" + buckets + "HOSTS\n" + hosts + "IPS\n" + ips + "ERRORS\n" + errors + "TOTALS\n" +
         totals;
}

TEST(parseAggregatedOutput, NoSectionLineIsTheOneError) {
  for (std::string text : {"", "   \n\t\r\n", "1 2 3\nfoo\n", "buckets\n3600 1 1 1 0 0 0\n", " BUCKETSX\n"}) {
    auto r = parseAggregatedOutput(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().what(), "no aggregation output received from server");
  }
}

TEST(parseAggregatedOutput, OnlySections) {
  auto r = parseAggregatedOutput(report("", "", "", "", "0 0 0\n"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->buckets.empty());
  EXPECT_TRUE(r->topHosts.empty());
  EXPECT_TRUE(r->topIPs.empty());
  EXPECT_TRUE(r->errors.empty());
  EXPECT_EQ(r->totalRequests, 0);
  EXPECT_EQ(r->totalBytes, 0);
  EXPECT_EQ(r->durationSumSecs, 0);
  // One section line alone is output too.
  EXPECT_TRUE(parseAggregatedOutput("  TOTALS \r\n"));
}

TEST(parseAggregatedOutput, TwoReportsMerge) {
  std::string a = report("7200 10 1000 6 2 1 1\n3600 5 50 5 0 0 0\n", "7 a.test\n8 b.test\n", "9 1.1.1.1\n",
                         "7300.5\t404\tGET\t/x\ta.test\t1.1.1.1\n", "15 1050 0.75\n");
  std::string b = report("7200 1 2 0 0 0 1\n", "3 a.test\n", "4 2.2.2.2\n",
                         "7400\t500\tPOST\t/y\tb.test\t2.2.2.2\n", "1 2 0.25\n");
  auto r = parseAggregatedOutput(a + b);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->buckets.size(), 2u);
  EXPECT_EQ(secs(r->buckets[0].time), 3600);
  EXPECT_EQ(r->buckets[0].requests, 5);
  const AggregatedBucket& h2 = r->buckets[1];
  EXPECT_EQ(secs(h2.time), 7200);
  EXPECT_EQ(h2.requests, 11);
  EXPECT_EQ(h2.bytes, 1002);
  EXPECT_EQ(h2.status2xx, 6);
  EXPECT_EQ(h2.status3xx, 2);
  EXPECT_EQ(h2.status4xx, 1);
  EXPECT_EQ(h2.status5xx, 2);
  EXPECT_EQ(r->topHosts.at("a.test"), 10);
  EXPECT_EQ(r->topHosts.at("b.test"), 8);
  // An address in one report's IPS only keeps that report's count.
  EXPECT_EQ(r->topIPs.at("1.1.1.1"), 9);
  EXPECT_EQ(r->topIPs.at("2.2.2.2"), 4);
  EXPECT_EQ(r->totalRequests, 16);
  EXPECT_EQ(r->totalBytes, 1052);
  EXPECT_DOUBLE_EQ(r->durationSumSecs, 1.0);
  ASSERT_EQ(r->errors.size(), 2u);
  EXPECT_EQ(secs(r->errors[0].time), 7300);
  EXPECT_EQ(r->errors[0].status, 404);
  EXPECT_EQ(r->errors[0].method, "GET");
  EXPECT_EQ(r->errors[0].uri, "/x");
  EXPECT_EQ(r->errors[0].host, "a.test");
  EXPECT_EQ(r->errors[0].remoteIP, "1.1.1.1");
  EXPECT_EQ(r->errors[1].status, 500);
}

TEST(parseAggregatedOutput, FieldRules) {
  struct Case {
    const char* name;
    std::string text;
    // What to look at in the result.
    std::size_t buckets;
    std::int64_t firstBucketRequests;
    std::int64_t firstBucketBytes;
    std::size_t hosts;
    std::size_t ips;
    std::size_t errors;
    std::int64_t totalReqs;
    std::int64_t totalBytes;
    double durSum;
  };
  const Case cases[] = {
      {"bad bucket start skipped", "BUCKETS\nx 1 2 0 0 0 0\n3600.0 1 2 0 0 0 0\n3600 1 2 0 0 0 0\n", 1, 1, 2,
       0, 0, 0, 0, 0, 0},
      {"bucket start beyond range skipped", "BUCKETS\n99999999999999999999 1 1 1 1 1 1\n", 0, 0, 0, 0, 0, 0,
       0, 0, 0},
      {"non-numeric count adds 0", "BUCKETS\n3600 x 2 0 0 0 0\n3600 1 2.5 0 0 0 0\n", 1, 1, 2, 0, 0, 0, 0, 0,
       0},
      {"short bucket line skipped", "BUCKETS\n3600 1 2 3 4 5\n", 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"extra bucket fields ignored", "BUCKETS\n3600 1 2 0 0 0 0 99 x\n", 1, 1, 2, 0, 0, 0, 0, 0, 0},
      {"signed counts", "BUCKETS\n-3600 +3 -2 0 0 0 0\n", 1, 3, -2, 0, 0, 0, 0, 0, 0},
      {"overflow holds at the limit",
       "BUCKETS\n3600 99999999999999999999 -99999999999999999999 0 0 0 0\n3600 1 -1 0 0 0 0\n", 1, kMax, kMin,
       0, 0, 0, 0, 0, 0},
      {"sum holds at the limit", "BUCKETS\n3600 9223372036854775807 0 0 0 0 0\n3600 5 0 0 0 0 0\n", 1, kMax,
       0, 0, 0, 0, 0, 0, 0},
      {"one-field HOSTS and IPS skipped", "HOSTS\n5\n5 \nIPS\n7\n", 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"HOSTS count not a number", "HOSTS\nx a.test\n", 0, 0, 0, 1, 0, 0, 0, 0, 0},
      {"trailing-tab ERRORS line skipped", "ERRORS\n100\t404\tGET\t/\th\t\n", 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"five-part ERRORS line skipped", "ERRORS\n100\t404\tGET\t/\th\n", 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"empty middle parts kept", "ERRORS\n100\t404\t\t\th\t1.1.1.1\n", 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {"exponent error time", "ERRORS\n1.7978e9\t404\tGET\t/\th\tip\n", 0, 0, 0, 0, 0, 1, 0, 0, 0},
      {"error time not a number skipped", "ERRORS\nsoon\t404\tGET\t/\th\tip\n1e400\t404\tGET\t/\th\tip\n", 0,
       0, 0, 0, 0, 0, 0, 0, 0},
      {"two-field TOTALS", "TOTALS\n5 100\n", 0, 0, 0, 0, 0, 0, 5, 100, 0},
      {"TOTALS exponent duration", "TOTALS\n5 100 1.5e+03\n2 1 2.5E-1\n", 0, 0, 0, 0, 0, 0, 7, 101, 1500.25},
      {"TOTALS bad duration adds 0", "TOTALS\n5 100 fast\n1 1 nan\n", 0, 0, 0, 0, 0, 0, 6, 101, 0},
      {"one-field TOTALS skipped", "TOTALS\n5\n", 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {"data before first section ignored", "3600 1 1 1 0 0 0\n5 h\nTOTALS\n1 1 1\n", 0, 0, 0, 0, 0, 0, 1, 1,
       1},
      {"lowercase section is data", "HOSTS\n1 a\nips\n2 b\n", 0, 0, 0, 2, 0, 0, 0, 0, 0},
      {"empty lines keep the section", "HOSTS\n\n  \n1 a\n", 0, 0, 0, 1, 0, 0, 0, 0, 0},
      {"CRLF lines", "TOTALS\r\n3 4 0.5\r\n", 0, 0, 0, 0, 0, 0, 3, 4, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseAggregatedOutput(c.text);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->buckets.size(), c.buckets);
    if (c.buckets > 0) {
      EXPECT_EQ(r->buckets[0].requests, c.firstBucketRequests);
      EXPECT_EQ(r->buckets[0].bytes, c.firstBucketBytes);
    }
    EXPECT_EQ(r->topHosts.size(), c.hosts);
    EXPECT_EQ(r->topIPs.size(), c.ips);
    EXPECT_EQ(r->errors.size(), c.errors);
    EXPECT_EQ(r->totalRequests, c.totalReqs);
    EXPECT_EQ(r->totalBytes, c.totalBytes);
    EXPECT_DOUBLE_EQ(r->durationSumSecs, c.durSum);
  }
}

TEST(parseAggregatedOutput, TextFields) {
  auto r = parseAggregatedOutput(
      "HOSTS\n3   my   odd\thost\n2 x 7\nIPS\n4 1.1.1.1 extra\n"
      "ERRORS\n-12.9\t4x\t?\t/a b\t h \t::1\tmore\n1797800774.99\t99999999999999999999\tGET\t/\th\tip\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->topHosts.at("my odd host"), 3);
  EXPECT_EQ(r->topHosts.at("x 7"), 2);
  EXPECT_EQ(r->topIPs.at("1.1.1.1"), 4);
  ASSERT_EQ(r->errors.size(), 2u);
  EXPECT_EQ(secs(r->errors[0].time), -12);  // truncated toward zero
  EXPECT_EQ(r->errors[0].status, 0);
  EXPECT_EQ(r->errors[0].method, "?");
  EXPECT_EQ(r->errors[0].uri, "/a b");
  EXPECT_EQ(r->errors[0].host, " h ");
  EXPECT_EQ(r->errors[0].remoteIP, "::1");
  EXPECT_EQ(secs(r->errors[1].time), 1797800774);
  EXPECT_EQ(r->errors[1].status, kMax);
}

TEST(parseAggregatedOutput, BucketsComeOutAscending) {
  auto r = parseAggregatedOutput(
      "BUCKETS\n10800 3 0 0 0 0 0\n3600 1 0 0 0 0 0\n7200 2 0 0 0 0 0\n0 9 0 0 0 0 0\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->buckets.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(secs(r->buckets[i].time), std::int64_t(i) * 3600);
  EXPECT_EQ(r->buckets[0].requests, 9);
  EXPECT_EQ(r->buckets[3].requests, 3);
}

}  // namespace
}  // namespace brenvik::parser
