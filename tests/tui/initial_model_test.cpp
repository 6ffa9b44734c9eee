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

// The first frame of a fresh model on the real clock: the LIVE tab with
// empty totals, uptime counted from its making, no sample of the host yet,
// 120x40 until the terminal says otherwise.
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
  std::vector<std::string> want = {
      row("░▒▓ BRENVIK ▓▒░  HOST:   connected  LOG: /srv/log/access.log  UP: 0s  CPU: —  MEM: —"),
      rule("═"),
      row(" [1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS "),
      rule("─"),
      row("REQ/SEC LAST 60s " + std::string(60, ' ') + " max 0"),
      row("LATENCY  p50 -  p90 -  p99 -  max -  5xx p99 -"),
      row("╔═══════════════════╗╔═══════════╗╔════════════════╗╔═══════════╗╔══════════════╗"),
      row("║ LIVE STATS        ║║ TOP HOSTS ║║ TOP REMOTE IPS ║║ TOP PATHS ║║ STATUS CODES ║"),
      row("║                   ║║           ║║                ║║           ║║              ║"),
      row("║ Requests  : 0     ║║ no data   ║║ no data        ║║ no data   ║║ 2xx : 0      ║"),
      row("║ Req/sec   : 0.00  ║╚═══════════╝╚════════════════╝╚═══════════╝║ 3xx : 0      ║"),
      row("║   last 10s: 0.00  ║                                            ║ 4xx : 0      ║"),
      row("║ Transfer  : 0 B   ║                                            ║ 5xx : 0      ║"),
      row("║ Speed     : 0 B/s ║                                            ╚══════════════╝"),
      row("║   last 10s: 0 B/s ║"),
      row("║ Avg resp  : 0.0ms ║"),
      row("╚═══════════════════╝"),
  };
  // The body fills the 40 rows; the help line is the last.
  while (want.size() < 39) want.push_back(row(""));
  want.push_back(
      row("  [1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS   [Q] QUIT   [f F /] HOST   [?] HELP"));
  EXPECT_EQ(testing::linesOf(m.view()), want);
}

}  // namespace
}  // namespace brenvik::tui
