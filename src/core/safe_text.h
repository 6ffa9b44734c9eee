#pragma once

#include <string>
#include <string_view>

namespace brenvik {

// Makes text from outside (log fields, remote output) safe to draw: every
// C0 control character, DEL and C1 control (U+0080..U+009F) becomes '?', and
// bytes that are not valid UTF-8 become U+FFFD, so no escape sequence can
// reach the terminal. Printable text comes back unchanged.
std::string safeText(std::string_view text);

}  // namespace brenvik
