#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "style/color.h"

namespace brenvik::style {

enum class BorderShape { kNone, kSingle, kDouble };

struct Sides {
  bool top = false;
  bool right = false;
  bool bottom = false;
  bool left = false;
  static constexpr Sides all() { return {true, true, true, true}; }
  static constexpr Sides bottomOnly() { return {false, false, true, false}; }
};

// A style is a value: set what you need with the chainable setters, then
// render text with it. Rendering runs a fixed pipeline: split into lines,
// word-wrap to width - horizontal padding, per-line SGR on/off, padding
// (cells carry the background), fill to block width, border.
class Style {
 public:
  Style& bold(bool on = true);
  Style& foreground(Color color);
  Style& background(Color color);
  Style& padding(int vertical, int horizontal);
  Style& padding(int top, int right, int bottom, int left);
  Style& border(BorderShape shape, Sides sides = Sides::all());
  Style& borderForeground(Color color);
  Style& width(int cells);  // text + padding, not border; 0 = none

  std::string render(std::string_view text) const;

 private:
  bool bold_ = false;
  std::optional<Color> fg_;
  std::optional<Color> bg_;
  int padTop_ = 0, padRight_ = 0, padBottom_ = 0, padLeft_ = 0;
  BorderShape borderShape_ = BorderShape::kNone;
  Sides borderSides_;
  std::optional<Color> borderFg_;
  int width_ = 0;
};

// Stacks blocks, left edges aligned; every line filled to the widest line.
std::string joinVertical(const std::vector<std::string>& blocks);

// Places blocks side by side, tops aligned, without gaps: each block is
// filled to its own widest line and to the tallest block's height.
std::string joinHorizontal(const std::vector<std::string>& blocks);

}  // namespace brenvik::style
