#include "style/style.h"

#include <algorithm>

#include "style/text_scan.h"
#include "style/width.h"
#include "style/wrap.h"

namespace brenvik::style {
namespace {

constexpr std::string_view kReset = "\x1b[0m";

struct BorderChars {
  std::string_view top, bottom, left, right, topLeft, topRight, bottomLeft, bottomRight;
};

BorderChars borderChars(BorderShape shape) {
  if (shape == BorderShape::kDouble) return {"═", "═", "║", "║", "╔", "╗", "╚", "╝"};
  return {"─", "─", "│", "│", "┌", "┐", "└", "┘"};
}

// "ESC [ params m", or nothing when there are no parameters.
std::string sgr(std::string_view params) {
  if (params.empty()) return {};
  std::string out = "\x1b[";
  out += params;
  out += 'm';
  return out;
}

void addParam(std::string& params, std::string_view p) {
  if (p.empty()) return;
  if (!params.empty()) params += ';';
  params += p;
}

void appendRepeated(std::string& out, std::string_view piece, int count) {
  for (int i = 0; i < count; ++i) out += piece;
}

// `on` + text + reset, or the text alone when `on` is empty.
void appendStyled(std::string& out, const std::string& on, std::string_view text) {
  if (on.empty() || text.empty()) {
    out += text;
    return;
  }
  out += on;
  out += text;
  out += kReset;
}

// Blank cells in the background colour (`bgOn` may be empty).
void appendBlanks(std::string& out, const std::string& bgOn, int count) {
  if (count <= 0) return;
  appendStyled(out, bgOn, std::string(static_cast<std::size_t>(count), ' '));
}

// Switches the style on for one line; a reset inside the line (from text
// that was styled before) switches it on again, so the rest of the line
// keeps this style.
void appendContent(std::string& out, const std::string& on, std::string_view line) {
  if (on.empty() || line.empty()) {
    out += line;
    return;
  }
  out += on;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '\x1b') {
      const std::size_t next = std::min(line.find('\x1b', i), line.size());
      out.append(line.substr(i, next - i));
      i = next;
      continue;
    }
    const std::size_t n = detail::escapeLength(line, i);
    const std::string_view esc = line.substr(i, n);
    out += esc;
    if (detail::isSGRReset(esc)) out += on;
    i += n;
  }
  out += kReset;
}

}  // namespace

Style& Style::bold(bool on) {
  bold_ = on;
  return *this;
}
Style& Style::foreground(Color c) {
  fg_ = c;
  return *this;
}
Style& Style::background(Color c) {
  bg_ = c;
  return *this;
}
Style& Style::padding(int v, int h) { return padding(v, h, v, h); }
Style& Style::padding(int t, int r, int b, int l) {
  padTop_ = std::max(t, 0);
  padRight_ = std::max(r, 0);
  padBottom_ = std::max(b, 0);
  padLeft_ = std::max(l, 0);
  return *this;
}
Style& Style::border(BorderShape s, Sides sides) {
  borderShape_ = s;
  borderSides_ = sides;
  return *this;
}
Style& Style::borderForeground(Color c) {
  borderFg_ = c;
  return *this;
}
Style& Style::width(int w) {
  width_ = std::max(w, 0);
  return *this;
}

std::string Style::render(std::string_view text) const {
  const ColorProfile profile = colorProfile();
  const bool attributes = profile != ColorProfile::kNone;

  std::string textParams;
  if (bold_ && attributes) addParam(textParams, "1");
  if (fg_) addParam(textParams, sgrColor(*fg_, false, profile));
  if (bg_) addParam(textParams, sgrColor(*bg_, true, profile));
  const std::string on = sgr(textParams);
  const std::string bgOn = bg_ ? sgr(sgrColor(*bg_, true, profile)) : std::string();
  const std::string borderOn = borderFg_ ? sgr(sgrColor(*borderFg_, false, profile)) : std::string();

  // 1-2: lines, word-wrapped to the room left inside the padding.
  std::vector<std::string> lines;
  for (const std::string_view line : detail::splitLines(text)) {
    if (width_ > 0) {
      for (std::string& piece : wrapLine(line, width_ - padLeft_ - padRight_))
        lines.push_back(std::move(piece));
    } else {
      lines.emplace_back(line);
    }
  }

  // The block's inner width: the width setting when there is one (unless a
  // line could not be wrapped into it), else the widest line.
  std::vector<int> widths;
  widths.reserve(lines.size());
  int contentWidth = width_ > 0 ? width_ - padLeft_ - padRight_ : 0;
  for (const std::string& line : lines) {
    widths.push_back(displayWidth(line));
    contentWidth = std::max(contentWidth, widths.back());
  }
  const int blockWidth = contentWidth + padLeft_ + padRight_;

  // 3-5: colour per line, padding, filling.
  std::vector<std::string> block;
  block.reserve(lines.size() + static_cast<std::size_t>(padTop_ + padBottom_));
  for (int i = 0; i < padTop_; ++i) appendBlanks(block.emplace_back(), bgOn, blockWidth);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string& out = block.emplace_back();
    appendBlanks(out, bgOn, padLeft_);
    appendContent(out, on, lines[k]);
    appendBlanks(out, bgOn, padRight_ + contentWidth - widths[k]);
  }
  for (int i = 0; i < padBottom_; ++i) appendBlanks(block.emplace_back(), bgOn, blockWidth);

  // 6: the border on its enabled sides.
  const Sides sides = borderShape_ == BorderShape::kNone ? Sides{} : borderSides_;
  const BorderChars chars = borderChars(borderShape_);
  std::string out;
  bool first = true;
  const auto startLine = [&] {
    if (!first) out += '\n';
    first = false;
  };
  const auto rule = [&](std::string_view left, std::string_view mid, std::string_view right, bool hasLeft,
                        bool hasRight) {
    std::string r;
    if (hasLeft) r += left;
    appendRepeated(r, mid, blockWidth);
    if (hasRight) r += right;
    startLine();
    appendStyled(out, borderOn, r);
  };
  if (sides.top) rule(chars.topLeft, chars.top, chars.topRight, sides.left, sides.right);
  for (const std::string& line : block) {
    startLine();
    if (sides.left) appendStyled(out, borderOn, chars.left);
    out += line;
    if (sides.right) appendStyled(out, borderOn, chars.right);
  }
  if (sides.bottom) rule(chars.bottomLeft, chars.bottom, chars.bottomRight, sides.left, sides.right);
  return out;
}

}  // namespace brenvik::style
