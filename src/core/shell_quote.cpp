/*
 * Builds one literal shell word by copying bytes between single quotes; empty text gives ''.
 */
#include "core/shell_quote.h"

namespace brenvik {

std::string shellQuote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '\'';
  for (char c : text) {
    if (c == '\'') {
      // Closes the quotes, adds an escaped quote and reopens them.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

}  // namespace brenvik
