#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace brenvik::style {

// A colour of the 256-colour terminal palette, by index.
using Color = std::uint8_t;

// What the terminal on standard output can show.
enum class ColorProfile { none, ansi16, ansi256 };

// Works the profile out from the environment: NO_COLOR set -> none;
// TERM=dumb -> none; COLORTERM truecolor/24bit or TERM containing 256color
// (or truecolor/direct) -> ansi256; otherwise ansi16.
ColorProfile detectColorProfile();

// The profile every rendering uses: detected once, on first use, unless a
// test or the program set it before.
ColorProfile colorProfile();
void setColorProfile(ColorProfile profile);

// The SGR parameters selecting a palette colour as foreground or
// background under a profile ("38;5;40", "92", ...); empty for none.
std::string sgrColor(Color color, bool background, ColorProfile profile);

}  // namespace brenvik::style
