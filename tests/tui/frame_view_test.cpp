#include <gtest/gtest.h>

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

const std::string kReset = "\x1b[0m";
std::string banner(const std::string& s) { return "\x1b[1;38;5;46m" + s + kReset; }
std::string title(const std::string& s) { return "\x1b[1;38;5;40m" + s + kReset; }
std::string green(const std::string& s) { return "\x1b[38;5;40m" + s + kReset; }
std::string amber(const std::string& s) { return "\x1b[38;5;214m" + s + kReset; }
std::string red(const std::string& s) { return "\x1b[38;5;160m" + s + kReset; }
std::string dim(const std::string& s) { return "\x1b[38;5;65m" + s + kReset; }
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
    m.now = [at = start + elapsed] { return at; };
  }
  // The header text with its default host, log and uptime.
  std::string headerText(const std::string& up, const std::string& cpu, const std::string& mem) {
    return banner("░▒▓ BRENVIK ▓▒░") + "  " + title("HOST: ") + "web1" + "  " + title("LOG: ") +
           dim("/var/log/caddy/access.log") + "  " + title("UP: ") + up + "  " + title("CPU: ") + cpu + "  " +
           title("MEM: ") + mem + "  " + green("connected");
  }

  const Clock::time_point start = Clock::time_point{} + 1'700'000'000s;
  Model m;
};

TEST_F(FrameViewTest, HeaderBeforeTheFirstSample) {
  // No load known yet, not a made-up zero. 94 cells of text on the
  // default 120 columns: 26 blanks, then the rule.
  const std::string text = headerText("0s", "—", "—");
  ASSERT_EQ(style::displayWidth(text), 94);
  EXPECT_EQ(renderHeader(m), text + std::string(26, ' ') + "\n" + rule("═", 120));
}

TEST_F(FrameViewTest, HeaderLevelsUseStrictComparisons) {
  struct Case {
    double cpu;
    std::int64_t used, total;
    std::string cpuText, memText;
  };
  const Case cases[] = {
      {50, 600, 1000, green("50.0%"), green("600/1000 MB (60%)")},
      {50.1, 605, 1000, amber("50.1%"), amber("605/1000 MB (60%)")},
      {80, 800, 1000, amber("80.0%"), amber("800/1000 MB (80%)")},
      {80.1, 801, 1000, red("80.1%"), red("801/1000 MB (80%)")},
      {12.5, 734, 1987, green("12.5%"), green("734/1987 MB (37%)")},
      {0, 5, 0, green("0.0%"), green("5/0 MB (0%)")},  // no total: no percentage
  };
  m.sampleKnown = true;
  for (const Case& c : cases) {
    m.cpu = c.cpu;
    m.memUsed = c.used;
    m.memTotal = c.total;
    const std::string header = renderHeader(m);
    EXPECT_NE(header.find(title("CPU: ") + c.cpuText + "  "), std::string::npos) << c.cpu;
    EXPECT_NE(header.find(title("MEM: ") + c.memText), std::string::npos) << c.used << "/" << c.total;
  }
}

TEST_F(FrameViewTest, HeaderUptimeRoundsToWholeSeconds) {
  struct Case {
    std::chrono::milliseconds elapsed;
    const char* want;
  };
  const Case cases[] = {{59400ms, "59s"}, {59500ms, "1m0s"}, {3726s, "1h2m6s"}, {26h + 3min + 7s, "26h3m7s"}};
  for (const Case& c : cases) {
    setElapsed(c.elapsed);
    EXPECT_NE(renderHeader(m).find(title("UP: ") + c.want + "  "), std::string::npos) << c.want;
  }
}

TEST_F(FrameViewTest, HeaderWidthsAndWrapping) {
  // Width 0: as wide as the text, the rule as long.
  m.width = 0;
  std::vector<std::string> lines = linesOf(renderHeader(m));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], rule("═", 94));
  // Narrower than the text: wrapped inside the block, one rule under it all.
  m.width = 40;
  lines = linesOf(renderHeader(m));
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines.back(), rule("═", 40));
  for (const std::string& line : lines) EXPECT_EQ(style::displayWidth(line), 40) << line;
  // Each wrapped line switches its colours off at its end.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::size_t lastEsc = lines[i].rfind('\x1b');
    if (lastEsc != std::string::npos) {
      EXPECT_EQ(lines[i].substr(lastEsc, 4), kReset) << lines[i];
    }
  }
}

TEST_F(FrameViewTest, HeaderDrawsOutsideTextSafely) {
  m.client = hostOnlyClient("ev\x1b]0;x\ail");
  m.logPath = "/tmp/\x1b[2Jlog";
  const std::string header = renderHeader(m);
  EXPECT_NE(header.find(title("HOST: ") + "ev?]0;x?il  "), std::string::npos);
  EXPECT_NE(header.find(dim("/tmp/?[2Jlog")), std::string::npos);
  m.client = nullptr;  // no connection (tests): no host name
  EXPECT_NE(renderHeader(m).find(title("HOST: ") + "  "), std::string::npos);
}

TEST_F(FrameViewTest, TabBarHighlightsOnlyTheActiveTab) {
  const auto inactive = [](const std::string& label) { return " " + dim(label) + " "; };
  const auto active = [](const std::string& label) {
    const std::string bg = "\x1b[48;5;40m";
    return bg + " " + kReset + "\x1b[1;38;5;16;48;5;40m" + label + kReset + bg + " " + kReset;
  };
  m.activeTab = Tab::kDay;
  const std::string bar = inactive("[1] LIVE") + " " + active("[2] 1 DAY") + " " + inactive("[3] 1 WEEK") +
                          " " + inactive("[4] ERRORS");
  ASSERT_EQ(style::displayWidth(bar), 48);
  EXPECT_EQ(renderTabBar(m), bar + std::string(72, ' ') + "\n" + rule("─", 120));

  m.activeTab = static_cast<Tab>(7);
  m.width = 0;
  EXPECT_EQ(renderTabBar(m), inactive("[1] LIVE") + " " + inactive("[2] 1 DAY") + " " +
                                 inactive("[3] 1 WEEK") + " " + inactive("[4] ERRORS") + "\n" +
                                 rule("─", 48));
}

TEST_F(FrameViewTest, ErrorScreenReplacesEverything) {
  m.err = Error::wrap("stream", Error("tail: \x1b[31mno such file"));
  const std::string on = "\x1b[38;5;160m";
  EXPECT_EQ(m.view(), on + "ERROR: stream: tail: ?[31mno such file" + kReset + "\n" + std::string(38, ' ') +
                          "\n" + on + "Press q to quit." + kReset + std::string(22, ' '));
}

TEST_F(FrameViewTest, ViewStacksHeaderTabBarBodyAndHelp) {
  const std::string help = dim("  [1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS   [Q] QUIT");
  // Outside 0..3: no body, five lines in all.
  m.activeTab = static_cast<Tab>(9);
  std::vector<std::string> lines = linesOf(m.view());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], rule("═", 120));
  EXPECT_EQ(lines[3], rule("─", 120));
  EXPECT_EQ(lines[4], help + std::string(120 - 59, ' '));

  m.activeTab = Tab::kLive;
  lines = linesOf(m.view());
  ASSERT_EQ(lines.size(), 4u + 9u + 1u);  // the LIVE STATS panel is nine lines tall
  EXPECT_NE(lines[5].find(title("LIVE STATS")), std::string::npos);
  EXPECT_EQ(lines.back(), help + std::string(120 - 59, ' '));
  for (const std::string& line : lines) EXPECT_EQ(style::displayWidth(line), 120);
}

}  // namespace
}  // namespace brenvik::tui
