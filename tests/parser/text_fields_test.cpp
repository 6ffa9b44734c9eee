/*
 * Checks how text from log fields becomes numbers and words: strict integer and floating-point
 * readers, and the white-space trimming and splitting. Both number tests walk a table of inputs,
 * first asking whether the text is accepted and only then comparing the value. The white-space
 * test mixes ASCII blanks with multi-byte Unicode ones.
 */
#include <gtest/gtest.h>

#include <limits>

#include "parser/number_text.h"
#include "parser/text_space.h"

namespace brenvik::parser {
namespace {

TEST(ReadInt64, Table) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  struct Case {
    const char* text;
    bool isInt;
    std::int64_t value;
    bool inRange;
  };
  const Case cases[] = {
      {"0", true, 0, true},
      {"+17", true, 17, true},
      {"-17", true, -17, true},
      {"007", true, 7, true},
      {"9223372036854775807", true, kMax, true},
      {"9223372036854775808", true, kMax, false},
      {"-9223372036854775808", true, kMin, true},
      {"-9223372036854775809", true, kMin, false},
      {"123456789012345678901234567890", true, kMax, false},
      {"", false, 0, true},
      {"-", false, 0, true},
      {"1.0", false, 0, true},
      {"1e3", false, 0, true},
      {" 1", false, 0, true},
      {"1_000", false, 0, true},
      {"0x10", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = readInt64(c.text);
    ASSERT_EQ(r.has_value(), c.isInt);
    if (!r) {
      // Text that is no integer must still give 0 here. The row's inRange is not looked at, since
      // the loop moves on.
      EXPECT_EQ(intOrZero(c.text), 0);
      continue;
    }
    EXPECT_EQ(r->value, c.value);
    EXPECT_EQ(r->inRange, c.inRange);
    // Out-of-range integers are clamped, not zeroed: "9223372036854775808" is one above kMax, so
    // both readers give kMax and only inRange tells it from the real maximum.
    EXPECT_EQ(intOrZero(c.text), c.value);
  }
}

TEST(ReadFloat64, Table) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"1797800774.0958383", true, 1797800774.0958383},
      {"1.5e+03", true, 1500},
      {"2.5E-1", true, 0.25},
      {"-0.5", true, -0.5},
      {"+3", true, 3},
      {"1.", true, 1},
      {".5", true, 0.5},
      {"5.e1", true, 50},
      {"1e-400", true, 0},
      {"1e400", false, 0},
      {"-1e400", false, 0},
      {"", false, 0},
      {".", false, 0},
      {"1e", false, 0},
      {"1e+", false, 0},
      {"inf", false, 0},
      {"nan", false, 0},
      {"0x1p3", false, 0},
      {"1,5", false, 0},
      {" 1", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = readFloat64(c.text);
    ASSERT_EQ(r.has_value(), c.ok);
    // Underflow and overflow differ: "1e-400" is accepted and reads as 0, while "1e400" gives no
    // value at all.
    if (r) {
      EXPECT_DOUBLE_EQ(*r, c.value);
    }
  }
}

TEST(TextSpace, TrimAndFields) {
  EXPECT_EQ(trimSpace(" \t\r\n x y \v\f"), "x y");
  EXPECT_EQ(trimSpace("\u00a0\u2003x\u3000\u0085"), "x");
  EXPECT_EQ(trimSpace("\u200bx"), "\u200bx");  // zero-width space is no white space
  EXPECT_EQ(trimSpace("x\xc2"), "x\xc2");      // a cut sequence stays
  EXPECT_EQ(trimSpace("   "), "");
  std::vector<std::string_view> f;
  splitFields("  12  my\thost\u00a0name  ", f);
  ASSERT_EQ(f.size(), 4u);
  EXPECT_EQ(f[0], "12");
  EXPECT_EQ(f[1], "my");
  EXPECT_EQ(f[2], "host");
  EXPECT_EQ(f[3], "name");
  // f still holds the four fields from the call above, so an empty result shows that splitFields
  // clears its output before filling it.
  splitFields("", f);
  EXPECT_TRUE(f.empty());
}

}  // namespace
}  // namespace brenvik::parser
