/*
 * Decides how much colour to emit and turns palette indices into SGR parameters. The profile comes
 * from environment variables and is kept in gProfile, an atomic shared by all threads, until
 * setColorProfile replaces it. sgrColor takes the profile as an argument and, under the 16-colour
 * one, first maps the index through nearestAnsi16, which compares paletteRgb values.
 */
#include "style/color.h"

#include <array>
#include <atomic>
#include <cstdlib>
#include <string>
#include <string_view>

namespace brenvik::style {
namespace {

struct Rgb {
  int r, g, b;
};

// xterm's default RGB for a palette index: 16 system colours, the 6x6x6
// cube, then 24 greys.
Rgb paletteRgb(Color index) {
  static constexpr std::array<Rgb, 16> kSystem = {{
      {0x00, 0x00, 0x00},
      {0x80, 0x00, 0x00},
      {0x00, 0x80, 0x00},
      {0x80, 0x80, 0x00},
      {0x00, 0x00, 0x80},
      {0x80, 0x00, 0x80},
      {0x00, 0x80, 0x80},
      {0xc0, 0xc0, 0xc0},
      {0x80, 0x80, 0x80},
      {0xff, 0x00, 0x00},
      {0x00, 0xff, 0x00},
      {0xff, 0xff, 0x00},
      {0x00, 0x00, 0xff},
      {0xff, 0x00, 0xff},
      {0x00, 0xff, 0xff},
      {0xff, 0xff, 0xff},
  }};
  if (index < 16) return kSystem[index];
  if (index < 232) {
    const int i = index - 16;
    // Cube steps are 0, 95, 135, 175, 215 and 255; index 208 gives i = 192, so levels 5, 2, 0 and
    // RGB 255, 135, 0.
    const auto level = [](int v) { return v == 0 ? 0 : 55 + 40 * v; };
    return {level(i / 36), level(i / 6 % 6), level(i % 6)};
  }
  const int grey = 8 + 10 * (index - 232);
  return {grey, grey, grey};
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// -1 while nothing has been detected or set.
std::atomic<int> gProfile{-1};

}  // namespace

ColorProfile detectColorProfile() {
  const char* termEnv = std::getenv("TERM");
  const std::string_view term = termEnv ? termEnv : "";
  // Tested first, so a dumb terminal gets kNone even when NO_COLOR is set.
  if (term == "dumb") return ColorProfile::kNone;
  const char* noColor = std::getenv("NO_COLOR");
  if (noColor && *noColor) return ColorProfile::kMonochrome;
  const char* colorTermEnv = std::getenv("COLORTERM");
  const std::string_view colorTerm = colorTermEnv ? colorTermEnv : "";
  if (colorTerm == "truecolor" || colorTerm == "24bit") return ColorProfile::kAnsi256;
  if (contains(term, "256color") || contains(term, "truecolor") || contains(term, "direct")) {
    return ColorProfile::kAnsi256;
  }
  return ColorProfile::kAnsi16;
}

ColorProfile colorProfile() {
  int p = gProfile.load(std::memory_order_acquire);
  if (p < 0) {
    int expected = -1;
    const int detected = static_cast<int>(detectColorProfile());
    // If another thread stored a profile in the meantime, the exchange fails and puts that value
    // in expected, so detection never overwrites it and this call returns it.
    p = gProfile.compare_exchange_strong(expected, detected, std::memory_order_acq_rel) ? detected : expected;
  }
  return static_cast<ColorProfile>(p);
}

void setColorProfile(ColorProfile profile) {
  gProfile.store(static_cast<int>(profile), std::memory_order_release);
}

Color nearestAnsi16(Color color) {
  if (color < 16) return color;
  const Rgb want = paletteRgb(color);
  Color best = 0;
  long bestDistance = -1;
  for (Color i = 0; i < 16; ++i) {
    const Rgb have = paletteRgb(i);
    const long dr = want.r - have.r, dg = want.g - have.g, db = want.b - have.b;
    const long distance = dr * dr + dg * dg + db * db;
    // The strict comparison keeps the lower index on a tie; the negative start value lets index 0
    // in.
    if (bestDistance < 0 || distance < bestDistance) {
      best = i;
      bestDistance = distance;
    }
  }
  return best;
}

std::string sgrColor(Color color, bool background, ColorProfile profile) {
  switch (profile) {
    case ColorProfile::kAnsi256:
      return (background ? "48;5;" : "38;5;") + std::to_string(color);
    case ColorProfile::kAnsi16: {
      const int c = nearestAnsi16(color);
      // Colours 8 to 15 have their own base: 10 as foreground gives 90 + 2 = 92, while 2 as
      // background gives 40 + 2 = 42.
      const int base = c < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
      return std::to_string(base + c % 8);
    }
    case ColorProfile::kNone:
    case ColorProfile::kMonochrome:
      break;
  }
  return {};
}

}  // namespace brenvik::style
