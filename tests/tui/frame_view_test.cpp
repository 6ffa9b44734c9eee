/*
 * Checks the text that frames the terminal screen: header, tab bar, error screen, and how the
 * whole view stacks them with a body and a help line. The fixture fills a Model with a fixed host,
 * log path and clock; a test changes a few fields and compares what renderHeader, renderTabBar or
 * Model::view returns with expected strings. The small colour helpers spell out those strings byte
 * by byte, so a changed palette or run order shows as a mismatch. The colour profile is shared
 * state outside the Model, which is why the fixture sets it again before each test.
 */
#include <gtest/gtest.h>

#include <functional>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "block_lines.h"
#include "style/color.h"
#include "style/width.h"
#include "tui/model.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

// Closes each coloured run in the expected strings. A run that ended without it would let its
// colour leak into the blanks or the field after it.
const std::string kReset = "\x1b[0m";
std::string banner(const std::string& s) { return "\x1b[1;38;5;46m" + s + kReset; }
std::string title(const std::string& s) { return "\x1b[1;38;5;40m" + s + kReset; }
std::string green(const std::string& s) { return "\x1b[38;5;40m" + s + kReset; }
std::string amber(const std::string& s) { return "\x1b[38;5;214m" + s + kReset; }
std::string red(const std::string& s) { return "\x1b[38;5;160m" + s + kReset; }
std::string dim(const std::string& s) { return "\x1b[38;5;65m" + s + kReset; }
// A rule is one colour run around n pieces, not n runs. The piece is a string because a
// box-drawing glyph takes several bytes in UTF-8; for glyphs one cell wide, n is also the width in
// cells.
std::string rule(const char* piece, int n) {
  std::string out = "\x1b[38;5;28m";
  for (int i = 0; i < n; ++i) out += piece;
  return out + kReset;
}

using testing::linesOf;

// A client without a connection, for its host name.
std::shared_ptr<ssh::Client> hostOnlyClient(const std::string& host) {
  return std::make_shared<ssh::Client>(nullptr, host);
}

// Gives each test a new Model with the same starting values. SetUp sets the colour profile again
// because HeaderNeverWrapsAndGivesUpFieldsInOrder turns colours off, and that setting would
// otherwise outlive the test.
class FrameViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    style::setColorProfile(style::ColorProfile::kAnsi256);
    m.client = hostOnlyClient("web1");
    m.logPath = "/var/log/caddy/access.log";
    m.liveStart = start;
    setElapsed(0ms);
  }
  void setElapsed(std::chrono::milliseconds elapsed) {
    // The instant is worked out once and held by value, so the clock stands still until the next
    // setElapsed. With liveStart equal to start, the uptime in the header is exactly the elapsed
    // value.
    m.now = [at = start + elapsed] { return at; };
  }
  // The header text with its default host, log and uptime.
  std::string headerText(const std::string& up, const std::string& cpu, const std::string& mem) {
    // Fields are separated by two blanks outside any colour run. Only the labels, the banner, the
    // link state and the log path are coloured here; the caller passes cpu and mem with their own
    // colour, or plain for the dash.
    return banner("░▒▓ BRENVIK ▓▒░") + "  " + title("HOST: ") + "web1  " + green("connected") + "  " +
           title("LOG: ") + dim("/var/log/caddy/access.log") + "  " + title("UP: ") + up + "  " +
           title("CPU: ") + cpu + "  " + title("MEM: ") + mem;
  }

  const Clock::time_point start = Clock::time_point{} + 1'700'000'000s;
  Model m;
};

TEST_F(FrameViewTest, HeaderBeforeTheFirstSample) {
  // No load known yet, not a made-up zero. 94 cells of text on the
  // default 120 columns: 26 blanks, then the rule.
  const std::string text = headerText("0s", "—", "—");
  // Escape sequences take no cells and each block glyph of the banner takes one. Stopping here on
  // a wrong width keeps the next check readable, since its 26 blanks are 120 - 94.
  ASSERT_EQ(style::displayWidth(text), 94);
  EXPECT_EQ(renderHeader(m), text + std::string(26, ' ') + "\n" + rule("═", 120));
}

