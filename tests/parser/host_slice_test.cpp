// The job's PATHS, ERRORPATHS and SLICES rows as the reader keeps them, and
// one host's view of the aggregate.

#include <gtest/gtest.h>

#include <string>

#include "parser/aggregate.h"
#include "parser/duration_histogram.h"

namespace brenvik::parser {
namespace {

// Two hours: 3600 (10 requests, 4 of them 4xx/5xx) and 7200 (6).
const std::string kBuckets =
    "BUCKETS\n"
    "3600 10 5000 6 0 2 2 1.5\n"
    "7200 6 600 6 0 0 0 0.6\n";

std::string slices(const std::string& rows) { return kBuckets + "SLICES\n" + rows + "ERRORS\nDONE\n"; }

TEST(HostSlices, RowsAreReadAndAddUp) {
  auto h = parseAggregatedOutput(
      slices("3600\ta.test\t6 4000 3 0 2 1 1.2\t75:4/1 2\t2\t3 10.0.0.1\t1 my host\t5 /x\t1 \n"
             "3600\tb.test\t2 500 2 0 0 0 0.1\t0:2\t0\t2 /y\n"
             "3600\ta.test\t1 100 1 0 0 0 0.1\t75:1\t1\t1 10.0.0.1\t1 /x\n"  // late lines of the hour
             "7200\ta\\tb\t6 600 6 0 0 0 0.6\t278:6\t0\n"));
  ASSERT_TRUE(h) << h.error().what();
  ASSERT_EQ(h->slicesByHour.size(), 2u);
  const HostSlice& a = h->slicesByHour.at(3600).at("a.test");
  EXPECT_EQ(a.requests, 7);
  EXPECT_EQ(a.bytes, 4100);
  EXPECT_EQ(a.status4xx, 2);
  EXPECT_EQ(a.status5xx, 1);
  EXPECT_DOUBLE_EQ(a.durationSecs, 1.3);
  EXPECT_EQ(a.topIPs, (CountMap{{"10.0.0.1", 4}, {"my host", 1}}));
  EXPECT_EQ(a.topPaths, (CountMap{{"/x", 6}, {"", 1}}));
  // Groups of four buckets, each read as its third: 75 -> 302, 76 -> 306.
  ASSERT_EQ(a.durations.size(), 2u);
  EXPECT_EQ(a.durations[0].index, 302);
  EXPECT_EQ(a.durations[0].count, 5);
  EXPECT_EQ(a.durations[0].count5xx, 1);
  EXPECT_EQ(a.durations[1].index, 306);
  EXPECT_EQ(h->slicesByHour.at(3600).at("b.test").durations[0].index, 2);
  // The last group holds the last bucket only.
  EXPECT_EQ(h->slicesByHour.at(7200).at("a\tb").durations[0].index, DurationHistogram::kLastIndex);
}

// A row that cannot be right takes its hour's slices with it; other hours
// stay.
TEST(HostSlices, ImpossibleRowsDropTheirHour) {
  const std::string good = "7200\ta\t6 600 6 0 0 0 0.6\t75:6\t0\n";
  const std::string bad[] = {
      "3600\ta\t3 0 2 1 1 0 0\t75:3\t0\n",                                   // classes above requests
      "3600\ta\t3 0 3 0 0 0 0\t75:4\t0\n",                                   // durations above requests
      "3600\ta\t3 0 3 0 0 0 0\t75:3\t1\t4 ip\n",                             // an address above requests
      "3600\ta\t3 0 3 0 0 0 0\t75:3\t0\t4 /p\n",                             // a path above requests
      "3600\ta\t3 0 3 0 0 0 0\t279:3\t0\n",                                  // a group past the last bucket
      "3600\ta\t3 0 3 0 0 0 0\t75:3/4\t0\n",                                 // more 5xx than answers
      "3600\ta\t3 0 3 0 0 0 0\t75:3\t2\t1 ip\n",                             // more addresses than fields
      "3600\ta\t3 0 3 0 0 0 0\t75:3\n",                                      // no count of addresses
      "3600\ta\n",                                                           // no fields
      "3600\ta\t3 0 3 0 0 0\t75:3\t0\n",                                     // a count missing
      "3600\ta\t-3 0 3 0 0 0 0\t75:3\t0\n",                                  // a negative count
      "3600\ta\t3 0 3 0 0 0 0\t75:3\t0\tno-count\n",                         // a field without its count
      "3600\ta\t6 0 6 0 0 0 0\t75:6\t0\n3600\tb\t6 0 6 0 0 0 0\t75:6\t0\n",  // 12 in an hour of 10
  };
  // Another host's good slice of the same hour goes with it.
  const std::string sameHour = "3600\tb\t2 0 2 0 0 0 0\t75:2\t0\n";
  auto alone = parseAggregatedOutput(slices(sameHour + good));
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->slicesByHour.count(3600), 1u);
  for (const std::string& row : bad) {
    SCOPED_TRACE(row);
    auto h = parseAggregatedOutput(slices(sameHour + row + good));
    ASSERT_TRUE(h) << h.error().what();
    EXPECT_EQ(h->slicesByHour.count(3600), 0u);
    EXPECT_EQ(h->slicesByHour.count(7200), 1u);
  }
}

// Paths and error paths per hour: summed over the kept hours, cut with the
// buckets; error paths above the hour's 4xx and 5xx answers are dropped.
TEST(HostSlices, PathsFollowTheCut) {
  auto h = parseAggregatedOutput(kBuckets +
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

// One host's view: its slices as buckets, rankings and durations, its own
// errors, and a cut that follows the same hours.
TEST(HostSlices, ForHostIsTheHostAlone) {
  auto h = parseAggregatedOutput(kBuckets +
                                 "SLICES\n"
                                 "3600\ta.test\t6 4000 3 0 2 1 1.2\t75:4/1 2\t1\t4 10.0.0.1\t5 /x\n"
                                 "3600\tb.test\t4 1000 3 0 0 1 0.3\t0:4/1\t1\t4 10.0.0.2\t4 /y\n"
                                 "7200\tb.test\t6 600 6 0 0 0 0.6\t100:6\t1\t6 10.0.0.2\t6 /y\n"
                                 "ERRORS\n"
                                 "3601\t404\tGET\t/x\ta.test\t10.0.0.1\n"
                                 "3602\t500\tGET\t/y\tb.test\t10.0.0.2\n"
                                 "DONE\n");
  ASSERT_TRUE(h) << h.error().what();
  const AggregatedHistory a = h->forHost("a.test");
  EXPECT_TRUE(a.sliced);
  EXPECT_EQ(a.onlyHost, "a.test");
  ASSERT_EQ(a.buckets.size(), 1u);
  EXPECT_EQ(a.totalRequests, 6);
  EXPECT_EQ(a.totalBytes, 4000);
  EXPECT_EQ(a.topHosts, (CountMap{{"a.test", 6}}));
  EXPECT_EQ(a.topIPs, (CountMap{{"10.0.0.1", 4}}));
  EXPECT_EQ(a.topPaths, (CountMap{{"/x", 5}}));
  EXPECT_EQ(a.durations.count(), 6);
  EXPECT_EQ(a.durations5xx.count(), 1);
  ASSERT_EQ(a.errors.size(), 1u);
  EXPECT_EQ(a.errors[0].uri, "/x");
  const Stats s = a.toStats();
  EXPECT_EQ(s.statusCodes.at(404), 2);
  EXPECT_EQ(s.statusCodes.at(500), 1);

  AggregatedHistory b = h->forHost("b.test");
  EXPECT_EQ(b.totalRequests, 10);
  b.filterSince(7200);
  EXPECT_EQ(b.totalRequests, 6);
  EXPECT_EQ(b.topIPs, (CountMap{{"10.0.0.2", 6}}));
  EXPECT_TRUE(b.errors.empty());

  const AggregatedHistory none = h->forHost("c.test");
  EXPECT_EQ(none.totalRequests, 0);
  EXPECT_TRUE(none.buckets.empty());
  EXPECT_TRUE(none.errors.empty());
}

}  // namespace
}  // namespace brenvik::parser
