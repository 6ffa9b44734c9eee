#include "ssh/target.h"

#include "core/quote_text.h"

namespace brenvik::ssh {

Result<Target> parseTarget(std::string_view target) {
  const size_t at = target.find('@');
  if (at == std::string_view::npos) {
    return fail("invalid target " + quoteText(target) + " \u2014 expected user@host");
  }
  return Target{std::string(target.substr(0, at)), std::string(target.substr(at + 1))};
}

std::string dialHost(std::string_view typedHost) {
  if (typedHost.size() >= 2 && typedHost.front() == '[' && typedHost.back() == ']') {
    return std::string(typedHost.substr(1, typedHost.size() - 2));
  }
  return std::string(typedHost);
}

}  // namespace brenvik::ssh
