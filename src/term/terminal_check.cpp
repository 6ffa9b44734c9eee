#include "term/terminal_check.h"

#include <string>
#include <string_view>

namespace brenvik::term {

Status requireCursorAddressing(const char* term) {
  constexpr std::string_view kNeeds = "brenvik needs a terminal with cursor addressing; ";
  if (term == nullptr) return fail(std::string(kNeeds) + "TERM is not set");
  const std::string_view name(term);
  if (name.empty() || name == "dumb" || name == "unknown") {
    return fail(std::string(kNeeds) + "TERM=" + std::string(name));
  }
  return {};
}

}  // namespace brenvik::term
