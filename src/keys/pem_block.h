#pragma once

#include <botan/secmem.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brenvik::keys {

// One PEM block ("-----BEGIN TYPE-----" ... "-----END TYPE-----"). The body
// is kept in wiped-on-free memory because key files carry secrets.
struct PEMBlock {
  std::string type;
  std::vector<std::pair<std::string, std::string>> headers;  // RFC 1421 "Name: value" lines
  Botan::secure_vector<uint8_t> body;
  size_t begin = 0;  // offset of the "-----BEGIN" line in the input

  // True when a header line names `name` (compared exactly) and its value
  // contains `needle`.
  bool headerContains(std::string_view name, std::string_view needle) const;
};

// The first well-formed PEM block of the text: a BEGIN line at the start of
// a line, optional headers, base64 lines and the matching END line. Blocks
// that are cut short or whose body is not base64 are skipped.
std::optional<PEMBlock> decodeFirstPEMBlock(std::string_view text);

// PEM text of one block without headers, 64 base64 characters a line,
// followed by a NUL so that it can be handed to C APIs as it is.
Botan::secure_vector<char> encodePEMBlock(std::string_view type, std::span<const uint8_t> body);

}  // namespace brenvik::keys
