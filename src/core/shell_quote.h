#pragma once

#include <string>
#include <string_view>

namespace brenvik {

// Quotes a text as one word for a POSIX shell: inside single quotes, with
// every single quote written as '\''. Nothing in the result is expanded.
std::string shellQuote(std::string_view text);

}  // namespace brenvik
