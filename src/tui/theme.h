#pragma once

#include <cstdint>

#include "style/style.h"

namespace brenvik::tui {

// The dashboard's one look: green on the terminal's own background, amber
// for warnings, red for errors (256-colour palette indices).
inline constexpr style::Color kColorGreen = 40;
inline constexpr style::Color kColorBrightGreen = 46;
inline constexpr style::Color kColorBorder = 28;
inline constexpr style::Color kColorDarkGreen = 22;
inline constexpr style::Color kColorDim = 65;
inline constexpr style::Color kColorAmber = 214;
inline constexpr style::Color kColorRed = 160;
inline constexpr style::Color kColorBlack = 16;  // text of the active tab

// Built once at start, never changed.
extern const style::Style kPanelStyle;
extern const style::Style kBannerStyle;
extern const style::Style kTitleStyle;
extern const style::Style kActiveTabStyle;
extern const style::Style kInactiveTabStyle;
extern const style::Style kValueStyle;
extern const style::Style kWarnStyle;
extern const style::Style kErrorStyle;
extern const style::Style kDimStyle;
extern const style::Style kBarFullStyle;
extern const style::Style kBarEmptyStyle;

// Built afresh for the terminal width at hand.
style::Style headerFrameStyle(std::int64_t width);
style::Style tabBarFrameStyle(std::int64_t width);
style::Style widePanelStyle(std::int64_t width);

}  // namespace brenvik::tui
