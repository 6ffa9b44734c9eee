/*
 * Defines the dashboard's shared styles as constants and builds the frames that depend on the
 * terminal's width afresh on each call. A width goes through cellsOf before it reaches a style;
 * outside 1 to 1,000,000 it becomes 0, so the narrowing to int cannot overflow.
 */
#include "tui/theme.h"

namespace brenvik::tui {

using style::BorderShape;
using style::Sides;
using style::Style;

// In this order at start; never changed afterwards.
const Style kPanelStyle =
    Style().border(BorderShape::kDouble, Sides::all()).borderForeground(kColorBorder).padding(0, 1);
const Style kBannerStyle = Style().bold().foreground(kColorBrightGreen);
const Style kTitleStyle = Style().bold().foreground(kColorGreen);
const Style kActiveTabStyle = Style().bold().foreground(kColorBlack).background(kColorGreen).padding(0, 1);
const Style kInactiveTabStyle = Style().foreground(kColorDim).padding(0, 1);
const Style kValueStyle = Style().foreground(kColorGreen);
const Style kWarnStyle = Style().foreground(kColorAmber);
const Style kErrorStyle = Style().foreground(kColorRed);
const Style kDimStyle = Style().foreground(kColorDim);
const Style kBarFullStyle = Style().foreground(kColorGreen);
const Style kBarEmptyStyle = Style().foreground(kColorDarkGreen);

namespace {

// A terminal width as a style width: none for 0 (and for nonsense).
int cellsOf(std::int64_t width) { return width > 0 && width <= 1'000'000 ? static_cast<int>(width) : 0; }

}  // namespace

Style headerFrameStyle(std::int64_t width) {
  return Style()
      .border(BorderShape::kDouble, Sides::bottomOnly())
      .borderForeground(kColorBorder)
      .width(cellsOf(width));
}

Style tabBarFrameStyle(std::int64_t width) {
  return Style()
      .border(BorderShape::kSingle, Sides::bottomOnly())
      .borderForeground(kColorBorder)
      .width(cellsOf(width));
}

Style widePanelStyle(std::int64_t width) {
  // A copy, because kPanelStyle is shared and const.
  Style s = kPanelStyle;
  // A terminal of 80 gives 76, padding included, which leaves 74 cells of text. renderServers
  // subtracts the same 6 as kWidePanelChrome, so the two must change together.
  if (width > 4) s.width(cellsOf(width - 4));
  return s;
}

}  // namespace brenvik::tui