TEST_F(FrameViewTest, HeaderLevelsUseStrictComparisons) {
  struct Case {
    double cpu;
    std::int64_t used, total;
    std::string cpuText, memText;
  };
  // 50% CPU and 60% memory are still green, and 80% is still amber for both; the next level begins
  // just above. The memory colour goes by the unrounded share: 605/1000 is 60.5%, prints as 60%
  // and is amber all the same. 734/1987 is 36.94% and prints as 37%, so the figure is rounded, not
  // cut off.
  const Case cases[] = {
      {50, 600, 1000, green("50.0%"), green("600/1000 MB (60%)")},
      {50.1, 605, 1000, amber("50.1%"), amber("605/1000 MB (60%)")},
      {80, 800, 1000, amber("80.0%"), amber("800/1000 MB (80%)")},
      {80.1, 801, 1000, red("80.1%"), red("801/1000 MB (80%)")},
      {12.5, 734, 1987, green("12.5%"), green("734/1987 MB (37%)")},
      {0, 5, 0, green("0.0%"), green("5/0 MB (0%)")},  // no total: no percentage
  };
  // Without a known sample the header draws dashes instead of figures. The longest text in these
  // cases takes 114 of the 120 cells, so no field is dropped or shortened.
  m.sampleKnown = true;
  for (const Case& c : cases) {
    m.cpu = c.cpu;
    m.memUsed = c.used;
    m.memTotal = c.total;
    const std::string header = renderHeader(m);
    // The two blanks after the figure show that the field ends there. MEM is the last field, so
    // its check has no separator to look for.
    EXPECT_NE(header.find(title("CPU: ") + c.cpuText + "  "), std::string::npos) << c.cpu;
    EXPECT_NE(header.find(title("MEM: ") + c.memText), std::string::npos) << c.used << "/" << c.total;
  }
}

TEST_F(FrameViewTest, HeaderUptimeRoundsToWholeSeconds) {
  struct Case {
    std::chrono::milliseconds elapsed;
    const char* want;
  };
  // Rounding comes before the split into units, so 59.5 s becomes 1m0s and not 60s. 3726 s is 3600
  // + 2 * 60 + 6. Hours are not folded into days: 26 of them stay 26h.
  const Case cases[] = {{59400ms, "59s"}, {59500ms, "1m0s"}, {3726s, "1h2m6s"}, {26h + 3min + 7s, "26h3m7s"}};
  for (const Case& c : cases) {
    setElapsed(c.elapsed);
    EXPECT_NE(renderHeader(m).find(title("UP: ") + c.want + "  "), std::string::npos) << c.want;
  }
}

TEST_F(FrameViewTest, HeaderNeverWrapsAndGivesUpFieldsInOrder) {
  // With colours off a label and its value are adjacent bytes, so a plain search for "HOST: web1"
  // works and the wanted lines can be written as they appear.
  style::setColorProfile(style::ColorProfile::kNone);
  m.sampleKnown = true;
  m.cpu = 12.5;
  m.memUsed = 794;
  m.memTotal = 24102;
  setElapsed(3725s);
  // Exact points: everything; the path cut in the middle; the path whole
  // once the uptime has gone; at 29 columns the host and its link state.
  struct Case {
    int width;
    std::string want;
  };
  // The full line takes 118 cells and fits in 119. At 114 the path shrinks from 25 cells to 21,
  // which saves exactly the four that are missing. At 112 the uptime goes instead, 12 cells with
  // its separator, and the whole path fits again in 106. At 29 neither the banner name nor the
  // memory share fits beside the host, as each would need 30 cells.
  const Case cases[] = {
      {119,
       "░▒▓ BRENVIK ▓▒░  HOST: web1  connected  LOG: /var/log/caddy/access.log  UP: 1h2m5s  CPU: 12.5%  "
       "MEM: "
       "794/24102 MB (3%)"},
      {114,
       "░▒▓ BRENVIK ▓▒░  HOST: web1  connected  LOG: /var/log/c…access.log  UP: 1h2m5s  CPU: 12.5%  MEM: "
       "794/24102 MB (3%)"},
      {112,
       "░▒▓ BRENVIK ▓▒░  HOST: web1  connected  LOG: /var/log/caddy/access.log  CPU: 12.5%  MEM: 794/24102 "
       "MB (3%)"},
      {40, "BRENVIK  HOST: web1  connected  MEM: 3%"},
      {29, "HOST: web1  connected"},
  };
  for (const Case& c : cases) {
    m.width = c.width;
    const std::vector<std::string> lines = linesOf(renderHeader(m));
    ASSERT_EQ(lines.size(), 2u) << c.width;
    // The wanted text is never wider than its case's width. A wider one would give a negative
    // count here, which the cast turns into a huge string size.
    EXPECT_EQ(lines[0],
              c.want + std::string(static_cast<std::size_t>(c.width - style::displayWidth(c.want)), ' '));
  }
  // Every width: one line and the rule, the link state always there, and a
  // field only while every field kept longer is there too.
  const char* const keptLonger[] = {"connected", "HOST: web1", "MEM:", "CPU:", "LOG:", "UP:"};
  // The few exact cases could miss a width at which the header wraps or drops the wrong field, so
  // every width from 24 to 140 is tried.
  for (int width = 24; width <= 140; ++width) {
    SCOPED_TRACE(width);
    m.width = width;
    const std::vector<std::string> lines = linesOf(renderHeader(m));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(style::displayWidth(lines[0]), width) << lines[0];
    EXPECT_NE(lines[0].find("connected"), std::string::npos) << lines[0];
    // The list runs from the field kept longest to the one given up first. Checking each field
    // against its left neighbour is enough: UP needs LOG, LOG needs CPU, and so on down to the
    // link state, so no gap can open in the chain.
    for (std::size_t i = 1; i < std::size(keptLonger); ++i) {
      if (lines[0].find(keptLonger[i]) != std::string::npos) {
        EXPECT_NE(lines[0].find(keptLonger[i - 1]), std::string::npos) << keptLonger[i] << ": " << lines[0];
      }
    }
    // A shortened path keeps its start and its file name.
    const auto log = lines[0].find("LOG: ");
    if (log != std::string::npos) {
      // Skips the five characters of "LOG: " and stops at the two blanks that end the field. The
      // path holds no double blank, so the first pair found is the separator.
      const std::string path = lines[0].substr(log + 5, lines[0].find("  ", log) - log - 5);
      EXPECT_TRUE(path == "/var/log/caddy/access.log" ||
                  (path.starts_with("/var/log/") && path.ends_with("access.log") &&
                   path.find("…") != std::string::npos))
          << path;
    }
  }
}

