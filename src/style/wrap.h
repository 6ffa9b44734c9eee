#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenvik::style {

// Word-wraps one line (no "\n" in it) so that no piece is wider than
// `limit` cells. A line that fits comes back unchanged. Otherwise it breaks
// at blanks, dropping the blanks at each break; a word wider than the limit
// starts a line of its own and is cut at the limit (a character wider than
// the limit itself, a wide one at limit 1, is left out). Escape sequences
// count nothing and are never dropped (an ESC that starts none is); colours
// active at a break are reset at the end of the piece and switched on again
// at the start of the next. A limit below 1 counts as 1.
std::vector<std::string> wrapLine(std::string_view line, int limit);

}  // namespace brenvik::style
