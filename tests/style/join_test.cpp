/*
 * Checks how text blocks are joined side by side or stacked. Short lines and missing rows are
 * filled with blanks measured in terminal cells, so columns stay aligned.
 */
#include <gtest/gtest.h>

#include "style/style.h"

namespace brenvik::style {
namespace {

TEST(JoinTest, HorizontalAlignsTopsAndFillsEachBlock) {
  EXPECT_EQ(joinHorizontal({"a\nbbb", "x\ny\nz"}), "a  x\nbbby\n   z");
  EXPECT_EQ(joinHorizontal({"a\nb\nc", "xx", "1\n22"}), "axx1 \nb  22\nc    ");
  EXPECT_EQ(joinHorizontal({"only"}), "only");
  EXPECT_EQ(joinHorizontal({}), "");
}

TEST(JoinTest, VerticalFillsToTheWidestLineOfAll) {
  EXPECT_EQ(joinVertical({"ab\nc", "dddd"}), "ab  \nc   \ndddd");
  EXPECT_EQ(joinVertical({"a", "", "b"}), "a\n \nb");
  EXPECT_EQ(joinVertical({}), "");
}

TEST(JoinTest, PadsByDisplayWidthNotBytes) {
  // Escapes count nothing, wide characters two cells.
  EXPECT_EQ(joinHorizontal({"\x1b[1ma\x1b[0m\nbb", "|"}), "\x1b[1ma\x1b[0m |\nbb ");
  // "日本" takes four cells, so "a" gets three blanks, plus one for the missing second row of "x".
  EXPECT_EQ(joinHorizontal({"日本\na", "x"}), "日本x\na    ");
  EXPECT_EQ(joinVertical({"👍", "abc"}), "👍 \nabc");
  EXPECT_EQ(joinVertical({"é", "ab"}), "é \nab");  // e + combining acute: one cell
}

}  // namespace
}  // namespace brenvik::style
