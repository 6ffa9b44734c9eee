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

TEST(ParseAggregatedOutput, NoSectionLineIsTheOneError) {
  for (std::string text : {"", "   \n\t\r\n", "1 2 3\nfoo\n", "buckets\n3600 1 1 1 0 0 0\n", " BUCKETSX\n"}) {
    auto r = ParseAggregatedOutput(text);
    ASSERT_FALSE(r.has_value()) << text;
    EXPECT_EQ(r.error().what(), "no aggregation output received from server");
  }
}

TEST(ParseAggregatedOutput, OnlySections) {
  auto r = ParseAggregatedOutput(report("", "", "", "", "0 0 0\n"));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->Buckets.empty());
  EXPECT_TRUE(r->TopHosts.empty());
  EXPECT_TRUE(r->TopIPs.empty());
  EXPECT_TRUE(r->Errors.empty());
  EXPECT_EQ(r->TotalReqs, 0);
  EXPECT_EQ(r->TotalBytes, 0);
  EXPECT_EQ(r->DurSumSecs, 0);
  // One section line alone is output too.
  EXPECT_TRUE(ParseAggregatedOutput("  TOTALS \r\n"));
}

TEST(ParseAggregatedOutput, TwoReportsMerge) {
  std::string a = report("7200 10 1000 6 2 1 1\n3600 5 50 5 0 0 0\n", "7 a.test\n8 b.test\n", "9 1.1.1.1\n",
                         "7300.5\t404\tGET\t/x\ta.test\t1.1.1.1\n", "15 1050 0.75\n");
  std::string b = report("7200 1 2 0 0 0 1\n", "3 a.test\n", "4 2.2.2.2\n",
                         "7400\t500\tPOST\t/y\tb.test\t2.2.2.2\n", "1 2 0.25\n");
  auto r = ParseAggregatedOutput(a + b);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Buckets.size(), 2u);
  EXPECT_EQ(secs(r->Buckets[0].Time), 3600);
  EXPECT_EQ(r->Buckets[0].Requests, 5);
  const AggregatedBucket& h2 = r->Buckets[1];
  EXPECT_EQ(secs(h2.Time), 7200);
  EXPECT_EQ(h2.Requests, 11);
  EXPECT_EQ(h2.Bytes, 1002);
  EXPECT_EQ(h2.Status2xx, 6);
  EXPECT_EQ(h2.Status3xx, 2);
  EXPECT_EQ(h2.Status4xx, 1);
  EXPECT_EQ(h2.Status5xx, 2);
  EXPECT_EQ(r->TopHosts.at("a.test"), 10);
  EXPECT_EQ(r->TopHosts.at("b.test"), 8);
  // An address in one report's IPS only keeps that report's count.
  EXPECT_EQ(r->TopIPs.at("1.1.1.1"), 9);
  EXPECT_EQ(r->TopIPs.at("2.2.2.2"), 4);
  EXPECT_EQ(r->TotalReqs, 16);
  EXPECT_EQ(r->TotalBytes, 1052);
  EXPECT_DOUBLE_EQ(r->DurSumSecs, 1.0);
  ASSERT_EQ(r->Errors.size(), 2u);
  EXPECT_EQ(secs(r->Errors[0].Time), 7300);
  EXPECT_EQ(r->Errors[0].Status, 404);
  EXPECT_EQ(r->Errors[0].Method, "GET");
  EXPECT_EQ(r->Errors[0].URI, "/x");
  EXPECT_EQ(r->Errors[0].Host, "a.test");
  EXPECT_EQ(r->Errors[0].RemoteIP, "1.1.1.1");
  EXPECT_EQ(r->Errors[1].Status, 500);
}

TEST(ParseAggregatedOutput, FieldRules) {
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
    auto r = ParseAggregatedOutput(c.text);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->Buckets.size(), c.buckets);
    if (c.buckets > 0) {
      EXPECT_EQ(r->Buckets[0].Requests, c.firstBucketRequests);
      EXPECT_EQ(r->Buckets[0].Bytes, c.firstBucketBytes);
    }
    EXPECT_EQ(r->TopHosts.size(), c.hosts);
    EXPECT_EQ(r->TopIPs.size(), c.ips);
    EXPECT_EQ(r->Errors.size(), c.errors);
    EXPECT_EQ(r->TotalReqs, c.totalReqs);
    EXPECT_EQ(r->TotalBytes, c.totalBytes);
    EXPECT_DOUBLE_EQ(r->DurSumSecs, c.durSum);
  }
}

TEST(ParseAggregatedOutput, TextFields) {
  auto r = ParseAggregatedOutput(
      "HOSTS\n3   my   odd\thost\n2 x 7\nIPS\n4 1.1.1.1 extra\n"
      "ERRORS\n-12.9\t4x\t?\t/a b\t h \t::1\tmore\n1797800774.99\t99999999999999999999\tGET\t/\th\tip\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->TopHosts.at("my odd host"), 3);
  EXPECT_EQ(r->TopHosts.at("x 7"), 2);
  EXPECT_EQ(r->TopIPs.at("1.1.1.1"), 4);
  ASSERT_EQ(r->Errors.size(), 2u);
  EXPECT_EQ(secs(r->Errors[0].Time), -12);  // truncated toward zero
  EXPECT_EQ(r->Errors[0].Status, 0);
  EXPECT_EQ(r->Errors[0].Method, "?");
  EXPECT_EQ(r->Errors[0].URI, "/a b");
  EXPECT_EQ(r->Errors[0].Host, " h ");
  EXPECT_EQ(r->Errors[0].RemoteIP, "::1");
  EXPECT_EQ(secs(r->Errors[1].Time), 1797800774);
  EXPECT_EQ(r->Errors[1].Status, kMax);
}

TEST(ParseAggregatedOutput, BucketsComeOutAscending) {
  auto r = ParseAggregatedOutput(
      "BUCKETS\n10800 3 0 0 0 0 0\n3600 1 0 0 0 0 0\n7200 2 0 0 0 0 0\n0 9 0 0 0 0 0\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->Buckets.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(secs(r->Buckets[i].Time), std::int64_t(i) * 3600);
  EXPECT_EQ(r->Buckets[0].Requests, 9);
  EXPECT_EQ(r->Buckets[3].Requests, 3);
}

}  // namespace
}  // namespace brenvik::parser
