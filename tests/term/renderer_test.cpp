/*
 * Hands frames to a Renderer and compares the exact bytes it passes to its sink. Capture keeps
 * each sink call as one entry, so the number of entries shows whether a frame caused any output.
 * The expected bytes start from a cleared screen for a first or resized frame, and otherwise cover
 * just the rows that differ from the frame before.
 */
#include "term/renderer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::term {
namespace {

// Private mode 2026 is synchronized output: a terminal that supports it shows everything between
// the two as one change.
const std::string kBegin = "\x1b[?2026h";
const std::string kEnd = "\x1b[?2026l";

std::string sync(const std::string& body) { return kBegin + body + kEnd; }

struct Capture {
  std::vector<std::string> writes;
  // The sink points back to this object, so a Capture must outlive its Renderer and stay in place.
  Renderer::Sink sink() {
    return [this](std::string_view bytes) { writes.emplace_back(bytes); };
  }
};

// The default of -1 matches no row. Otherwise the changed row differs in its fill alone, with
// colour and width kept.
std::string frameOf(int rows, int cols, int changedRow = -1) {
  std::string frame;
  for (int r = 0; r < rows; ++r) {
    std::string line = "\x1b[1;38;5;" + std::to_string(r % 200) + "m";
    const char fill = r == changedRow ? '#' : static_cast<char>('a' + r % 26);
    line += std::string(static_cast<size_t>(cols), fill) + "\x1b[0m";
    frame += line;
    if (r + 1 < rows) frame += '\n';
  }
  return frame;
}

TEST(Renderer, FirstFrameRepaintsAndIdenticalFrameWritesNothing) {
  Capture out;
  Renderer r(out.sink(), 10, 5);
  r.render("one\n\nthree");
  ASSERT_EQ(out.writes.size(), 1u);
  EXPECT_EQ(out.writes[0], sync("\x1b[H\x1b[2J\x1b[1Hone\x1b[3Hthree"));
  r.render("one\n\nthree");
  r.render("one\n\nthree\n");  // a final newline adds no line
  EXPECT_EQ(out.writes.size(), 1u);
}

TEST(Renderer, ChangedLineIsTheOnlyOneWritten) {
  Capture out;
  Renderer r(out.sink(), 120, 40);
  r.render(frameOf(40, 120));
  // Row 17 counts from 0 and terminal rows from 1, hence the "\x1b[18H" below.
  r.render(frameOf(40, 120, 17));
  ASSERT_EQ(out.writes.size(), 2u);
  const std::string line17 = "\x1b[1;38;5;17m" + std::string(120, '#') + "\x1b[0m";
  EXPECT_EQ(out.writes[1], sync("\x1b[18H\x1b[2K" + line17));
}

TEST(Renderer, ShorterFrameErasesTheRowsLeftBehind) {
  Capture out;
  Renderer r(out.sink(), 10, 5);
  r.render("a\nb\nc\n\n");
  // Row 1 is unchanged, row 2 rewritten and row 3 erased. Row 4 was already empty, so nothing is
  // sent for it.
  r.render("a\nB");
  ASSERT_EQ(out.writes.size(), 2u);
  EXPECT_EQ(out.writes[1], sync("\x1b[2H\x1b[2KB\x1b[3H\x1b[2K"));
}

TEST(Renderer, CutsLinesToWidthAndFrameToHeight) {
  struct Case {
    const char* name;
    int width, height;
    std::string frame;
    std::string want;  // body after the screen clear
  };
  const Case cases[] = {
      {"plain cut", 4, 3, "abcdefgh\nxy", "\x1b[1Habcd\x1b[2Hxy"},
      {"escapes kept whole and resets kept", 3, 3, "\x1b[31mabcdef\x1b[0m", "\x1b[1H\x1b[31mabc\x1b[0m"},
      {"wide character not split", 3, 3, "日本語", "\x1b[1H日"},
      {"height cut", 5, 2, "1\n2\n3\n4", "\x1b[1H1\x1b[2H2"},
      {"carriage returns dropped", 5, 2, "a\r\nb\r\n", "\x1b[1Ha\x1b[2Hb"},
  };
  for (const auto& c : cases) {
    Capture out;
    Renderer r(out.sink(), c.width, c.height);
    r.render(c.frame);
    ASSERT_EQ(out.writes.size(), 1u) << c.name;
    EXPECT_EQ(out.writes[0], sync("\x1b[H\x1b[2J" + c.want)) << c.name;
  }
}

TEST(Renderer, ResizeRepaintsWholeFrameAtNewWidth) {
  Capture out;
  Renderer r(out.sink(), 3, 2);
  r.render("abcdef\nxyz");
  // Writes nothing by itself: the two entries below come from the two renders.
  r.resize(5, 2);
  r.render("abcdef\nxyz");
  ASSERT_EQ(out.writes.size(), 2u);
  EXPECT_EQ(out.writes[1], sync("\x1b[H\x1b[2J\x1b[1Habcde\x1b[2Hxyz"));
  // A change past the old width shows only after the cut allows it.
  Renderer narrow(out.sink(), 3, 1);
  narrow.render("abcX");
  // Both lines are cut to "abc", so only the first of these renders adds an entry, the third in
  // all.
  narrow.render("abcY");
  EXPECT_EQ(out.writes.size(), 3u);
}

}  // namespace
}  // namespace brenvik::term
