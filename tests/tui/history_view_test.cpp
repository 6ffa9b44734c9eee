// The 1 DAY and 1 WEEK tab bodies: notices, the bar chart and its labels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "block_lines.h"
#include "style/color.h"
#include "style/width.h"
#include "tui/model.h"
#include "tui/views.h"
#include "view_test.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

// 2026-03-03 is a Tuesday.
const parser::Instant kTue0900{std::chrono::seconds(1772528400)};  // 2026-03-03 09:00:00 UTC
// The clock that the view fixture gives the model. A slot with loadedAt set to it is therefore
// shown as updated 0s ago.
const Clock::time_point kNow = testing::kViewNow;

std::vector<std::string> lines(const std::string& s) { return testing::linesOf(s); }

// Counts matches that do not overlap. Stepping on by the size of the searched text makes a glyph
// of several bytes count once; that text must not be empty, or the position would never move.
int count(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

// The chart rows: the lines holding bar cells.
std::vector<std::string> barRows(const std::string& chart) {
  // Works because the borders, the title and the labels hold neither glyph. The rows keep their
  // border, so a test can match a label from the start of the row.
  std::vector<std::string> out;
  for (const std::string& l : lines(chart)) {
    if (l.find("░") != std::string::npos || l.find("▓") != std::string::npos) out.push_back(l);
  }
  return out;
}

// The chart one bucket per row, as wide as the model's terminal.
std::string chartOf(const Model& m, const std::vector<parser::Bucket>& buckets, std::chrono::seconds size,
                    std::string_view heading, const parser::Stats& stats) {
  // The model's width is a 64-bit number and braces do not allow a narrowing conversion, so it has
  // to be cast.
  return renderBarChart(buckets, size, heading, stats, {static_cast<int>(m.width), 1, false});
}

class HistoryView : public testing::ViewTest {
 protected:
  void SetUp() override {
    // The base class sets up the model first, and only then can the width be replaced. Tests that
    // look at colours switch the profile on themselves; the rest expect plain text.
    ViewTest::SetUp();
    m.width = 80;
  }

  // All other fields keep their defaults, so there are no top lists, status codes or durations
  // unless a test adds them.
  parser::Stats statsOf(std::int64_t requests, std::int64_t bytes) {
    parser::Stats s;
    s.totalRequests = requests;
    s.totalBytes = bytes;
    return s;
  }
};

TEST_F(HistoryView, BarsScaleToTheLargestBucket) {
  // Given newest first on purpose: the rows must come out by time. The largest count fills the
  // whole bar, and 617 is exactly half of 1234, so it fills 30 of the 60 cells.
  const std::vector<parser::Bucket> buckets = {{kTue0900 + 1h, 1234, 0}, {kTue0900, 617, 0}};
  const std::string chart = chartOf(m, buckets, 1h, "LAST 24 HOURS", statsOf(1851, 2048));
  const auto rows = barRows(chart);
  ASSERT_EQ(rows.size(), 2u);
  // 80 - 5 (label) - 4 (digits of 1234) - 11 = 60 cells; oldest first.
  EXPECT_NE(rows[0].find("09:00  "), std::string::npos);
  EXPECT_EQ(count(rows[0], "▓"), 30);
  EXPECT_EQ(count(rows[0], "░"), 30);
  // The count follows the last cell of the bar after one blank. A bar that is not full ends in an
  // empty cell and the longest ends in a filled one, which is why the two checks look for
  // different glyphs.
  EXPECT_NE(rows[0].find("░ 617"), std::string::npos);
  EXPECT_NE(rows[1].find("10:00  "), std::string::npos);
  EXPECT_EQ(count(rows[1], "▓"), 60);
  EXPECT_EQ(count(rows[1], "░"), 0);
  EXPECT_NE(rows[1].find("▓ 1,234"), std::string::npos);
  // The total comes from the stats and is not added up from the buckets. Sizes use steps of 1024,
  // so 2048 bytes are 2.00 KB.
  EXPECT_NE(chart.find("REQUESTS / 1H — LAST 24 HOURS — TOTAL: 1,851 req, 2.00 KB"), std::string::npos);
  // The frame is as wide as the terminal less two columns.
  for (const std::string& l : lines(chart)) EXPECT_EQ(style::displayWidth(l), 78) << l;
}

TEST_F(HistoryView, BarWidthAndRounding) {
  struct Case {
    std::int64_t width;
    std::vector<std::int64_t> requests;
    std::vector<int> wantFilled;
    int wantBar;
  };
  // The largest count sets the room for digits in all rows: at width 25 the four digits of 1234
  // leave 25 - 5 - 4 - 11 = 5 cells, one digit leaves 8. The 11 are the two columns left free
  // beside the frame, its two borders and seven blanks. When the maximum is 0 there is nothing to
  // divide by, and all the bars stay empty.
  const Case cases[] = {
      {25, {1234, 617}, {5, 3}, 5},      // narrow: the bar gives way, the row fits (2.5 -> 3)
      {25, {9, 1}, {8, 1}, 8},           // 1/9 of 8 = 0.9 -> 1
      {80, {0, 0, 0}, {0, 0, 0}, 63},    // maximum 0: all empty, 1 digit
      {80, {8, 1}, {63, 8}, 63},         // 7.875 -> 8
      {30, {4, 1, 3}, {13, 3, 10}, 13},  // 30-5-1-11 = 13: 3.25 -> 3, 9.75 -> 10
  };
  for (const Case& c : cases) {
    // Written with the leading :: because inside brenvik::tui the plain name testing finds the
    // project's own namespace of helpers, not that of GoogleTest.
    SCOPED_TRACE(::testing::Message() << "width " << c.width << " first " << c.requests[0]);
    m.width = c.width;
    std::vector<parser::Bucket> buckets;
    for (std::size_t i = 0; i < c.requests.size(); ++i) {
      buckets.push_back({kTue0900 + std::chrono::hours(i), c.requests[i], 0});
    }
    const auto rows = barRows(chartOf(m, buckets, 1h, "X", statsOf(1, 1)));
    // A missing row must stop the test here, since the loop below reads the expected values by row
    // index.
    ASSERT_EQ(rows.size(), c.requests.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(count(rows[i], "▓"), c.wantFilled[i]) << rows[i];
      // Filled and empty cells together must give the same bar length in each row; otherwise the
      // counts after the bars would not line up.
      EXPECT_EQ(count(rows[i], "▓") + count(rows[i], "░"), c.wantBar) << rows[i];
    }
  }
}

TEST_F(HistoryView, HalfACellRoundsAwayFromZero) {
  // 78 - 5 - 2 (digits of 16) - 11 = 60 cells: 2/16 of them is 7.5 -> 8, 6/16 is 22.5 -> 23.
  m.width = 78;
  // The third bucket is the one that decides. Rounding halves to the even neighbour would also
  // turn 7.5 into 8, but it would turn 22.5 into 22. The largest count comes first and its bar is
  // full, which confirms the 60 cells the other two are measured against.
  const std::vector<parser::Bucket> buckets = {
      {kTue0900, 16, 0}, {kTue0900 + 1h, 2, 0}, {kTue0900 + 2h, 6, 0}};
  const auto rows = barRows(chartOf(m, buckets, 1h, "X", statsOf(1, 1)));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(count(rows[0], "▓"), 60);
  EXPECT_EQ(count(rows[1], "▓"), 8);
  EXPECT_EQ(count(rows[2], "▓"), 23);
}

TEST_F(HistoryView, LabelsFollowTheBucketSize) {
  struct Case {
    std::chrono::seconds size;
    std::string want;
  };
  // Buckets of an hour or less are labelled with hour and minute, 6 and 12 hours with weekday and
  // hour, and a full day with the date. The same instant is used throughout, so only the size can
  // change the label.
  const Case cases[] = {
      {1h, "║ 09:00  "}, {30min, "║ 09:00  "}, {6h, "║ Tue 09h  "}, {12h, "║ Tue 09h  "}, {24h, "║ 03 Mar  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const auto rows = barRows(chartOf(m, {{kTue0900, 5, 0}}, c.size, "X", statsOf(5, 0)));
    ASSERT_EQ(rows.size(), 1u);
    // rfind with position 0 can match only at the start of the row, so this tests for a prefix,
    // border included.
    EXPECT_EQ(rows[0].rfind(c.want, 0), 0u) << rows[0];
  }
  // A 6-hour bar at 18:00 UTC, and the same bar shown in another zone.
  const parser::Instant tue18{kTue0900 + 9h};
  EXPECT_EQ(barRows(chartOf(m, {{tue18, 5, 0}}, 6h, "X", statsOf(5, 0)))[0].rfind("║ Tue 18h  ", 0), 0u);
  setenv("TZ", "Asia/Tokyo", 1);  // UTC+9, no daylight saving
  // A new TZ value is sure to be used only after tzset, as localtime_r need not read the variable
  // again. Nine hours on, Tuesday 18:00 UTC becomes Wednesday 03:00, so the weekday must be taken
  // from the local time as well, and 09:00 becomes 18:00.
  tzset();
  EXPECT_EQ(barRows(chartOf(m, {{tue18, 5, 0}}, 6h, "X", statsOf(5, 0)))[0].rfind("║ Wed 03h  ", 0), 0u);
  EXPECT_EQ(barRows(chartOf(m, {{kTue0900, 5, 0}}, 1h, "X", statsOf(5, 0)))[0].rfind("║ 18:00  ", 0), 0u);
}

TEST(BucketSizeLabel, NamesTheSize) {
  struct Case {
    std::chrono::seconds size;
    std::string want;
  };
  // The size is cut down to whole units, never rounded: 90 minutes is 1H, 23 h 59 min is 23H, and
  // 59 s is 0M. From 24 hours on the label is DAY, for two days as well as for one.
  const Case cases[] = {{1h, "1H"},   {6h, "6H"},   {90min, "1H"},        {30min, "30M"},
                        {24h, "DAY"}, {48h, "DAY"}, {23h + 59min, "23H"}, {59s, "0M"}};
  for (const Case& c : cases) EXPECT_EQ(bucketSizeLabel(c.size), c.want) << c.size.count();
}

TEST_F(HistoryView, NoticesUntilThereIsAPeriodToShow) {
  struct Case {
    std::string name;
    HistoryState slot;
    std::string want;
  };
  // The first slot has its loaded flag and an error set too, so the loading notice must win over
  // both. The failed slot still holds old figures, and there the error must win.
  HistoryState loading;
  loading.loading = true;
  loading.loaded = true;  // loading wins over everything else
  loading.err = Error("x");
  HistoryState never;
  HistoryState failed;
  failed.loaded = true;
  failed.err = Error::wrap("aggregation failed", Error("exit status 1"));
  failed.stats = statsOf(10, 10);  // data of an older load is not shown
  // A period that was read but held no requests. It gets the same notice as a slot with no stats
  // at all, and not the one for a slot that was never loaded.
  HistoryState empty;
  empty.loaded = true;
  empty.stats = statsOf(0, 0);
  HistoryState noStats;
  noStats.loaded = true;
  const Case cases[] = {
      {"loading", loading, "▒▒ LOADING HISTORY ▒▒"},
      {"never loaded", never, "No data loaded."},
      {"failed", failed, "ERROR: aggregation failed: exit status 1"},
      {"no requests", empty, "No log entries found for this period."},
      {"no stats", noStats, "No log entries found for this period."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.history[1] = c.slot;
    // The whole body is compared, so a notice must stand alone: a chart or panel drawn under it
    // would add lines.
    const auto got = lines(renderHistory(m, Tab::kWeek, "LAST 7 DAYS", bodyArea(m)));
    // Two blank rows above, four blank columns to the left.
    EXPECT_EQ(got, (std::vector<std::string>{"", "", "    " + c.want}));
  }
}

// A notice is one colour run around its text. The blank rows and the four blank columns come
// before the run and stay uncoloured, and no padding follows it. Errors and the loading notice
// have different colours.
TEST_F(HistoryView, NoticeColours) {
  style::setColorProfile(style::ColorProfile::kAnsi256);
  const auto notice = [](const std::string& on, const std::string& text, int cells) {
    (void)cells;
    return "\n\n    " + on + text + "\x1b[0m";
  };
  HistoryState failed;
  failed.loaded = true;
  failed.err = Error("boom");
  m.history[0] = failed;
  EXPECT_EQ(renderHistory(m, Tab::kDay, "LAST 24 HOURS", bodyArea(m)),
            notice("\x1b[38;5;160m", "ERROR: boom", 11));
  m.history[0] = HistoryState{};
  m.history[0].loading = true;
  EXPECT_EQ(renderHistory(m, Tab::kDay, "LAST 24 HOURS", bodyArea(m)),
            notice("\x1b[38;5;214m", "▒▒ LOADING HISTORY ▒▒", 21));
}

// Takes the cell as a string, since the glyphs are longer than one byte and the fill constructor
// of std::string repeats a single char.
std::string repeated(const std::string& cell, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += cell;
  return out;
}

// The whole chart in colour: border, title, full and empty cells, counts.
TEST_F(HistoryView, ChartInColour) {
  style::setColorProfile(style::ColorProfile::kAnsi256);
  // Leaves 56 cells between the borders. The title has 54 and a blank on each side, so it fits
  // without being cut. At a smaller width this test would measure the shortening of the title as
  // well.
  m.width = 60;
  const std::string border = "\x1b[38;5;28m", off = "\x1b[0m";
  // The two borders of a row are separate runs, because the row's content has colours of its own.
  // In the bar, filled and empty cells are a run each, and the full bar in the first row has no
  // empty run at all, not even a pair of bare escape codes.
  const std::string side = border + "║" + off;
  // 60 - 5 (label) - 1 (digit) - 11 = 43 cells; 3/8 of them is 16.
  const std::vector<std::string> want = {
      border + "╔" + repeated("═", 56) + "╗" + off,
      side + " \x1b[1;38;5;40mREQUESTS / 1H — LAST 24 HOURS — TOTAL: 11 req, 2.00 KB" + off + " " + side,
      side + std::string(56, ' ') + side,
      side + " 09:00  \x1b[38;5;40m" + repeated("▓", 43) + off + " \x1b[38;5;65m8" + off + "   " + side,
      side + " 10:00  \x1b[38;5;40m" + repeated("▓", 16) + off + "\x1b[38;5;22m" + repeated("░", 27) + off +
          " \x1b[38;5;65m3" + off + "   " + side,
      border + "╚" + repeated("═", 56) + "╝" + off,
  };
  EXPECT_EQ(
      lines(chartOf(m, {{kTue0900, 8, 0}, {kTue0900 + 1h, 3, 0}}, 1h, "LAST 24 HOURS", statsOf(11, 2048))),
      want);
}

// Without buckets the frame still spans the terminal less two columns, the
// notice cut to fit; at six columns or fewer it is as wide as its text.
TEST_F(HistoryView, EmptyChartAtSeveralWidths) {
  struct Case {
    std::int64_t width;
    std::vector<std::string> want;
  };
  // The frame takes two columns off the terminal and its borders two more, so width 60 leaves 56
  // cells and width 20 leaves 16. Less a blank on each side, the latter has room for 14 of the
  // notice's 24 cells: 13 and the ellipsis. At widths 4 and 0 nothing would be left, so the frame
  // takes the text's own size, 24 + 2 = 26.
  const Case cases[] = {
      {60,
       {"╔" + repeated("═", 56) + "╗", "║ No data for this period." + std::string(31, ' ') + "║",
        "╚" + repeated("═", 56) + "╝"}},
      {20, {"╔" + repeated("═", 16) + "╗", "║ No data for t… ║", "╚" + repeated("═", 16) + "╝"}},
      {4, {"╔" + repeated("═", 26) + "╗", "║ No data for this period. ║", "╚" + repeated("═", 26) + "╝"}},
      {0, {"╔" + repeated("═", 26) + "╗", "║ No data for this period. ║", "╚" + repeated("═", 26) + "╝"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    m.width = c.width;
    // The stats do hold three requests, yet no title with a total is drawn: without buckets the
    // frame has the notice as its only row.
    EXPECT_EQ(lines(chartOf(m, {}, 1h, "LAST 24 HOURS", statsOf(3, 30))), c.want);
  }
}

TEST_F(HistoryView, PeriodViewShowsChartAndPanels) {
  HistoryState h;
  h.loaded = true;
  // Equal to the model's clock, so the age in the title starts at 0s.
  h.loadedAt = kNow;
  h.stats = statsOf(1851, 3 * 1048576);
  h.stats->avgDurationMs = 12.34;
  h.stats->topHosts = {{"a.test", 1851}};
  h.stats->topIPs = {{"127.0.0.1", 1851}};
  h.stats->statusCodes = {{200, 1800}, {404, 51}};
  h.buckets = {{kTue0900, 617, 0}, {kTue0900 + 1h, 1234, 0}};
  m.width = 120;
  m.history[0] = h;
  const std::string body = renderHistory(m, Tab::kDay, "LAST 24 HOURS", bodyArea(m));
  // Unlike the bare chart, the period view puts the age of the data between the heading and the
  // total.
  EXPECT_NE(body.find("REQUESTS / 1H — LAST 24 HOURS — updated 0s ago — TOTAL: 1,851 req, 3.00 MB"),
            std::string::npos);
  for (const char* panel : {"PERIOD STATS", "TOP HOSTS", "TOP REMOTE IPS", "STATUS CODES", "Requests : 1,851",
                            "Transfer : 3.00 MB", "Avg resp : 12.3ms", "a.test"}) {
    EXPECT_NE(body.find(panel), std::string::npos) << panel;
  }
  // The four panels stand side by side on the lines under the chart.
  const auto ls = lines(body);
  bool sideBySide = false;
  for (const std::string& l : ls) {
    const auto p = l.find("PERIOD STATS"), t = l.find("TOP HOSTS"), i = l.find("TOP REMOTE IPS"),
               s = l.find("STATUS CODES");
    // The last test is needed because npos is the largest value: a missing STATUS CODES would
    // still satisfy i < s. A missing TOP HOSTS or TOP REMOTE IPS already breaks the chain of
    // comparisons.
    if (p != std::string::npos) sideBySide = p < t && t < i && i < s && s != std::string::npos;
  }
  EXPECT_TRUE(sideBySide);

  // The age grows with the clock; the week slot is titled with 6-hour bars.
  m.now = [] { return kNow + 125s; };
  EXPECT_NE(
      renderHistory(m, Tab::kDay, "LAST 24 HOURS", bodyArea(m)).find("LAST 24 HOURS — updated 2m5s ago"),
      std::string::npos);
  // The same slot contents as for the day, with buckets one hour apart. The title still says 6H,
  // so the bar size comes from the tab and not from the data.
  m.history[1] = h;
  EXPECT_NE(renderHistory(m, Tab::kWeek, "LAST 7 DAYS", bodyArea(m))
                .find("REQUESTS / 6H — LAST 7 DAYS — updated 2m5s ago"),
            std::string::npos);
}

// TOP PATHS of the period: "~N" where a count may be short, paths through
// safeText and cut with "…"; on a terminal too short for every panel to
// keep three entries it gives way to the others.
TEST_F(HistoryView, TopPathsPanelAndWhereItGivesWay) {
  HistoryState h;
  h.loaded = true;
  h.loadedAt = kNow;
  h.stats = statsOf(1851, 3 * 1048576);
  h.stats->topHosts = {{"a.test", 1851}};
  h.stats->topIPs = {{"127.0.0.1", 1851}};
  h.stats->statusCodes = {{200, 1851}};
  h.buckets = {{kTue0900, 617, 0}, {kTue0900 + 1h, 1234, 0}};
  // The third number says by how much a count may be off: 37 puts "~" before 400, while 0 leaves
  // 1,200 bare. The second path carries an escape sequence, and the third is long enough to be cut
  // at each size where the panel is shown.
  h.topPaths = {{"/", 1200, 0}, {"/x\x1b[2J", 400, 37}, {"/" + std::string(60, 'p'), 200, 0}};
  m.history[0] = h;
  struct Case {
    int width, height;
    bool shown;
  };
  // Height alone can decide: at 80 columns the panel is there with 24 rows and gone with 17. The
  // calls take the room from bodyArea, so width and height must both be set before it is called.
  const Case cases[] = {{120, 40, true}, {100, 30, true}, {200, 60, true},
                        {80, 24, true},  {80, 17, false}, {60, 20, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    m.width = c.width;
    m.height = c.height;
    const std::string body = renderHistory(m, Tab::kDay, "LAST 24 HOURS", bodyArea(m));
    EXPECT_EQ(body.find("TOP PATHS") != std::string::npos, c.shown) << body;
    // Colours are off in this test, so even a single ESC in the body would have come from a path.
    EXPECT_EQ(body.find('\x1b'), std::string::npos);
    // Checked at each size, also where TOP PATHS is gone: the panels that stay must not be pushed
    // out with it.
    EXPECT_NE(body.find("STATUS CODES"), std::string::npos) << body;
    if (!c.shown) continue;
    EXPECT_NE(body.find("1,200 "), std::string::npos) << body;
    EXPECT_NE(body.find("/x?[2J"), std::string::npos) << body;
    EXPECT_NE(body.find("~400 "), std::string::npos) << body;
    EXPECT_NE(body.find("/ppp"), std::string::npos) << body;
    // The start of the long path is shown, but the run of 60 letters must not appear whole.
    EXPECT_EQ(body.find(std::string(60, 'p')), std::string::npos) << body;
    EXPECT_NE(body.find("…"), std::string::npos) << body;
  }
}

TEST_F(HistoryView, RequestsWithoutBucketsShowAnEmptyChartFrame) {
  HistoryState h;
  h.loaded = true;
  h.loadedAt = kNow;
  // Three requests with no buckets to draw them in. Because the total isn't 0, the notice about
  // missing log entries does not apply and the view goes on to draw the chart frame and the
  // panels.
  h.stats = statsOf(3, 30);
  m.width = 100;
  m.history[0] = h;
  const auto ls = lines(renderHistory(m, Tab::kDay, "LAST 24 HOURS", bodyArea(m)));
  ASSERT_GE(ls.size(), 4u);
  EXPECT_EQ(ls[1].rfind("║ No data for this period.", 0), 0u) << ls[1];
  // The empty frame follows the same rule as a chart with bars: 100 columns less two.
  EXPECT_EQ(style::displayWidth(ls[0]), 98);
  EXPECT_EQ(style::displayWidth(ls[1]), 98);
  EXPECT_EQ(ls[0].rfind("╔", 0), 0u);
  EXPECT_EQ(ls[2].rfind("╚", 0), 0u);
  EXPECT_EQ(ls[3].rfind("LATENCY  p50 -  p90 -", 0), 0u) << ls[3];  // no durations in these stats
  EXPECT_EQ(ls[4].rfind("╔", 0), 0u);                               // the panels start under the latency line
  EXPECT_NE(ls[5].find("PERIOD STATS"), std::string::npos);
}

TEST_F(HistoryView, PeriodStatsPanel) {
  parser::Stats s = statsOf(1234567, 1536);
  // The double nearest to 0.05 lies slightly above it, so printing one decimal gives 0.1 and not
  // 0.0.
  s.avgDurationMs = 0.05;
  const auto ls = lines(renderPeriodStats(s));
  // A border, the title, a line between, the three figures and the closing border.
  ASSERT_EQ(ls.size(), 7u);
  EXPECT_EQ(ls[1].find("║ PERIOD STATS"), 0u);
  EXPECT_EQ(ls[3].find("║ Requests : 1,234,567"), 0u);
  EXPECT_EQ(ls[4].find("║ Transfer : 1.50 KB"), 0u);
  EXPECT_EQ(ls[5].find("║ Avg resp : 0.1ms"), 0u);  // printf rounding of 0.05
}

TEST_F(HistoryView, SortsACopyOfTheBuckets) {
  // The counts don't follow the time order, so rows sorted by count would come out differently
  // from rows sorted by time.
  const std::vector<parser::Bucket> buckets = {
      {kTue0900 + 2h, 1, 0}, {kTue0900, 2, 0}, {kTue0900 + 1h, 3, 0}};
  const auto rows = barRows(chartOf(m, buckets, 1h, "X", statsOf(6, 0)));
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_NE(rows[0].find("09:00"), std::string::npos);
  EXPECT_NE(rows[1].find("10:00"), std::string::npos);
  EXPECT_NE(rows[2].find("11:00"), std::string::npos);
  // The caller's list still begins with the 11:00 bucket. Had it been sorted in place, the 09:00
  // bucket with its count of 2 would be first.
  EXPECT_EQ(buckets[0].requests, 1);
}

}  // namespace
}  // namespace brenvik::tui
