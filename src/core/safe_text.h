#pragma once

#include <string>
#include <string_view>

namespace brenvik {

// True for a code point that must not reach the terminal as it is: C0 and
// C1 controls and DEL (escape sequences), and the invisible characters that
// reorder or hide text: the bidirectional controls (U+061C, U+200E/F,
// U+202A..U+202E, U+2066..U+2069), every other format character (Unicode
// category Cf: zero-width spaces, U+FEFF, the tag characters, ...) except the
// zero-width (non-)joiner that emoji and scripts need, and the line and
// paragraph separators U+2028/U+2029.
bool isUnsafeCodePoint(char32_t codePoint);

// Makes text from outside (log fields, remote output, error texts) safe to
// draw: every unsafe code point becomes '?', and bytes that are not valid
// UTF-8 become U+FFFD, so no escape sequence can reach the terminal and no
// text can be reordered or hidden. Printable text comes back unchanged.
std::string safeText(std::string_view text);

// safeText for each line of a text, keeping its line feeds (error messages
// that span lines).
std::string safeLines(std::string_view text);

}  // namespace brenvik
