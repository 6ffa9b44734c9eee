/*
 * Lays text blocks out under or beside each other. Both joins first run each block through
 * measure, which records its lines and their cell widths, then fill with blanks up to the largest
 * width or height found.
 */
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "style/style.h"
#include "style/text_scan.h"
#include "style/width.h"

namespace brenvik::style {
namespace {

// The lines are views into the caller's text, so a Block must not outlive it.
struct Block {
  std::vector<std::string_view> lines;
  std::vector<int> widths;
  int width = 0;
};

Block measure(std::string_view text) {
  Block b;
  b.lines = detail::splitLines(text);
  b.widths.reserve(b.lines.size());
  for (const std::string_view line : b.lines) {
    b.widths.push_back(displayWidth(line));
    b.width = std::max(b.width, b.widths.back());
  }
  return b;
}

void appendBlanks(std::string& out, int count) {
  if (count > 0) out.append(static_cast<std::size_t>(count), ' ');
}

}  // namespace

std::string joinVertical(const std::vector<std::string>& blocks) {
  std::vector<Block> measured;
  measured.reserve(blocks.size());
  int width = 0;
  for (const std::string& text : blocks) {
    measured.push_back(measure(text));
    width = std::max(width, measured.back().width);
  }
  std::string out;
  // k restarts at 0 in each block, so a separate flag marks the one line that gets no newline
  // before it.
  bool first = true;
  for (const Block& b : measured) {
    for (std::size_t k = 0; k < b.lines.size(); ++k) {
      if (!first) out += '\n';
      first = false;
      out += b.lines[k];
      appendBlanks(out, width - b.widths[k]);
    }
  }
  return out;
}

std::string joinHorizontal(const std::vector<std::string>& blocks) {
  std::vector<Block> measured;
  measured.reserve(blocks.size());
  std::size_t height = 0;
  for (const std::string& text : blocks) {
    measured.push_back(measure(text));
    height = std::max(height, measured.back().lines.size());
  }
  std::string out;
  for (std::size_t row = 0; row < height; ++row) {
    if (row > 0) out += '\n';
    for (const Block& b : measured) {
      if (row < b.lines.size()) {
        out += b.lines[row];
        appendBlanks(out, b.width - b.widths[row]);
      } else {
        // A block that has run out of lines still takes up its width, so the blocks to its right
        // keep their column.
        appendBlanks(out, b.width);
      }
    }
  }
  return out;
}

}  // namespace brenvik::style
