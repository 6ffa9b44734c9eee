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

const style::Style& levelStyle(double value, double warnAbove) {
  if (value > 80) return kErrorStyle;
  if (value > warnAbove) return kWarnStyle;
  return kValueStyle;
}

}  // namespace

std::string renderHeader(const Model& m) {
  const double memPercent =
      m.memTotal >= 1 ? static_cast<double>(m.memUsed) / static_cast<double>(m.memTotal) * 100 : 0;
  const std::string host = m.client ? safeText(m.client->host()) : std::string();

  std::string text = kBannerStyle.render("░▒▓ BRENVIK ▓▒░");
  text += "  " + kTitleStyle.render("HOST: ") + host;
  text += "  " + kTitleStyle.render("LOG: ") + kDimStyle.render(safeText(m.logPath));
  text += "  " + kTitleStyle.render("UP: ") + formatDuration(m.now() - m.liveStart);
  text += "  " + kTitleStyle.render("CPU: ") + levelStyle(m.cpu, 50).render(fmt::format("{:.1f}%", m.cpu));
  text +=
      "  " + kTitleStyle.render("MEM: ") +
      levelStyle(memPercent, 60).render(fmt::format("{}/{} MB ({:.0f}%)", m.memUsed, m.memTotal, memPercent));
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
  if (err) return kErrorStyle.render("ERROR: " + safeLines(err->what()) + "\n\nPress q to quit.");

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
