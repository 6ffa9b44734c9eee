#include "tui/theme.h"

namespace brenvik::tui {

using style::BorderShape;
using style::Sides;
using style::Style;

// In this order at start; never changed afterwards.
const Style panelStyle =
    Style().border(BorderShape::kDouble, Sides::all()).borderForeground(colorBorder).padding(0, 1);
const Style bannerStyle = Style().bold().foreground(colorBrightGreen);
const Style titleStyle = Style().bold().foreground(colorGreen);
const Style activeTabStyle = Style().bold().foreground(colorBlack).background(colorGreen).padding(0, 1);
const Style inactiveTabStyle = Style().foreground(colorDim).padding(0, 1);
const Style valueStyle = Style().foreground(colorGreen);
const Style warnStyle = Style().foreground(colorAmber);
const Style errorStyle = Style().foreground(colorRed);
const Style dimStyle = Style().foreground(colorDim);
const Style barFullStyle = Style().foreground(colorGreen);
const Style barEmptyStyle = Style().foreground(colorDarkGreen);

namespace {

// A terminal width as a style width: none for 0 (and for nonsense).
int cellsOf(std::int64_t width) { return width > 0 && width <= 1'000'000 ? static_cast<int>(width) : 0; }

}  // namespace

Style headerFrameStyle(std::int64_t width) {
  return Style()
      .border(BorderShape::kDouble, Sides::bottomOnly())
      .borderForeground(colorBorder)
      .width(cellsOf(width));
}

Style tabBarFrameStyle(std::int64_t width) {
  return Style()
      .border(BorderShape::kSingle, Sides::bottomOnly())
      .borderForeground(colorBorder)
      .width(cellsOf(width));
}

Style widePanelStyle(std::int64_t width) {
  Style s = panelStyle;
  if (width > 4) s.width(cellsOf(width - 4));
  return s;
}

Style noticeStyle() { return Style().padding(2, 4); }

}  // namespace brenvik::tui
