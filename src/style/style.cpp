#include "style/style.h"

namespace brenvik::style {

Style& Style::bold(bool on) { bold_ = on; return *this; }
Style& Style::foreground(Color c) { fg_ = c; return *this; }
Style& Style::background(Color c) { bg_ = c; return *this; }
Style& Style::padding(int v, int h) { return padding(v, h, v, h); }
Style& Style::padding(int t, int r, int b, int l) { padTop_ = t; padRight_ = r; padBottom_ = b; padLeft_ = l; return *this; }
Style& Style::border(BorderShape s, Sides sides) { borderShape_ = s; borderSides_ = sides; return *this; }
Style& Style::borderForeground(Color c) { borderFg_ = c; return *this; }
Style& Style::width(int w) { width_ = w; return *this; }
std::string Style::render(std::string_view text) const { return std::string(text); }

std::string joinVertical(const std::vector<std::string>&) { return {}; }
std::string joinHorizontal(const std::vector<std::string>&) { return {}; }

}  // namespace brenvik::style
