#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/safe_text.h"
#include "style/style.h"
#include "tui/theme.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

constexpr std::array<std::string_view, 4> kTabLabels = {"[1] LIVE", "[2] 1 DAY", "[3] 1 WEEK", "[4] ERRORS"};
constexpr std::string_view kHelpLine = "  [1] LIVE   [2] 1 DAY   [3] 1 WEEK   [4] ERRORS   [Q] QUIT";

// An error message made safe to draw line by line (it may quote remote text).
std::string safeMessage(std::string_view message) {
  std::string out;
  for (std::size_t start = 0;;) {
    const std::size_t nl = message.find('\n', start);
    out += safeText(message.substr(start, nl - start));
    if (nl == std::string_view::npos) break;
    out += '\n';
    start = nl + 1;
  }
  return out;
}

}  // namespace

std::string renderHeader(const Model& m) {
  const std::string host = m.client ? safeText(m.client->host()) : std::string();

  std::string text = kBannerStyle.render("░▒▓ BRENVIK ▓▒░");
  text += "  " + kTitleStyle.render("HOST: ") + host;
  text += "  " + kTitleStyle.render("LOG: ") + kDimStyle.render(safeText(m.logPath));
  text += "  " + kTitleStyle.render("UP: ") + formatDuration(m.now() - m.liveStart);
  text += "  " + renderHostLoad(m);
  text += "  " + renderLinkField(m);
  return headerFrameStyle(m.width).render(text);
}

std::string renderTabBar(const Model& m) {
  std::string line;
  for (std::size_t i = 0; i < kTabLabels.size(); ++i) {
    if (i > 0) line += ' ';
    const bool active = m.activeTab == static_cast<Tab>(i);
    line += (active ? kActiveTabStyle : kInactiveTabStyle).render(kTabLabels[i]);
  }
  return tabBarFrameStyle(m.width).render(line);
}

std::string Model::view() const {
  if (err) return kErrorStyle.render("ERROR: " + safeMessage(err->what()) + "\n\nPress q to quit.");

  std::vector<std::string> blocks = {renderHeader(*this), renderTabBar(*this)};
  switch (activeTab) {
    case Tab::kLive:
      blocks.push_back(renderLive(*this));
      break;
    case Tab::kDay:
      blocks.push_back(renderHistory(*this, Tab::kDay, "LAST 24 HOURS"));
      break;
    case Tab::kWeek:
      blocks.push_back(renderHistory(*this, Tab::kWeek, "LAST 7 DAYS"));
      break;
    case Tab::kErrors:
      blocks.push_back(renderErrors(*this));
      break;
    default:
      break;  // no body
  }
  blocks.push_back(kDimStyle.render(kHelpLine));
  return style::joinVertical(blocks);
}

}  // namespace brenvik::tui
