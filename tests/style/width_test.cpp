#include <gtest/gtest.h>

#include <algorithm>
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
      {"\xe2\x94", 2},         // a box character cut short: invalid bytes
      {"\xe2\x94\x28", 3},     // no continuation byte: two invalid bytes, then "("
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

TEST(WidthTest, TruncateWithEllipsisCutsToCells) {
  struct Case {
    std::string text;
    int cells;
    std::string want;
  };
  const Case cases[] = {
      {"abc", 3, "abc"},
      {"abcd", 3, "ab…"},
      {"", 0, ""},
      {"abc", 0, ""},  // never wider than asked
      {"abc", 1, "…"},
      {"h\xc3\xa9llo", 3, "h\xc3\xa9…"},  // cells, not bytes: "é" is one
      {"日本語", 5, "日本…"},
      {"日本語", 4, "日…"},  // a wide character does not straddle the edge
      {"日本語", 6, "日本語"},
      {"ae\xcc\x81zz", 3, "ae\xcc\x81…"},  // the mark stays with its letter
      {"\xff\xfe\xfd", 2, "\xff…"},        // invalid bytes are one cell each
  };
  for (const Case& c : cases) {
    const std::string got = truncateWithEllipsis(c.text, c.cells);
    EXPECT_EQ(got, c.want) << c.text << " " << c.cells;
    EXPECT_LE(displayWidth(got), std::max(c.cells, 0)) << c.text << " " << c.cells;
  }
}

TEST(WidthTest, TruncateMiddleKeepsBothEnds) {
  struct Case {
    std::string text;
    int cells;
    std::string want;
  };
  const Case cases[] = {
      {"/var/log/caddy/access.log", 25, "/var/log/caddy/access.log"},  // fits: whole
      {"/var/log/caddy/access.log", 24, "/var/log/ca…y/access.log"},   // the end gets the odd cell
      {"/var/log/caddy/access.log", 20, "/var/log/…access.log"},
      {"/var/log/caddy/access.log", 2, "…g"},
      {"/var/log/caddy/access.log", 1, "…"},
      {"/var/log/caddy/access.log", 0, ""},
      {"日本語のログ.log", 9, "日本….log"},  // wide characters never straddle the cut
      {"abcde\xcc\x81"
       "fgh",
       7, "abc…fgh"},  // a combining mark goes with its base
      {"abcdefe\xcc\x81"
       "h",
       6,
       "ab…fe\xcc\x81"
       "h"},  // and stays with it in the tail
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " in " + std::to_string(c.cells));
    const std::string got = truncateMiddle(c.text, c.cells);
    EXPECT_EQ(got, c.want);
    EXPECT_LE(displayWidth(got), std::max(c.cells, 0));
  }
}

TEST(WidthTest, PadRightFillsToCells) {
  struct Case {
    std::string text;
    int cells;
    std::string want;
  };
  const Case cases[] = {
      {"ab", 4, "ab  "},
      {"日本", 5, "日本 "},                          // by cells, not bytes
      {"\x1b[1mab\x1b[0m", 3, "\x1b[1mab\x1b[0m "},  // escapes take no room
      {"abcdef", 3, "abcdef"},                       // wider stays whole
      {"", 2, "  "},
      {"ab", 0, "ab"},
  };
  for (const Case& c : cases) EXPECT_EQ(padRight(c.text, c.cells), c.want) << c.text << " " << c.cells;
}

}  // namespace
}  // namespace brenvik::style
