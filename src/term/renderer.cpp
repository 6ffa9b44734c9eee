/*
 * Turns each frame into the escape sequences that bring the screen from the previous frame to the
 * new one. render() passes the bytes of diff() to the sink, and diff() cuts the frame up with
 * layout() and compares it row by row with lines_, which it then replaces. That comparison holds
 * only while nothing else changes the screen; after anything that may have, resize() must come
 * before the next frame.
 */
#include "term/renderer.h"

#include <algorithm>
#include <utility>

#include "style/width.h"

namespace brenvik::term {
namespace {

constexpr std::string_view kSyncBegin = "\x1b[?2026h";
constexpr std::string_view kSyncEnd = "\x1b[?2026l";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";
constexpr std::string_view kEraseLine = "\x1b[2K";

// The frame's lines, each cut to the width, at most `height` of them. A
// final newline ends the last line rather than starting another.
std::vector<std::string> layout(std::string_view frame, int width, int height) {
  std::vector<std::string> out;
  if (!frame.empty() && frame.back() == '\n') frame.remove_suffix(1);
  size_t start = 0;
  // At height 2, "a\nb\nc" gives "a" and "b"; at height 0 nothing is kept. An empty frame still
  // gives one empty line.
  while (static_cast<int>(out.size()) < height) {
    size_t end = frame.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = frame.size();
    std::string_view line = frame.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(style::truncateToWidth(line, width));
    if (last) break;
    start = end + 1;
  }
  return out;
}

void moveTo(std::string& out, size_t row) {
  out += "\x1b[";
  // Rows count from 0 here but from 1 on the terminal: row 0 becomes ESC [1H.
  out += std::to_string(row + 1);
  out += 'H';
}

}  // namespace

Renderer::Renderer(Sink sink, int width, int height)
    : sink_(std::move(sink)), width_(std::max(width, 0)), height_(std::max(height, 0)) {}

void Renderer::resize(int width, int height) {
  width_ = std::max(width, 0);
  height_ = std::max(height, 0);
  full_ = true;
}

std::string Renderer::diff(std::string_view frame) {
  std::vector<std::string> next = layout(frame, width_, height_);
  std::string body;
  if (full_) {
    body += kClearScreen;
    for (size_t row = 0; row < next.size(); ++row) {
      if (next[row].empty()) continue;
      moveTo(body, row);
      body += next[row];
    }
  } else {
    // Rows past the end of a frame are blank on screen.
    static const std::string blank;
    // Going to the longer of the two frames clears leftovers: after 5 rows, a frame of 3 compares
    // rows 3 and 4 with blank and erases them.
    const size_t rows = std::max(next.size(), lines_.size());
    for (size_t row = 0; row < rows; ++row) {
      const std::string& before = row < lines_.size() ? lines_[row] : blank;
      const std::string& after = row < next.size() ? next[row] : blank;
      if (before == after) continue;
      moveTo(body, row);
      // Erased first, or a shorter line would leave the tail of the old one behind it.
      body += kEraseLine;
      body += after;
    }
  }
  full_ = false;
  lines_ = std::move(next);
  if (body.empty()) return body;
  std::string out;
  out.reserve(body.size() + kSyncBegin.size() + kSyncEnd.size());
  out += kSyncBegin;
  out += body;
  out += kSyncEnd;
  return out;
}

void Renderer::render(std::string_view frame) {
  const std::string bytes = diff(frame);
  if (!bytes.empty()) sink_(bytes);
}

}  // namespace brenvik::term
