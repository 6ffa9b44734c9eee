/*
 * Checks which colour profile the environment selects and which SGR parameters a palette colour
 * becomes under it. sgrColor passes the index through for 256 colours, maps it to one of sixteen
 * for the smaller profile and gives an empty string for the other two. The detection test changes
 * real environment variables, so EnvGuard puts them back afterwards.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "style/color.h"

namespace brenvik::style {
namespace {

TEST(ColorTest, SGRPerProfile) {
  EXPECT_EQ(sgrColor(40, false, ColorProfile::kAnsi256), "38;5;40");
  EXPECT_EQ(sgrColor(214, true, ColorProfile::kAnsi256), "48;5;214");
  EXPECT_EQ(sgrColor(40, false, ColorProfile::kNone), "");
  EXPECT_EQ(sgrColor(40, false, ColorProfile::kMonochrome), "");
}

// The background code is the foreground code plus 10: 40 gives 92 as text and 102 as background.
TEST(ColorTest, ThemePaletteMapsToNearestOfSixteen) {
  struct Case {
    Color color;
    std::string fg, bg;
  };
  const Case cases[] = {
      {40, "92", "102"},                       // #00d700 -> bright green
      {46, "92", "102"},                       // #00ff00
      {28, "32", "42"},                        // #008700 -> green
      {22, "32", "42"},                        // #005f00
      {65, "90", "100"},                       // #5f875f -> grey
      {214, "93", "103"},                      // #ffaf00 -> bright yellow
      {160, "91", "101"},                      // #d70000 -> bright red
      {16, "30", "40"},                        // black
      {7, "37", "47"},                         // the 16 themselves pass through
      {9, "91", "101"},   {255, "97", "107"},  // the lightest grey -> white
      {232, "30", "40"},                       // the darkest grey -> black
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sgrColor(c.color, false, ColorProfile::kAnsi16), c.fg) << int(c.color);
    EXPECT_EQ(sgrColor(c.color, true, ColorProfile::kAnsi16), c.bg) << int(c.color);
  }
}

// Saves one variable on construction and restores it on destruction, so a test may call set as
// often as it likes.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // Copied into a string, because later changes to the environment may invalidate the pointer
    // from getenv.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() {
    // A variable that was unset is removed again instead of being left empty.
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  void set(const char* value) {
    if (value) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the guard; string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

// "dumb" wins over everything, then a non-empty NO_COLOR, and only then do COLORTERM and TERM
// choose between 256 and 16 colours.
TEST(ColorTest, DetectionFromEnvironment) {
  EnvGuard term("TERM"), colorTerm("COLORTERM"), noColor("NO_COLOR");
  struct Case {
    const char *term, *colorTerm, *noColor;
    ColorProfile want;
  };
  const Case cases[] = {
      {"xterm-256color", nullptr, nullptr, ColorProfile::kAnsi256},
      {"xterm", "truecolor", nullptr, ColorProfile::kAnsi256},
      {"xterm", "24bit", nullptr, ColorProfile::kAnsi256},
      {"tmux-256color", nullptr, nullptr, ColorProfile::kAnsi256},
      {"xterm", nullptr, nullptr, ColorProfile::kAnsi16},
      {nullptr, nullptr, nullptr, ColorProfile::kAnsi16},
      {"xterm-256color", nullptr, "1", ColorProfile::kMonochrome},
      {"xterm-256color", nullptr, "", ColorProfile::kAnsi256},  // NO_COLOR empty counts as unset
      {"dumb", "truecolor", nullptr, ColorProfile::kNone},
      {"dumb", nullptr, "1", ColorProfile::kNone},
  };
  // All three variables are set for each case, null meaning unset, so nothing carries over from
  // the previous one.
  for (const Case& c : cases) {
    term.set(c.term);
    colorTerm.set(c.colorTerm);
    noColor.set(c.noColor);
    EXPECT_EQ(detectColorProfile(), c.want)
        << (c.term ? c.term : "-") << " " << (c.colorTerm ? c.colorTerm : "-") << " "
        << (c.noColor ? c.noColor : "-");
  }
}

}  // namespace
}  // namespace brenvik::style
