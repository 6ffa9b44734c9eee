#include "style/wrap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "style/width.h"

namespace brenvik::style {
namespace {

TEST(WrapLine, PiecesFitTheLimit) {
  struct Case {
    std::string line;
    int limit;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"fits", 4, {"fits"}},
      {"two words", 5, {"two", "words"}},
      {"abcdef", 4, {"abcd", "ef"}},  // a word wider than the limit is cut
      {"日本語", 4, {"日本", "語"}},
      {"a日b", 2, {"a", "日", "b"}},
      // A character wider than the limit fits no piece: it is left out
      // rather than overflowing the column.
      {"日本", 1, {""}},
      {"a日b", 1, {"a", "b"}},
      {"ab 日", 0, {"a", "b", ""}},  // a limit below 1 counts as 1
      // An ESC that starts no sequence is left out of the pieces: kept, it
      // would start one with whatever a break or a left-out character puts
      // after it (here "[\x01\x1b[", a CSI, once the wide character is gone).
      {"\x1b[31mab\x1b\xc3\xa9", 1, {"\x1b[31ma\x1b[0m", "\x1b[31mb\x1b[0m", "\x1b[31m\xc3\xa9"}},
      {"\x1b日[\x01\x1b[3ab", 1, {"[\x01\x1b[3a", "b"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line + " / " + std::to_string(c.limit));
    const auto pieces = wrapLine(c.line, c.limit);
    EXPECT_EQ(pieces, c.want);
    for (const auto& piece : pieces) EXPECT_LE(displayWidth(piece), std::max(c.limit, 1));
  }
}

}  // namespace
}  // namespace brenvik::style