TEST_F(FrameViewTest, HeaderDrawsOutsideTextSafely) {
  // ESC ] 0 ; text BEL would set the window title of many terminals. Each of the two control
  // characters turns into one "?", while the printable characters between them stay: "ev?]0;x?il".
  m.client = hostOnlyClient("ev\x1b]0;x\ail");
  m.logPath = "/tmp/\x1b[2Jlog";
  const std::string header = renderHeader(m);
  EXPECT_NE(header.find(title("HOST: ") + "ev?]0;x?il  " + green("connected")), std::string::npos);
  EXPECT_NE(header.find(dim("/tmp/?[2Jlog")), std::string::npos);
  m.client = nullptr;  // no connection (tests): no host name
  EXPECT_NE(renderHeader(m).find(title("HOST: ") + "  " + green("connected")), std::string::npos);
}

TEST_F(FrameViewTest, TabBarHighlightsOnlyTheActiveTab) {
  const auto inactive = [](const std::string& label) { return " " + dim(label) + " "; };
  // The active tab is three runs: a blank on the background colour, the bold label on the same
  // background, and another blank. An inactive tab has plain blanks around its label, so both
  // forms take the same number of cells.
  const auto active = [](const std::string& label) {
    const std::string bg = "\x1b[48;5;40m";
    return bg + " " + kReset + "\x1b[1;38;5;16;48;5;40m" + label + kReset + bg + " " + kReset;
  };
  // The tabs take 10, 11, 12 and 12 cells including their side blanks, and three single blanks
  // stand between them: 48 in all. The other 72 of the 120 columns are padding.
  m.activeTab = Tab::kDay;
  const std::string bar = inactive("[1] LIVE") + " " + active("[2] 1 DAY") + " " + inactive("[3] 1 WEEK") +
                          " " + inactive("[4] ERRORS");
  ASSERT_EQ(style::displayWidth(bar), 48);
  EXPECT_EQ(renderTabBar(m), bar + std::string(72, ' ') + "\n" + rule("─", 120));

  // A value that matches no tab highlights none of them. At width 0 there is nothing to pad to, so
  // the bar keeps its own 48 cells and the rule takes its length from the bar.
  m.activeTab = static_cast<Tab>(7);
  m.width = 0;
  EXPECT_EQ(renderTabBar(m), inactive("[1] LIVE") + " " + inactive("[2] 1 DAY") + " " +
                                 inactive("[3] 1 WEEK") + " " + inactive("[4] ERRORS") + "\n" +
                                 rule("─", 48));
}

