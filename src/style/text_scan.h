#pragma once

// Scanning text that holds escape sequences: the pieces displayWidth,
// truncateToWidth and word wrapping share.

#include <cstddef>
#include <string_view>
#include <vector>

namespace brenvik::style::detail {

// Byte length of the escape sequence starting at text[i] (text[i] == ESC):
// CSI up to its final byte, OSC/DCS/APC/PM up to BEL or ST, two bytes before
// other printable ASCII, else the ESC alone (before a character, a control
// or another ESC).
// An unfinished sequence runs to the end of the text.
std::size_t escapeLength(std::string_view text, std::size_t i);

// One character at text[i] (not ESC): its byte length and its cell width.
// Invalid UTF-8 is one byte one cell wide; control characters are 0 wide.
struct Glyph {
  std::size_t len = 1;
  int width = 1;
};
Glyph nextGlyph(std::string_view text, std::size_t i);

// True for an SGR sequence ("ESC [ ... m") and for the reset among them.
bool isSGR(std::string_view escape);
bool isSGRReset(std::string_view escape);

// The text cut at every "\n" (a "\r" before it is dropped); one empty line
// for an empty text.
std::vector<std::string_view> splitLines(std::string_view text);

}  // namespace brenvik::style::detail
