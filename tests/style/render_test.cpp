/*
 * Compares the exact bytes Style::render produces for borders, padding, width, wrapping and
 * colours. Text is wrapped to the room the padding leaves, filled to a common width in cells,
 * coloured line by line and then framed. The escapes written depend on a colour profile shared by
 * all styles, which the fixture resets before each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "style/style.h"
#include "style/width.h"

namespace brenvik::style {
namespace {

const std::string kBorder = "\x1b[38;5;28m";
const std::string kReset = "\x1b[0m";

// The border characters take several bytes each, so the string constructor that repeats a single
// char cannot build these rules.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

class RenderTest : public ::testing::Test {
 protected:
  // Needed before every test because the profile is global and one test below switches it.
  void SetUp() override { setColorProfile(ColorProfile::kAnsi256); }
};

TEST_F(RenderTest, PanelAroundOneLetterIsThreeLinesOfFiveCells) {
  const Style panel = Style().border(BorderShape::kDouble).borderForeground(28).padding(0, 1);
  const std::string got = panel.render("X");
  EXPECT_EQ(got, kBorder + "╔═══╗" + kReset + "\n" +                                   //
                     kBorder + "║" + kReset + " X " + kBorder + "║" + kReset + "\n" +  //
                     kBorder + "╚═══╝" + kReset);
  for (const std::string line : {"╔═══╗", "║ X ║", "╚═══╝"}) EXPECT_EQ(displayWidth(line), 5);
}

// The label has 8 cells and the padding adds one on each side. The padding is written apart from
// the text and carries only the background, not the bold or the foreground.
TEST_F(RenderTest, ActiveTabLabelIsTenCellsOnGreen) {
  const Style tab = Style().bold().foreground(16).background(40).padding(0, 1);
  const std::string got = tab.render("[1] LIVE");
  const std::string bg = "\x1b[48;5;40m";
  EXPECT_EQ(got, bg + " " + kReset + "\x1b[1;38;5;16;48;5;40m[1] LIVE" + kReset + bg + " " + kReset);
  EXPECT_EQ(displayWidth(got), 10);
}

TEST_F(RenderTest, BottomRuleSpansTheWidthOrTheText) {
  const std::string text(60, 't');
  const auto frame = [](int width) {
    return Style().border(BorderShape::kDouble, Sides::bottomOnly()).borderForeground(28).width(width);
  };
  // The text has 60 cells, so width 80 adds 20 blanks; width 0 sets no width and the rule follows
  // the text.
  EXPECT_EQ(frame(80).render(text), text + std::string(20, ' ') + "\n" + kBorder + repeat("═", 80) + kReset);
  EXPECT_EQ(frame(0).render(text), text + "\n" + kBorder + repeat("═", 60) + kReset);
  // Wider than the width: wrapped inside the block, the rule under the last line.
  EXPECT_EQ(frame(8).render("abc defg hij"), "abc defg\nhij     \n" + kBorder + repeat("═", 8) + kReset);
}

TEST_F(RenderTest, SingleLineBorderShape) {
  const Style box = Style().border(BorderShape::kSingle);
  EXPECT_EQ(box.render("ab\nc"), "┌──┐\n│ab│\n│c │\n└──┘");
  // Shape none draws nothing whatever the sides.
  EXPECT_EQ(Style().border(BorderShape::kNone).render("ab"), "ab");
}

// Padding counts as part of the width: width 4 with padding 1 leaves room for 2 cells, so "ab cd"
// becomes two lines. With width 1 nothing is left, yet each line still takes one cell and the
// block grows to 3, wider than asked.
TEST_F(RenderTest, NarrowWidthsWrapAndFill) {
  struct Case {
    int width;
    int pad;
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {5, 0, "hello world", "hello\nworld"},
      {4, 0, "abcdefghij", "abcd\nefgh\nij  "},  // a long word is cut at the width
      {4, 1, "ab cd", " ab \n cd "},             // room is the width less the padding
      {3, 1, "abc", " a \n b \n c "},
      {1, 1, "ab", " a \n b "},             // no room at all: one cell per line
      {10, 0, "a  b", "a  b      "},        // blanks kept where the line fits
      {6, 0, "ab   cd", "ab    \ncd    "},  // blanks at a break are dropped
      {7, 0, "xy abcdefghij", "xy     \nabcdefg\nhij    "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Style().width(c.width).padding(0, c.pad).render(c.text), c.want)
        << "width " << c.width << " pad " << c.pad << " text " << c.text;
  }
}

// Without a background the filling stays outside the escapes: "ab" is closed first, and the two
// blanks that bring it to the width of "abcd" follow uncoloured.
TEST_F(RenderTest, LinesAreColouredEachOnTheirOwnAndFilled) {
  const Style value = Style().foreground(40);
  const std::string on = "\x1b[38;5;40m";
  EXPECT_EQ(value.render("ab\nabcd"), on + "ab" + kReset + "  \n" + on + "abcd" + kReset);
  EXPECT_EQ(value.render("ab"), on + "ab" + kReset);
  // An empty line carries no escapes, only its filling.
  EXPECT_EQ(value.render("ab\n"), on + "ab" + kReset + "\n  ");
}

// The bold in the input spans the break, so it is closed after "ab" and opened again before "cd";
// otherwise it would run on into the filling and any frame drawn beside it.
TEST_F(RenderTest, WrappedColourIsClosedAndReopenedPerLine) {
  const std::string got = Style().width(4).render("\x1b[1mab cd\x1b[0m");
  EXPECT_EQ(got, "\x1b[1mab\x1b[0m  \n\x1b[1mcd\x1b[0m  ");
}

// A reset inside the text would switch off the outer colour as well, so the foreground is opened
// again before "b".
TEST_F(RenderTest, InnerResetKeepsTheOuterStyleOn) {
  const std::string on = "\x1b[38;5;40m";
  EXPECT_EQ(Style().foreground(40).render("a\x1b[0mb"), on + "a" + kReset + on + "b" + kReset);
}

TEST_F(RenderTest, PaddingCarriesTheBackground) {
  const std::string bg = "\x1b[48;5;40m";
  // One cell of text with padding 1 all round gives three lines of three cells. In padding the
  // first number is rows and the second columns, so padding(2, 4) below gives two blank lines
  // above and below and a width of 4 + 1 + 4 = 9.
  const std::string got = Style().background(40).padding(1, 1).render("x");
  EXPECT_EQ(got, bg + "   " + kReset + "\n" + bg + " " + kReset + bg + "x" + kReset + bg + " " + kReset +
                     "\n" + bg + "   " + kReset);
  // Without a background the padding is plain blanks.
  EXPECT_EQ(Style().padding(2, 4).render("x"), std::string(9, ' ') + "\n" + std::string(9, ' ') +
                                                   "\n    x    \n" + std::string(9, ' ') + "\n" +
                                                   std::string(9, ' '));
}

TEST_F(RenderTest, WideCharactersCountTwoCells) {
  // Two of these characters need 4 cells and only 3 are available, so each line holds one
  // character and a blank.
  EXPECT_EQ(Style().width(3).render("日本語"), "日 \n本 \n語 ");
  EXPECT_EQ(Style().border(BorderShape::kSingle).render("日本\n👍"), "┌────┐\n│日本│\n│👍  │\n└────┘");
}

// The style is built once and rendered under three profiles, which shows that the profile is read
// at render time. With 16 colours, 40 becomes 92, background 16 becomes 40 and border 28 becomes
// 32.
TEST_F(RenderTest, ProfilesDecideWhichEscapesAreWritten) {
  const Style s =
      Style().bold().foreground(40).background(16).border(BorderShape::kSingle).borderForeground(28);
  setColorProfile(ColorProfile::kAnsi16);
  EXPECT_EQ(s.render("x"),
            "\x1b[32m┌─┐\x1b[0m\n\x1b[32m│\x1b[0m\x1b[1;92;40mx\x1b[0m\x1b[32m│\x1b[0m\n\x1b[32m└─┘\x1b[0m");
  setColorProfile(ColorProfile::kMonochrome);
  // Monochrome drops the colours but keeps bold, so the border has no escapes at all.
  EXPECT_EQ(s.render("x"), "┌─┐\n│\x1b[1mx\x1b[0m│\n└─┘");
  setColorProfile(ColorProfile::kNone);
  EXPECT_EQ(s.render("x"), "┌─┐\n│x│\n└─┘");
}

}  // namespace
}  // namespace brenvik::style
