// Whole frames: golden files of every state at four terminal sizes, and the
// rules every frame keeps at every size.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "block_lines.h"
#include "dashboard_fixture.h"
#include "golden_frame.h"
#include "style/color.h"
#include "style/width.h"
#include "tui/model.h"
#include "tui/views.h"
#include "view_test.h"

namespace brenvik::tui {
namespace {

using testing::expectGoldenFrame;
using testing::filterFixtureModel;
using testing::FilterState;
using testing::filterStateName;
using testing::fixtureModel;
using testing::FrameState;
using testing::frameStateName;
using testing::kFilterStates;
using testing::kFrameStates;

class FrameLayout : public testing::PlainTerminalTest {};

TEST_F(FrameLayout, GoldenFrames) {
  const int sizes[][2] = {{80, 24}, {100, 30}, {120, 40}, {200, 60}};
  for (const FrameState state : kFrameStates) {
    for (const auto& [w, h] : sizes) {
      expectGoldenFrame(frameStateName(state), w, h, renderFrame(fixtureModel(state, w, h)));
    }
  }
}

// The filter's frames at two sizes: LIVE and ERRORS of one host, LIVE of a
// prefix with its note, 1 DAY of one host, the prefix line.
TEST_F(FrameLayout, GoldenFilterFrames) {
  const int sizes[][2] = {{80, 24}, {120, 40}};
  for (const FilterState state : kFilterStates) {
    for (const auto& [w, h] : sizes) {
      expectGoldenFrame(filterStateName(state), w, h, renderFrame(filterFixtureModel(state, w, h)));
    }
  }
}

TEST_F(FrameLayout, EveryFrameFitsItsTerminal) {
  const int heights[] = {12, 13, 15, 17, 20, 24, 30, 40, 60};
  const std::vector<std::string> titles[] = {
      {"LIVE STATS", "TOP HOSTS", "TOP REMOTE IPS", "TOP PATHS", "STATUS CODES", "REQ/SEC LAST 60s"},  // LIVE
      {"REQUESTS / 1H", "PERIOD STATS", "TOP HOSTS", "TOP REMOTE IPS", "STATUS CODES"},  // 1 DAY
      {"REQUESTS / 6H", "PERIOD STATS", "TOP HOSTS", "TOP CLIENT IPS", "STATUS CODES"},  // 1 WEEK
      {"RECENT 4xx/5xx ERRORS", "TIME", "STATUS", "URI", "TOP ERROR PATHS"},             // ERRORS
  };
  // TOP PATHS gives way on 1 DAY and 1 WEEK below these sizes.
  constexpr int kPathsWidth = 100, kPathsHeight = 30;
  // Every state of the dashboard, and every state of the host filter.
  struct Drawn {
    std::string name;
    std::function<Model(int, int)> model;
    FrameState state;                   // of the frame under the filter
    std::optional<FilterState> filter;  // none: all hosts
  };
  std::vector<Drawn> drawn;
  for (const FrameState state : kFrameStates) {
    drawn.push_back({frameStateName(state), [state](int w, int h) { return fixtureModel(state, w, h); },
                     state, std::nullopt});
  }
  for (const FilterState state : kFilterStates) {
    // A history that loads draws as the loading frame does (no panels).
    const FrameState base = state == FilterState::kErrorsHost   ? FrameState::kErrors
                            : state == FilterState::kDayHost    ? FrameState::kDay
                            : state == FilterState::kDayLoading ? FrameState::kLoading
                                                                : FrameState::kLive;
    drawn.push_back({filterStateName(state),
                     [state](int w, int h) { return filterFixtureModel(state, w, h); }, base, state});
  }
  for (const bool colour : {false, true}) {
    style::setColorProfile(colour ? style::ColorProfile::kAnsi256 : style::ColorProfile::kNone);
    for (const Drawn& d : drawn) {
      const FrameState state = d.state;
      // Built once: only the terminal's size changes below.
      Model model = d.model(80, 24);
      // Every width in plain text; in colour every seventh (escapes take no room).
      for (int w = 40; w <= 220; w += colour ? 7 : 1) {
        for (const int h : heights) {
          SCOPED_TRACE(d.name + " at " + std::to_string(w) + "x" + std::to_string(h) +
                       (colour ? " in colour" : ""));
          model.width = w;
          model.height = h;
          const std::vector<std::string> lines = renderFrame(model);
          ASSERT_LE(lines.size(), static_cast<std::size_t>(h));
          for (const std::string& line : lines) ASSERT_LE(style::displayWidth(line), w) << line;
          if (state == FrameState::kError) {
            ASSERT_NE(lines.back().find("Press q to quit."), std::string::npos);
            continue;
          }
          ASSERT_EQ(lines.size(), static_cast<std::size_t>(h));
          ASSERT_EQ(style::displayWidth(lines[0]), w);
          const std::string& help = lines.back();
          if (d.filter == FilterState::kPrefixLine) {
            // The line being typed takes the help line's place, its end in sight.
            ASSERT_NE(help.find("HOST PREFIX: "), std::string::npos) << help;
            ASSERT_NE(help.find("api.ex"), std::string::npos) << help;
          } else {
            ASSERT_TRUE(help.find("[Q] QUIT") != std::string::npos ||
                        help.find("any key closes this help") != std::string::npos)
                << help;
          }
          // The header never gives up the filter: the figures are its host's.
          if (d.filter) {
            ASSERT_NE(lines[0].find("FILTER: "), std::string::npos) << lines[0];
          }
          if (colour || w < 80 || h < 24) continue;
          const int tab = static_cast<int>(model.activeTab);
          std::string all;
          for (const std::string& line : lines) all += line + "\n";
          if (d.filter == FilterState::kDayLoading) {
            // The choice's history loads: said so, and no figures of all hosts meanwhile.
            ASSERT_NE(all.find("LOADING HISTORY OF api.example.com"), std::string::npos) << all;
            ASSERT_EQ(all.find("PERIOD STATS"), std::string::npos) << all;
          }
          if (state == FrameState::kLoading || state == FrameState::kKeyHelp) continue;
          for (const std::string& title : titles[tab])
            ASSERT_NE(all.find(title), std::string::npos) << title << "\n" << all;
          if ((model.activeTab == Tab::kDay || model.activeTab == Tab::kWeek) && w >= kPathsWidth &&
              h >= kPathsHeight) {
            ASSERT_NE(all.find("TOP PATHS"), std::string::npos) << all;
          }
          if (d.filter == FilterState::kLivePrefix) {
            ASSERT_NE(all.find("api.*: counted since 18:45:05 only"), std::string::npos) << all;
          }
          // A panel is never cut at the right: its top corners come in pairs.
          for (const std::string& line : lines) {
            const auto count = [&](const char* s) {
              int n = 0;
              for (std::size_t p = line.find(s); p != std::string::npos; p = line.find(s, p + 1)) ++n;
              return n;
            };
            ASSERT_EQ(count("╔"), count("╗")) << line;
            ASSERT_EQ(count("╚"), count("╝")) << line;
          }
        }
      }
    }
  }
}

TEST_F(FrameLayout, BelowTheSmallestSizeOneNotice) {
  const int sizes[][2] = {{39, 24}, {80, 11}, {10, 3}, {0, 0}, {39, 11}};
  for (const auto& [w, h] : sizes) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    const std::vector<std::string> lines = renderFrame(fixtureModel(FrameState::kLive, w, h));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_LE(style::displayWidth(lines[0]), w);
    if (w >= 31) {
      EXPECT_EQ(lines[0], "terminal too small (need 40×12)");
    }
  }
}

}  // namespace
}  // namespace brenvik::tui
