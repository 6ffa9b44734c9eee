// decodeFirstPEMBlock on any text. A block it finds starts on a line of its
// own with its BEGIN line, and encoding its type and body again gives text
// that decodes to the same type and body.
#include <algorithm>

#include "fuzz_check.h"
#include "keys/pem_block.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = brenvik::fuzz::asText(data, size);
  const auto block = brenvik::keys::decodeFirstPEMBlock(text);
  if (!block) return 0;

  FUZZ_CHECK(block->begin < text.size());
  FUZZ_CHECK(block->begin == 0 || text[block->begin - 1] == '\n');
  FUZZ_CHECK(text.substr(block->begin).starts_with("-----BEGIN "));
  for (const auto& [name, value] : block->headers) block->headerContains(name, value);

  // A type with a line break or trailing blanks cannot be written back as it is.
  const std::string& type = block->type;
  if (std::any_of(type.begin(), type.end(), [](char c) { return c == '\n' || c == '\r'; })) return 0;
  if (!type.empty() && (type.back() == ' ' || type.back() == '\t')) return 0;

  const auto encoded = brenvik::keys::encodePEMBlock(
      type, std::span<const std::uint8_t>(block->body.data(), block->body.size()));
  FUZZ_CHECK(!encoded.empty() && encoded.back() == '\0');
  const auto again = brenvik::keys::decodeFirstPEMBlock(std::string_view(encoded.data(), encoded.size() - 1));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->type == type && again->body == block->body && again->begin == 0);
  return 0;
}
