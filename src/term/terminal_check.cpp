/*
 * Judges a terminal by its TERM value alone: a few names are refused, and any other passes without
 * a lookup.
 */
#include "term/terminal_check.h"

#include <string>
#include <string_view>

namespace brenvik::term {

Status requireCursorAddressing(const char* term) {
  auto refuse = [](std::string_view why) {
    return fail("a terminal with cursor addressing is needed (" + std::string(why) +
                "); run brenvik in one, or set TERM to its type");
  };
  // Tested first, because a string_view must not be built from null.
  if (term == nullptr) return refuse("TERM is not set");
  const std::string_view name(term);
  if (name.empty() || name == "dumb" || name == "unknown") return refuse("TERM=" + std::string(name));
  return {};
}

}  // namespace brenvik::term
