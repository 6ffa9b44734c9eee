// The dashboard as it starts: the first frame, before any event.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "block_lines.h"
#include "style/color.h"
#include "style/width.h"
#include "tui/model.h"

namespace brenvik::tui {
namespace {

// The first frame of a fresh model: the LIVE tab with empty totals, uptime
// counted from now, no sample of the host yet, 120 columns.
// The first frame of a fresh model on the real clock: the LIVE tab with
// empty totals, uptime counted from its making, no sample of the host yet,
// 120 columns until the terminal says otherwise.
TEST(InitialModel, FirstFrameIsTheEmptyLiveTab) {
  style::setColorProfile(style::ColorProfile::kNone);
  const Model m = initialModel(nullptr, "/srv/log/access.log");
  const auto row = [](std::string text) {
    const int cells = style::displayWidth(text);
    return text + std::string(static_cast<std::size_t>(120 - cells), ' ');
  };
  const auto rule = [](const std::string& cell) {
    std::string out;
    for (int i = 0; i < 120; ++i) out += cell;
    return out;
  };
  const std::vector<std::string> want = {
      row("░▒▓ BRENVIK ▓▒░  HOST:   LOG: /srv/log/access.log  UP: 0s  CPU: —  MEM: —  connected"),
      rule("═"),
      row(" [1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS "),
      rule("─"),
      row("╔═══════════════════╗╔═══════════╗╔═════════╗╔══════════════╗"),
      row("║ LIVE STATS        ║║ TOP HOSTS ║║ TOP IPS ║║ STATUS CODES ║"),
      row("║                   ║║           ║║         ║║              ║"),
      row("║ Requests  : 0     ║║ no data   ║║ no data ║║ 2xx : 0      ║"),
      row("║ Req/sec   : 0.00  ║╚═══════════╝╚═════════╝║ 3xx : 0      ║"),
      row("║ Transfer  : 0 B   ║                        ║ 4xx : 0      ║"),
      row("║ Speed     : 0 B/s ║                        ║ 5xx : 0      ║"),
      row("║ Avg resp  : 0.0ms ║                        ╚══════════════╝"),
      row("╚═══════════════════╝"),
      row("  [1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS   [Q] QUIT"),
  };
  EXPECT_EQ(testing::linesOf(m.view()), want);
}

}  // namespace
}  // namespace brenvik::tui
