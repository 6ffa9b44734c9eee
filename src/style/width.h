#pragma once

#include <string>
#include <string_view>

namespace brenvik::style {

// Width of a text in terminal cells: escape sequences (CSI, OSC and other
// ESC sequences) count 0, every other character its East Asian width
// (wide characters 2, combining marks 0). Invalid bytes count 1 each.
int displayWidth(std::string_view text);

// The longest prefix of a text that fits in `cells` columns; escape
// sequences are kept whole and never counted, and those after the cut are
// kept too, so a cut line keeps its colour resets. A wide character that would straddle the edge is left out.
std::string truncateToWidth(std::string_view text, int cells);

// The text cut to at most `cells` columns, ending in one "…" where it was
// cut; a text that fits stays whole. Characters are never split (a
// combining mark stays with its base), escape sequences are kept as
// truncateToWidth keeps them. Nothing fits in fewer than one cell.
std::string truncateWithEllipsis(std::string_view text, int cells);

// The text cut to at most `cells` columns by taking characters out of its
// middle, where one "…" stands for them: the start and the end stay (a path
// keeps its folder and its file name). A text that fits stays whole; the
// end gets the odd cell. Meant for text without escape sequences.
std::string truncateMiddle(std::string_view text, int cells);

// The text filled with blanks on the right to `cells` columns; escape
// sequences take no room, and a text that is wider already stays whole.
std::string padRight(std::string text, int cells);

}  // namespace brenvik::style
