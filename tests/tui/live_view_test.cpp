/*
 * Checks the text the LIVE tab draws, both as a whole body and panel by panel. The fixture holds a
 * model on a fixed clock; the tests fill its counters directly or by adding log entries, render,
 * and then compare whole lines or search for fragments. Panel tests hand their own Stats to one
 * render function and so depend on neither the model nor its clock. Colours are off at the start
 * of each test, and the two tests that check escapes switch them on after that.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "block_lines.h"
#include "parser/stats.h"
#include "style/color.h"
#include "style/width.h"
#include "tui/model.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

using testing::linesOf;

// Plain text (no escapes) keeps the layout goldens readable; the colours
// themselves are checked where they matter.
class LiveViewTest : public ::testing::Test {
 protected:
  // The colour profile is set by a free function and outlives the test, so it is put back here
  // before each one. Without that, a test that turned on 256 colours would leave escapes in the
  // next test's plain-text comparison.
  void SetUp() override {
    style::setColorProfile(style::ColorProfile::kNone);
    const Clock::time_point start = Clock::time_point{} + 1'700'000'000s;
    m.liveStart = start;
    // Forty seconds have passed since the start, the divisor behind the rates expected below.
    m.now = [start] { return start + 40s; };
  }
  Model m;
};

// The two lines above the panels carry no trailing padding. The panel rows are filled with blanks
// to the joined width of 81 cells (21 + 13 + 18 + 13 + 16), so the spaces at the ends of the last
// three rows are part of the expectation.
TEST_F(LiveViewTest, EmptyStateSideBySideWithTopsAligned) {
  const std::vector<std::string> want = {
      "REQ/SEC LAST 60s " + std::string(60, ' ') + " max 0",
      "LATENCY  p50 -  p90 -  p99 -  max -  5xx p99 -",
      "╔═══════════════════╗╔═══════════╗╔════════════════╗╔═══════════╗╔══════════════╗",
      "║ LIVE STATS        ║║ TOP HOSTS ║║ TOP REMOTE IPS ║║ TOP PATHS ║║ STATUS CODES ║",
      "║                   ║║           ║║                ║║           ║║              ║",
      "║ Requests  : 0     ║║ no data   ║║ no data        ║║ no data   ║║ 2xx : 0      ║",
      "║ Req/sec   : 0.00  ║╚═══════════╝╚════════════════╝╚═══════════╝║ 3xx : 0      ║",
      "║   last 10s: 0.00  ║                                            ║ 4xx : 0      ║",
      "║ Transfer  : 0 B   ║                                            ║ 5xx : 0      ║",
      "║ Speed     : 0 B/s ║                                            ╚══════════════╝",
      "║   last 10s: 0 B/s ║                                                            ",
      "║ Avg resp  : 0.0ms ║                                                            ",
      "╚═══════════════════╝                                                            ",
  };
  EXPECT_EQ(linesOf(renderLive(m, bodyArea(m))), want);
}

TEST_F(LiveViewTest, RatesCountFromLiveStart) {
  m.liveStats.totalRequests = 100;
  // 61440 bytes over 40 s is 1536 B/s, shown as 1.50 KB/s; 100 requests over 40 s is 2.50 a
  // second.
  m.liveStats.totalBytes = 61440;  // 60 KB over 40 s
  m.liveStats.avgDurationMs = 12.34;
  const std::string body = renderLive(m, bodyArea(m));
  // The space that closes each searched text proves the figure ends there, with no further digit
  // or unit.
  EXPECT_NE(body.find("Requests  : 100 "), std::string::npos);
  EXPECT_NE(body.find("Req/sec   : 2.50 "), std::string::npos);
  EXPECT_NE(body.find("Transfer  : 60.00 KB "), std::string::npos);
  EXPECT_NE(body.find("Speed     : 1.50 KB/s "), std::string::npos);
  EXPECT_NE(body.find("Avg resp  : 12.3ms "), std::string::npos);

  // The totals stay at 100 requests and 60 KB, so the zeros come from the zero elapsed time and
  // not from empty counters.
  m.now = [start = m.liveStart] { return start; };  // no time elapsed yet: no rates
  const std::string atStart = renderLive(m, bodyArea(m));
  EXPECT_NE(atStart.find("Req/sec   : 0.00 "), std::string::npos);
  EXPECT_NE(atStart.find("Speed     : 0 B/s "), std::string::npos);
}

// The latency line: each figure in the unit that keeps three digits, the
// 5xx figure only when there was a 5xx answer, and the line cut to the width.
TEST_F(LiveViewTest, LatencyLineOfTheLiveDurations) {
  parser::LogEntry e;
  e.request.host = "a.test";
  // Ranks 50 and 90 of the 100 fall among the 98 fast answers; rank 99 falls on one of the two
  // slow ones.
  for (int i = 1; i <= 100; ++i) {
    e.status = 200;
    e.duration = i <= 98 ? 0.0005 : 2.5;  // p50 0.5 ms, p99 2.5 s
    m.liveStats.add(e);
  }
  using parser::DurationHistogram;
  // The expected figure goes through the histogram's own bucket and back, because the line shows a
  // bucket's value and not the exact duration. The test therefore holds without knowing the bucket
  // bounds.
  const auto shown = [](double seconds) {
    return formatLatency(DurationHistogram::valueMs(DurationHistogram::indexOf(seconds)));
  };
  EXPECT_EQ(latencyLine(m.liveStats, 120), "LATENCY  p50 " + shown(0.0005) + "  p90 " + shown(0.0005) +
                                               "  p99 " + shown(2.5) + "  max " + shown(2.5) + "  5xx p99 -");
  EXPECT_EQ(shown(2.5).back(), 's');
  EXPECT_TRUE(shown(0.0005).ends_with("ms"));
  // With a single 5xx answer, its own duration is the 99th percentile of that class.
  e.status = 502;
  e.duration = 0.0123;
  m.liveStats.add(e);
  EXPECT_TRUE(latencyLine(m.liveStats, 120).ends_with("5xx p99 " + shown(0.0123)));
  EXPECT_EQ(style::displayWidth(latencyLine(m.liveStats, 30)), 30);
  EXPECT_EQ(linesOf(renderLive(m, bodyArea(m)))[1], latencyLine(m.liveStats, 120));
}

// The address panel says which address it ranks.
TEST_F(LiveViewTest, TopIPsTitleSaysWhichAddress) {
  struct Case {
    std::int64_t clientIPRequests;
    const char* title;
  };
  // Out of 10 requests: none with a client address, all of them, and a mix of both.
  const Case cases[] = {{0, "TOP REMOTE IPS"}, {10, "TOP CLIENT IPS"}, {3, "TOP CLIENT/REMOTE IPS"}};
  for (const Case& c : cases) {
    m.liveStats.totalRequests = 10;
    m.liveStats.clientIPRequests = c.clientIPRequests;
    EXPECT_EQ(topIPsTitle(m.liveStats), c.title);
    EXPECT_NE(renderLive(m, bodyArea(m)).find(std::string("║ ") + c.title + " "), std::string::npos)
        << c.title;
  }
}

TEST_F(LiveViewTest, ValuesAreGreenLabelsPlain) {
  style::setColorProfile(style::ColorProfile::kAnsi256);
  m.liveStats.totalRequests = 1234;
  const std::string body = renderLive(m, bodyArea(m));
  EXPECT_NE(body.find("\x1b[1;38;5;40mLIVE STATS\x1b[0m"), std::string::npos);
  // The escape opens after the label, so only the value is coloured; 1,234 requests over 40 s give
  // the 30.85 below.
  EXPECT_NE(body.find("Requests  : \x1b[38;5;40m1,234\x1b[0m"), std::string::npos);
  EXPECT_NE(body.find("Req/sec   : \x1b[38;5;40m30.85\x1b[0m"), std::string::npos);
  EXPECT_NE(body.find("\x1b[38;5;65mno data\x1b[0m"), std::string::npos);
}

TEST_F(LiveViewTest, TopHostsRanksAndCutsNames) {
  parser::Stats stats;
  // Ten hosts in no useful order. Rows rank by count, ties by name, and stop at eight: a precedes
  // b at 5, and of the seven hosts with one request y and z drop out.
  stats.topHosts = {{"b.example", 5}, {"a.example", 5}, {"c.example", 3}, {"z", 1}, {"y", 1},
                    {"x", 1},         {"w", 1},         {"v", 1},         {"u", 1}, {"t", 1}};
  const std::vector<std::string> lines = linesOf(renderTopHosts(stats));
  // Skips the top border, title and blank line, and leaves out the bottom border.
  std::vector<std::string> rows(lines.begin() + 3, lines.end() - 1);
  const auto row = [](std::string name, const char* count) {
    name.resize(30, ' ');
    return "║ " + name + " " + count + " ║";
  };
  EXPECT_EQ(rows, (std::vector<std::string>{row("a.example", "5"), row("b.example", "5"),
                                            row("c.example", "3"), row("t", "1"), row("u", "1"),
                                            row("v", "1"), row("w", "1"), row("x", "1")}));
}

TEST_F(LiveViewTest, HostNamesWiderThanThirtyCellsAreCut) {
  struct Case {
    std::string host;
    std::string shown;
  };
  auto times = [](std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
  };
  const std::string e = "\xc3\xa9";         // two bytes, one cell
  const std::string wide = "\xe6\x97\xa5";  // 日: three bytes, two cells
  // A cut name has 29 cells for its text and one for the ellipsis. Fourteen wide characters take
  // 28, so with the ellipsis the name fills 29 cells and the last one is padding.
  const Case cases[] = {
      {std::string(30, 'h'), std::string(30, 'h')},
      {std::string(31, 'h'), std::string(29, 'h') + "…"},
      {times(e, 16), times(e, 16)},  // 32 bytes but 16 cells: not cut
      {times(e, 31), times(e, 29) + "…"},
      {times(wide, 15), times(wide, 15)},           // exactly 30 cells
      {times(wide, 16), times(wide, 14) + "…"},     // the 15th would straddle the ellipsis
      {"evil\x1b[2J.example", "evil?[2J.example"},  // no escapes reach the terminal
  };
  for (const Case& c : cases) {
    parser::Stats stats;
    stats.topHosts = {{c.host, 1}};
    const std::vector<std::string> lines = linesOf(renderTopHosts(stats));
    ASSERT_EQ(lines.size(), 5u);
    const std::string& row = lines[3];
    // The offset is in bytes: the border character takes three and the space one, hence 4.
    EXPECT_EQ(row.substr(0, 4 + c.shown.size()), "║ " + c.shown) << c.host;
    // The name column is 30 cells wide whatever the bytes.
    EXPECT_EQ(style::displayWidth(row), 2 + 30 + 1 + 1 + 2) << c.host;
  }
}

TEST_F(LiveViewTest, TopIPsAreNotCut) {
  parser::Stats stats;
  const std::string address = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
  stats.topIPs = {{address, 1234}, {"10.0.0.1", 7}};
  const std::vector<std::string> lines = linesOf(renderTopIPs(stats));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[1].substr(0, std::string("║ TOP REMOTE IPS").size()), "║ TOP REMOTE IPS");
  EXPECT_EQ(lines[3], "║ " + address + " 1,234 ║");
  // The short address is padded to 20 cells before its count, while the 39-cell one pushes its own
  // count to the right. The 23 blanks then bring this row to the other's 45 cells (39 + 1 + 5).
  EXPECT_EQ(lines[4], "║ 10.0.0.1             7" + std::string(23, ' ') + " ║");
}

TEST_F(LiveViewTest, StatusCodesByClass) {
  parser::Stats stats;
  // 101 and 0 belong to no row. Codes from 600 up count as 5xx: 6 + 7 + 8 = 21.
  stats.statusCodes = {{101, 1}, {0, 2},   {200, 3}, {299, 1}, {301, 4},
                       {404, 5}, {499, 1}, {500, 6}, {600, 7}, {999, 8}};
  const std::vector<std::string> lines = linesOf(renderStatusCodes(stats));
  EXPECT_EQ(lines, (std::vector<std::string>{"╔══════════════╗", "║ STATUS CODES ║", "║              ║",
                                             "║ 2xx : 4      ║", "║ 3xx : 4      ║", "║ 4xx : 6      ║",
                                             "║ 5xx : 21     ║", "╚══════════════╝"}));

  // The same counts are drawn again in colour, each class in its own: 40, 65, 214 and 160.
  style::setColorProfile(style::ColorProfile::kAnsi256);
  const std::string styled = renderStatusCodes(stats);
  EXPECT_NE(styled.find("2xx : \x1b[38;5;40m4\x1b[0m"), std::string::npos);
  EXPECT_NE(styled.find("3xx : \x1b[38;5;65m4\x1b[0m"), std::string::npos);
  EXPECT_NE(styled.find("4xx : \x1b[38;5;214m6\x1b[0m"), std::string::npos);
  EXPECT_NE(styled.find("5xx : \x1b[38;5;160m21\x1b[0m"), std::string::npos);
}

}  // namespace
}  // namespace brenvik::tui
