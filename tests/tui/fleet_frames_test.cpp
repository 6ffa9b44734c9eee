// Whole frames of a fleet: golden files at 80x24 and 120x40, and the rules
// every frame keeps at every size.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "block_lines.h"
#include "fleet_fixture.h"
#include "golden_frame.h"
#include "style/color.h"
#include "style/width.h"
#include "tui/fleet.h"
#include "view_test.h"

namespace brenvik::tui {
namespace {

using testing::expectGoldenFrame;
using testing::fixtureFleet;
using testing::linesOf;

class FleetFrames : public testing::PlainTerminalTest {};

struct FleetState {
  const char* name;
  Tab tab;
  bool narrowed = false;
  bool help = false;
};
constexpr FleetState kStates[] = {
    {"fleet_live", Tab::kLive},
    {"fleet_day", Tab::kDay},
    {"fleet_errors", Tab::kErrors},
    {"fleet_narrowed_live", Tab::kLive, true},
    {"fleet_keys", Tab::kLive, false, true},
};

Fleet fleetIn(const FleetState& s, int w, int h) {
  Fleet f = fixtureFleet(s.tab, w, h);
  if (s.narrowed) f.update(term::KeyMsg{"s"});  // the first server: web1
  if (s.help) f.update(term::KeyMsg{"?"});
  return f;
}

TEST_F(FleetFrames, GoldenFrames) {
  const int sizes[][2] = {{80, 24}, {120, 40}};
  for (const FleetState& s : kStates) {
    for (const auto& [w, h] : sizes) {
      expectGoldenFrame(s.name, w, h, linesOf(fleetIn(s, w, h).view()));
    }
  }
}

// Every state at every width and a range of heights: exactly the height
// in lines, none wider than the terminal, the help line last, and on LIVE
// the SERVERS panel wherever the frame has room for a row of it.
TEST_F(FleetFrames, EveryFrameFitsItsTerminal) {
  for (const FleetState& s : kStates) {
    for (int w = 40; w <= 220; w += 13) {
      for (const int h : {12, 13, 16, 20, 24, 30, 40, 60}) {
        SCOPED_TRACE(std::string(s.name) + " " + std::to_string(w) + "x" + std::to_string(h));
        const std::vector<std::string> lines = linesOf(fleetIn(s, w, h).view());
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(h));
        for (const std::string& l : lines) EXPECT_LE(style::displayWidth(l), w) << l;
        const bool helpLine = lines.back().find(s.help ? "closes this help" : "QUIT") != std::string::npos;
        EXPECT_TRUE(helpLine) << lines.back();
        bool servers = false;
        for (const std::string& l : lines) servers = servers || l.find("SERVERS") != std::string::npos;
        if (s.tab == Tab::kLive && !s.help && h >= 17) {
          EXPECT_TRUE(servers);
        }
      }
    }
  }
}

}  // namespace
}  // namespace brenvik::tui
