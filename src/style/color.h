#pragma once

#include <cstdint>
#include <string>

namespace brenvik::style {

// A colour of the 256-colour terminal palette, by index.
using Color = std::uint8_t;

// What the terminal on standard output can show.
//   none       no escape sequences at all (a dumb terminal)
//   monochrome bold and the other attributes, but no colour (NO_COLOR)
//   ansi16     the 16 standard colours; palette indices map to the nearest
//   ansi256    the whole 256-colour palette
enum class ColorProfile { kNone, kMonochrome, kAnsi16, kAnsi256 };

// Works the profile out from the environment: TERM=dumb -> none; NO_COLOR
// set and not empty -> monochrome; COLORTERM truecolor/24bit or TERM
// containing 256color, truecolor or direct -> ansi256; otherwise ansi16.
ColorProfile detectColorProfile();

// The profile every rendering uses: detected once, on first use, unless a
// test or the program set it before.
ColorProfile colorProfile();
void setColorProfile(ColorProfile profile);

// The nearest of the 16 standard colours (0..15) to a palette colour,
// comparing their xterm RGB values.
Color nearestAnsi16(Color color);

// The SGR parameters selecting a palette colour as foreground or
// background under a profile ("38;5;40", "92", "102", ...); empty when the
// profile shows no colour.
std::string sgrColor(Color color, bool background, ColorProfile profile);

}  // namespace brenvik::style
