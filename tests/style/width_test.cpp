#include <gtest/gtest.h>

#include <string>

#include "style/width.h"

namespace brenvik::style {
namespace {

TEST(WidthTest, DisplayWidth) {
  struct Case {
    std::string text;
    int want;
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 3},
      {"\x1b[1;38;5;40mab\x1b[0m", 2},
      {"\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", 4},  // OSC hyperlink, ST-terminated
      {"日本語", 6},
      {"👍x", 3},
      {"e\xcc\x81", 1},         // combining mark
      {"░▒▓ BRENVIK ▓▒░", 15},  // ambiguous-width blocks count one
      {"═║╔", 3},
      {"a\tb", 2},             // control characters draw nothing
      {"\xff\xfe", 2},         // invalid bytes one cell each
      {"\x1b\xc3\xa9", 1},     // an ESC before a character leaves it whole
      {"\x1b\x1b[31mab", 2},   // and one before an escape leaves that whole
      {"\0337a\033\001b", 2},  // ESC 7 is two bytes; an ESC before a control one
  };
  for (const Case& c : cases) EXPECT_EQ(displayWidth(c.text), c.want) << c.text;
}

TEST(WidthTest, TruncateKeepsEscapes) {
  struct Case {
    std::string text;
    int cells;
    std::string want;
  };
  const Case cases[] = {
      {"\x1b[1mhello\x1b[0m", 3, "\x1b[1mhel\x1b[0m"},
      {"\x1b[1mhe\x1b[0m\x1b[32mllo\x1b[0m", 3, "\x1b[1mhe\x1b[0m\x1b[32ml\x1b[0m"},
      {"hello", 10, "hello"},
      {"hello", 0, ""},
      {"a日b", 2, "a"},  // a wide character is not split at the edge
      {"a日b", 3, "a日"},
      {"ae\xcc\x81z", 2, "ae\xcc\x81"},
      // An ESC before a character is no escape of two bytes: the cut keeps the
      // ESC and drops the whole character, not its last byte alone.
      {"ab\x1b日c", 2, "ab\x1b"},
      {"\x1b\xc3\xa9x", 0, "\x1b"},
  };
  for (const Case& c : cases) EXPECT_EQ(truncateToWidth(c.text, c.cells), c.want) << c.text << " " << c.cells;
}

}  // namespace
}  // namespace brenvik::style
