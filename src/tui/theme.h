#pragma once

#include <cstdint>

#include "style/style.h"

namespace brenvik::tui {

// The dashboard's one look: green on the terminal's own background, amber
// for warnings, red for errors (256-colour palette indices).
inline constexpr style::Color colorGreen = 40;
inline constexpr style::Color colorBrightGreen = 46;
inline constexpr style::Color colorBorder = 28;
inline constexpr style::Color colorDarkGreen = 22;
inline constexpr style::Color colorDim = 65;
inline constexpr style::Color colorAmber = 214;
inline constexpr style::Color colorRed = 160;
inline constexpr style::Color colorBlack = 16;  // text of the active tab

// Built once at start, never changed.
extern const style::Style panelStyle;
extern const style::Style bannerStyle;
extern const style::Style titleStyle;
extern const style::Style activeTabStyle;
extern const style::Style inactiveTabStyle;
extern const style::Style valueStyle;
extern const style::Style warnStyle;
extern const style::Style errorStyle;
extern const style::Style dimStyle;
extern const style::Style barFullStyle;
extern const style::Style barEmptyStyle;

// Built afresh for the terminal width at hand.
style::Style headerFrameStyle(std::int64_t width);
style::Style tabBarFrameStyle(std::int64_t width);
style::Style widePanelStyle(std::int64_t width);
style::Style noticeStyle();

}  // namespace brenvik::tui