TEST_F(FrameViewTest, ErrorScreenReplacesEverything) {
  // wrap puts "stream: " before the inner message. The ESC in that message becomes "?", and the
  // rest of the sequence stays as ordinary text, so the error line has 38 cells and 82 blanks
  // after it.
  m.err = Error::wrap("stream", Error("tail: \x1b[31mno such file"));
  const std::string on = "\x1b[38;5;160m";
  // Every line as wide as the terminal.
  EXPECT_EQ(m.view(), on + "ERROR: stream: tail: ?[31mno such file" + kReset + std::string(82, ' ') + "\n" +
                          std::string(120, ' ') + "\n" + on + "Press q to quit." + kReset +
                          std::string(104, ' '));
}

// Outside text in every place the frame draws it (error texts of the
// screen and of each tab, the header's host and log path) reaches the
// terminal without its escape sequences, C1 controls and bidi controls.
TEST_F(FrameViewTest, OutsideTextNeverCarriesControlsIntoTheFrame) {
  // The literal is split after \x9b because a hex escape takes in all hex digits that follow, and
  // "31" would become part of it. The bytes c2 9b are U+009B in UTF-8, a one-character form of ESC
  // [.
  const std::string hostile =
      "x\x1b]0;pwned\x07\x1b[2J\xc2\x9b"
      "31m\u202Egnp.exe\u2066\u200F\r\nsecond line";
  // A bare ESC is not listed, since the frame's own colours use it, and neither is the line feed
  // that separates the rows. What remains can only have come from the outside text.
  const std::vector<std::string> forbidden = {"\x1b]",  "\x07",   "\x1b[2J", "\xc2\x9b",
                                              "\u202E", "\u2066", "\u200F",  "\r"};
  // Sets both the loaded flag and the error, so the slot reads as a load that finished and failed.
  // 1 DAY and ERRORS both use slot 0, 1 WEEK uses slot 1.
  const auto failedLoad = [&](Model& m, Tab tab, int slot) {
    m.activeTab = tab;
    m.history[slot].loaded = true;
    m.history[slot].err = Error(hostile);
  };
  struct Case {
    const char* name;
    std::function<void(Model&)> prepare;
  } cases[] = {
      {"error screen", [&](Model& m) { m.err = Error::wrap("stream", Error(hostile)); }},
      {"1 DAY", [&](Model& m) { failedLoad(m, Tab::kDay, 0); }},
      {"1 WEEK", [&](Model& m) { failedLoad(m, Tab::kWeek, 1); }},
      {"ERRORS", [&](Model& m) { failedLoad(m, Tab::kErrors, 0); }},
      {"host", [&](Model& m) { m.client = hostOnlyClient(hostile); }},
      {"log path", [&](Model& m) { m.logPath = hostile; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case works on its own copy. If the error of the first case stayed in the model, its
    // screen would replace the tabs and the header that the later cases look at.
    Model model = m;
    c.prepare(model);
    const std::string frame = model.view();
    EXPECT_NE(frame.find("pwned"), std::string::npos) << frame;  // the text is there, made harmless
    for (const std::string& bad : forbidden) EXPECT_EQ(frame.find(bad), std::string::npos) << frame;
  }
}

TEST_F(FrameViewTest, ViewStacksHeaderTabBarBodyAndHelp) {
  const std::string help =
      dim("  [1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS   [Q] QUIT   [f F /] HOST   [?] HELP");
  // Outside 0..3: no body; blank lines fill the 40 rows up to the help line.
  m.activeTab = static_cast<Tab>(9);
  std::vector<std::string> lines = linesOf(m.view());
  // Rows 0 and 1 are the header and its rule, rows 2 and 3 the tab bar and its rule, and row 39
  // the help line. That leaves rows 4 to 38 for the body, 35 in all.
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_EQ(lines[1], rule("═", 120));
  EXPECT_EQ(lines[3], rule("─", 120));
  for (std::size_t i = 4; i < 39; ++i) EXPECT_EQ(lines[i], std::string(120, ' ')) << i;
  EXPECT_EQ(lines[39], help + std::string(120 - 85, ' '));

  m.activeTab = Tab::kLive;
  lines = linesOf(m.view());
  ASSERT_EQ(lines.size(), 40u);
  EXPECT_NE(lines[4].find(title("REQ/SEC LAST 60s")), std::string::npos);
  EXPECT_NE(lines[5].find(title("LATENCY")), std::string::npos);
  EXPECT_NE(lines[7].find(title("LIVE STATS")), std::string::npos);
  EXPECT_EQ(lines.back(), help + std::string(120 - 85, ' '));
  // The colours differ from row to row but the display width may not: a row of more than 120 cells
  // would wrap and push the help line off the screen.
  for (const std::string& line : lines) EXPECT_EQ(style::displayWidth(line), 120);
}

}  // namespace
}  // namespace brenvik::tui
