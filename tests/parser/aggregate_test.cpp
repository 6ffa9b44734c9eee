#include "parser/aggregate.h"

#include <gtest/gtest.h>

#include <limits>

namespace brenvik::parser {
namespace {

constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

std::int64_t secs(Instant t) { return t.time_since_epoch().count(); }

// One report with the given section bodies (each body's lines end in \n).
std::string report(const std::string& buckets, const std::string& hosts, const std::string& ips,
                   const std::string& errors) {
  return "BUCKETS\n" + buckets + "HOSTS\n" + hosts + "IPS\n" + ips + "ERRORS\n" + errors;
}

// The job's output is a result only when it ends in DONE and holds no
// FAILED record; a failure's own text is the error.
TEST(parseAggregatedOutput, JobRecords) {
  const std::string one = report("3600 1 1 1 0 0 0 0\n", "3600 1 a\n", "3600 1 ip\n", "");
  const std::string unfinished = "the history job ended before its report was complete";
  struct Case {
    std::string text;
    std::string error;  // empty: a result
  };
  const Case cases[] = {
      {"", unfinished},
      {"   \n\t\r\n", unfinished},
      {one, unfinished},
      {one + "DON\n", unfinished},
      {one + "DONE\n", ""},
      {one + "DONE", ""},
      {"DONE\r\n", ""},
      {"FAILED cannot read /var/log/a.log: Permission denied\n",
       "cannot read /var/log/a.log: Permission denied"},
      {one + "FAILED zcat not found on the host: cannot read rotated /l/a-1.log.gz\n",
       "zcat not found on the host: cannot read rotated /l/a-1.log.gz"},
      {one + "FAILED first\nFAILED second\nDONE\n", "first"},
      {"FAILED \nDONE\n", "the history job failed"},
      {report("", "1 2 FAILED x\n", "", "") + "DONE\n", ""},  // a name is not a record
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parseAggregatedOutput(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().what();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().what(), c.error);
    }
  }
}

TEST(parseAggregatedOutput, TwoReportsMerge) {
  std::string a = report("7200 10 1000 6 2 1 1 0.5\n3600 5 50 5 0 0 0 0.25\n",
                         "3600 5 a.test\n7200 7 a.test\n7200 3 b.test\n", "7200 9 1.1.1.1\n",
                         "7300.5\t404\tGET\t/x\ta.test\t1.1.1.1\n");
  std::string b = report("7200 1 2 0 0 0 1 0.25\n", "7200 1 b.test\n", "7200 1 2.2.2.2\n",
                         "7400\t500\tPOST\t/y\tb.test\t2.2.2.2\n");
  auto r = parseAggregatedOutput("# 12 34\n" + a + "# 56 78\n" + b + "DONE\n");
  ASSERT_TRUE(r) << r.error().what();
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
  EXPECT_DOUBLE_EQ(h2.durationSecs, 0.75);
  EXPECT_EQ(r->hostsByHour.at(7200), (CountMap{{"a.test", 7}, {"b.test", 4}}));
  EXPECT_EQ(r->topHosts, (CountMap{{"a.test", 12}, {"b.test", 4}}));
  EXPECT_EQ(r->topIPs, (CountMap{{"1.1.1.1", 9}, {"2.2.2.2", 1}}));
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

// Values are checked before they count: no negative count, no time before
// 1970 or after 9999, no infinite or negative duration, no ranking larger
// than its hour.
TEST(parseAggregatedOutput, FieldRules) {
  struct Case {
    const char* name;
    std::string body;  // after "BUCKETS\n"
    std::size_t buckets;
    std::int64_t requests;  // totals of what was kept
    std::int64_t bytes;
    double duration;
    std::size_t hosts;
    std::size_t errors;
  };
  const Case cases[] = {
      {"bad hour skipped", "x 1 2 0 0 0 0 0\n3600.0 1 2 0 0 0 0 0\n3600 1 2 0 0 0 0 0\n", 1, 1, 2, 0, 0, 0},
      {"hour before 1970 skipped", "-3600 3 2 0 0 0 0 0\n", 0, 0, 0, 0, 0, 0},
      {"hour after 9999 skipped", "253402304400 1 1 0 0 0 0 0\n99999999999999999999 1 1 1 0 0 0 0\n", 0, 0, 0,
       0, 0, 0},
      {"last hour of 9999 kept", "253402297200 1 1 0 0 0 0 0\n", 1, 1, 1, 0, 0, 0},
      {"negative count skipped", "3600 1 -2 0 0 0 0 0\n3600 -1 2 0 0 0 0 0\n", 0, 0, 0, 0, 0, 0},
      {"count not an integer skipped", "3600 x 2 0 0 0 0 0\n3600 1 2.5 0 0 0 0 0\n", 0, 0, 0, 0, 0, 0},
      {"classes beyond requests skipped", "3600 2 0 1 1 1 0 0\n", 0, 0, 0, 0, 0, 0},
      {"short line skipped", "3600 1 2 0 0 0 0\n", 0, 0, 0, 0, 0, 0},
      {"extra fields ignored", "3600 1 2 0 0 0 0 1.5 x\n", 1, 1, 2, 1.5, 0, 0},
      {"overflow holds at the limit", "3600 99999999999999999999 0 0 0 0 0 0\n3600 1 0 0 0 0 0 0\n", 1, kMax,
       0, 0, 0, 0},
      {"bad durations count 0",
       "3600 1 0 0 0 0 0 nan\n7200 1 0 0 0 0 0 inf\n10800 1 0 0 0 0 0 -2\n"
       "14400 1 0 0 0 0 0 1e13\n18000 1 0 0 0 0 0 fast\n21600 1 0 0 0 0 0 2.5e-1\n",
       6, 6, 0, 0.25, 0, 0},
      {"rankings within their hour", "3600 5 0 0 0 0 0 0\nHOSTS\n3600 3 a\n3600 2 b\n", 1, 5, 0, 0, 2, 0},
      {"rankings beyond their hour dropped", "3600 5 0 0 0 0 0 0\nHOSTS\n3600 3 a\n3600 3 b\n7200 1 c\n", 1,
       5, 0, 0, 0, 0},
      {"ranking rows checked", "3600 5 0 0 0 0 0 0\nHOSTS\n3600 -1 a\n3600 x b\n-1 1 c\n3600\n3600 1\n", 1, 5,
       0, 0, 0, 0},
      {"error rows checked",
       "ERRORS\n100\t404\tGET\t/\th\t\n100\t404\tGET\t/\th\n-12.9\t404\tGET\t/\th\tip\n"
       "1e400\t404\tGET\t/\th\tip\n253402300800\t404\tGET\t/\th\tip\n100\t399\tGET\t/\th\tip\n"
       "100\t1000\tGET\t/\th\tip\n100\t4x\tGET\t/\th\tip\nsoon\t404\tGET\t/\th\tip\n",
       0, 0, 0, 0, 0, 1},
      {"error rows kept", "ERRORS\n100\t404\t\t\th\t1.1.1.1\n1.7978e9\t999\tGET\t/\th\tip\n", 0, 0, 0, 0, 0,
       2},
      {"data before the first section ignored", "x\n", 0, 0, 0, 0, 0, 0},
      {"CRLF lines", "3600 3 4 3 0 0 0 0.5\r\nHOSTS\r\n3600 3 a\r\n", 1, 3, 4, 0.5, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseAggregatedOutput("BUCKETS\n" + c.body + "DONE\n");
    ASSERT_TRUE(r) << r.error().what();
    EXPECT_EQ(r->buckets.size(), c.buckets);
    EXPECT_EQ(r->totalRequests, c.requests);
    EXPECT_EQ(r->totalBytes, c.bytes);
    EXPECT_DOUBLE_EQ(r->durationSumSecs, c.duration);
    EXPECT_EQ(r->topHosts.size(), c.hosts);
    EXPECT_EQ(r->errors.size(), c.errors);
  }
}

// Names keep their blanks; the escapes of the report are undone.
TEST(parseAggregatedOutput, TextFields) {
  auto r = parseAggregatedOutput(
      "BUCKETS\n3600 9 0 0 0 0 0 0\nHOSTS\n3600 3 my  odd host\n3600 2 \n3600 1 a\\\\b\\nc\\td\\re\\0f\\x\n"
      "ERRORS\n1797800774.99\t404\tG\\tET\t/a b\t h \t::1\tmore\nDONE\n");
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->topHosts.at("my  odd host"), 3);
  EXPECT_EQ(r->topHosts.at(""), 2);
  EXPECT_EQ(r->topHosts.at(std::string("a\\b\nc\td\re\0f\\x", 13)), 1);
  ASSERT_EQ(r->errors.size(), 1u);
  EXPECT_EQ(secs(r->errors[0].time), 1797800774);  // the fraction dropped
  EXPECT_EQ(r->errors[0].method, "G\tET");
  EXPECT_EQ(r->errors[0].uri, "/a b");
  EXPECT_EQ(r->errors[0].host, " h ");
  EXPECT_EQ(r->errors[0].remoteIP, "::1");
}

TEST(parseAggregatedOutput, BucketsComeOutAscending) {
  auto r = parseAggregatedOutput(
      "BUCKETS\n10800 3 0 0 0 0 0 0\n3600 1 0 0 0 0 0 0\n7200 2 0 0 0 0 0 0\n0 9 0 0 0 0 0 0\nDONE\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->buckets.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(secs(r->buckets[i].time), std::int64_t(i) * 3600);
  EXPECT_EQ(r->buckets[0].requests, 9);
  EXPECT_EQ(r->buckets[3].requests, 3);
}

// LATENCY rows: the buckets of two reports of the same hour add up, rows
// that cannot be right are dropped alone, an hour whose buckets hold more
// requests than the hour is dropped whole, and a cut at an hour leaves
// only the later hours' durations.
TEST(parseAggregatedOutput, LatencyRows) {
  const std::string report =
      "BUCKETS\n"
      "3600 10 0 5 0 0 5 0.5\n"
      "7200 3 0 3 0 0 0 0.1\n"
      "10800 2 0 2 0 0 0 0.1\n"
      "HOSTS\nIPS\nLATENCY\n"
      "3600 300:4 700:1/1\n"  // buckets 300 and 1000
      "7200 300:3\n"
      "10800 300:3\n"  // 3 in an hour of 2 requests: the hour's buckets go
      "3600 -1:1\n"
      "3600 1113:1\n"
      "3600 1112:1 1\n"  // the second token past the last bucket
      "3600 400:1/2\n"   // more 5xx than answers
      "3600 400:-1\n"
      "3600 x:1\n"
      "3600 401:1/\n"
      "3600 402:1 5:1/2\n"  // a good token does not save its row
      "ERRORS\n"
      "BUCKETS\nHOSTS\nIPS\nLATENCY\n"
      "3600 1000:4/4\n"
      "3600 0:1\n"
      "ERRORS\nDONE\n";
  auto h = parseAggregatedOutput(report);
  ASSERT_TRUE(h) << h.error().what();
  EXPECT_EQ(h->durationsByHour.size(), 2u);
  EXPECT_EQ(h->durationsByHour.count(10800), 0u);
  EXPECT_EQ(h->durations.count(), 13);
  EXPECT_EQ(h->durations.at(300), 7);
  EXPECT_EQ(h->durations.at(1000), 5);
  EXPECT_EQ(h->durations.at(0), 1);
  EXPECT_EQ(h->durations5xx.count(), 5);
  EXPECT_EQ(h->durations5xx.at(1000), 5);
  const Stats s = h->toStats();
  EXPECT_EQ(s.durations.count(), 13);
  EXPECT_EQ(s.durations5xx.percentileMs(0.99), DurationHistogram::valueMs(1000));

  h->filterSince(7200);
  EXPECT_EQ(h->durations.count(), 3);
  EXPECT_EQ(h->durations5xx.count(), 0);
  EXPECT_EQ(h->toStats().durations.at(300), 3);
}

// Paths and error paths per hour (hour 3600: 10 requests, 4 of them 4xx
// and 5xx; 7200: 6, none).
// A ranking row whose hour is "=" is of the hour the row before it in the
// same section stated; with no such row (the first of a section or of a
// report, or after a row whose hour is not a time) it is dropped.
TEST(parseAggregatedOutput, SameHourRows) {
  struct Case {
    const char* name;
    std::string rankings;  // after the buckets of 3600 and 7200
    HourlyCounts hosts, paths;
  };
  const Case cases[] = {
      {"continues the hour",
       "HOSTS\n3600 3 a\n= 2 b c\n7200 1 a\n= 1 b\n",
       {{3600, {{"a", 3}, {"b c", 2}}}, {7200, {{"a", 1}, {"b", 1}}}},
       {}},
      {"first of a section dropped", "HOSTS\n= 3 a\n3600 1 b\nPATHS\n= 1 /x\n", {{3600, {{"b", 1}}}}, {}},
      {"after a bad hour dropped",
       "HOSTS\n3600 1 a\nx 1 b\n= 1 c\n7200 1 d\n= 1 e\n",
       {{3600, {{"a", 1}}}, {7200, {{"d", 1}, {"e", 1}}}},
       {}},
      {"not carried into the next section",
       "HOSTS\n3600 1 a\nPATHS\n= 1 /x\n7200 1 /y\n= 1 /z\n",
       {{3600, {{"a", 1}}}},
       {{7200, {{"/y", 1}, {"/z", 1}}}}},
      {"not carried into the next report",
       "PATHS\n3600 1 /x\nERRORS\nBUCKETS\n3600 1 0 1 0 0 0 0\nPATHS\n= 1 /y\n",
       {},
       {{3600, {{"/x", 1}}}}},
  };
  for (const Case& c : cases) {
    auto h = parseAggregatedOutput("BUCKETS\n3600 6 0 6 0 0 0 0\n7200 6 0 6 0 0 0 0\n" + c.rankings +
                                   "ERRORS\nDONE\n");
    ASSERT_TRUE(h) << c.name << ": " << h.error().what();
    EXPECT_EQ(h->hostsByHour, c.hosts) << c.name;
    EXPECT_EQ(h->pathsByHour, c.paths) << c.name;
  }
}

TEST(parseAggregatedOutput, PathsFollowTheCut) {
  auto h = parseAggregatedOutput(std::string("BUCKETS\n3600 10 5000 6 0 2 2 1.5\n7200 6 600 6 0 0 0 0.6\n") +
                                 "PATHS\n3600 6 /a\n3600 4 /b c\n7200 6 /a\n"
                                 "ERRORPATHS\n3600 3 /a\n3600 1 /b c\n7200 1 /a\n"
                                 "ERRORS\nDONE\n");
  ASSERT_TRUE(h) << h.error().what();
  EXPECT_EQ(h->topPaths, (CountMap{{"/a", 12}, {"/b c", 4}}));
  EXPECT_EQ(h->topErrorPaths, (CountMap{{"/a", 3}, {"/b c", 1}}));  // 7200 had no errors
  h->filterSince(7200);
  EXPECT_EQ(h->topPaths, (CountMap{{"/a", 6}}));
  EXPECT_TRUE(h->topErrorPaths.empty());
}

}  // namespace
}  // namespace brenvik::parser
