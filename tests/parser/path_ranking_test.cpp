// The history's top paths and how far each count may be short, against
// per-hour lists whose true counts are known.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parser/aggregate.h"
#include "parser/path_ranking.h"

namespace brenvik::parser {

void PrintTo(const RankedPath& p, std::ostream* os) { *os << p.path << " " << p.count << "+" << p.shortBy; }

namespace {

struct Case {
  const char* name;
  HourlyCounts lists;
  std::map<std::int64_t, std::int64_t> totals;
  std::vector<RankedPath> top;  // the 3 largest, as ranked
  std::int64_t unlistedBound = 0;
};

TEST(PathRanking, BoundsFollowTheHoursThatDoNotListAPath) {
  const Case cases[] = {
      // Lists that hold every request: exact counts.
      {"whole lists",
       {{0, {{"/a", 5}, {"/b", 2}}}, {3600, {{"/a", 1}, {"/c", 3}}}},
       {{0, 7}, {3600, 4}},
       {{"/a", 6, 0}, {"/c", 3, 0}, {"/b", 2, 0}},
       0},
      // Hour 0 lists 7 of 9: a path it leaves out may have had up to 2
      // there (its last count); /c, listed only in the whole hour 3600, is
      // short by that 2, /a by nothing.
      {"one hour cut",
       {{0, {{"/a", 5}, {"/b", 2}}}, {3600, {{"/a", 1}, {"/c", 3}}}},
       {{0, 9}, {3600, 4}},
       {{"/a", 6, 0}, {"/c", 3, 2}, {"/b", 2, 0}},
       2},
      // Both hours cut: each path is short by the last counts of the hours
      // that leave it out.
      {"both hours cut",
       {{0, {{"/a", 5}, {"/b", 2}}}, {3600, {{"/a", 4}, {"/c", 3}}}},
       {{0, 10}, {3600, 10}},
       {{"/a", 9, 0}, {"/c", 3, 2}, {"/b", 2, 3}},
       5},
      // An hour with requests and no list (its rows dropped): any path may
      // have had all of them.
      {"hour without a list", {{0, {{"/a", 5}}}}, {{0, 5}, {3600, 8}}, {{"/a", 5, 8}}, 8},
      // A list of an hour the period does not keep counts nowhere.
      {"hour outside the period", {{0, {{"/a", 5}}}, {7200, {{"/z", 50}}}}, {{0, 5}}, {{"/a", 5, 0}}, 0},
      // Equal counts rank by path.
      {"ties",
       {{0, {{"/b", 2}, {"/a", 2}, {"/c", 2}, {"/d", 2}}}},
       {{0, 8}},
       {{"/a", 2, 0}, {"/b", 2, 0}, {"/c", 2, 0}},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PathRanking r = rankPaths(c.lists, c.totals);
    EXPECT_EQ(r.top(3), c.top);
    EXPECT_EQ(r.unlistedBound, c.unlistedBound);
  }
}

// Two hosts' rankings added: a path one host does not list takes that
// host's unlisted bound.
TEST(PathRanking, MergeAddsTheOtherSidesBound) {
  PathRanking a = rankPaths({{0, {{"/x", 6}, {"/y", 2}}}}, {{0, 10}});       // short by 2 outside
  const PathRanking b = rankPaths({{0, {{"/y", 5}, {"/z", 1}}}}, {{0, 9}});  // short by 1 outside
  a.merge(b);
  EXPECT_EQ(a.top(3), (std::vector<RankedPath>{{"/y", 7, 0}, {"/x", 6, 1}, {"/z", 1, 2}}));
  EXPECT_EQ(a.unlistedBound, 3);
}

// From a report: paths against the hour's requests, error paths against
// its 4xx and 5xx answers, both cut with the period.
TEST(PathRanking, FromTheReportsRows) {
  auto h = parseAggregatedOutput(
      "BUCKETS\n"
      "3600 10 5000 6 0 2 2 1.5\n"
      "7200 6 600 4 0 2 0 0.6\n"
      "PATHS\n"
      "3600 6 /a\n3600 3 /b\n"
      "7200 4 /b\n7200 2 /c\n"
      "ERRORPATHS\n"
      "3600 3 /e\n3600 1 /f\n"
      "7200 1 /e\n"
      "ERRORS\nDONE\n");
  ASSERT_TRUE(h) << h.error().what();
  EXPECT_EQ(pathRanking(*h).top(3), (std::vector<RankedPath>{{"/b", 7, 0}, {"/a", 6, 0}, {"/c", 2, 3}}));
  EXPECT_EQ(errorPathRanking(*h).top(3), (std::vector<RankedPath>{{"/e", 4, 0}, {"/f", 1, 1}}));
  h->filterSince(7200);
  EXPECT_EQ(pathRanking(*h).top(3), (std::vector<RankedPath>{{"/b", 4, 0}, {"/c", 2, 0}}));
  EXPECT_EQ(errorPathRanking(*h).top(3), (std::vector<RankedPath>{{"/e", 1, 0}}));
}

}  // namespace
}  // namespace brenvik::parser
