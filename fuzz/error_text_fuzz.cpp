// plainSSHError over any text: libssh's messages carry what the server sent
// (its greeting, its disconnect reason, its algorithm lists). The plain text
// keeps valid UTF-8 valid, adds no line feed, stays within a bound of the
// input's size, and does not depend on brenvik's own side of a negotiation.
#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "ssh/error_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw = brenvik::fuzz::asText(data, size);
  const std::string plain = brenvik::ssh::plainSSHError(raw);

  if (brenvik::fuzz::isValidUTF8(raw)) FUZZ_CHECK(brenvik::fuzz::isValidUTF8(plain));
  FUZZ_CHECK(std::count(plain.begin(), plain.end(), '\n') <= std::count(raw.begin(), raw.end(), '\n'));
  // quoteText writes at most six bytes (\uNNNN) for one of the input's.
  FUZZ_CHECK(plain.size() <= 6 * raw.size() + 300);
  // A failed negotiation is said from the host's offer alone: brenvik's own
  // list (after "], client [") changes nothing.
  const std::size_t client = raw.rfind("], client [");
  const std::size_t server = raw.find(": server [");
  if (raw.starts_with("kex error : no match for method ") && server != std::string_view::npos &&
      client != std::string_view::npos && server < client) {
    const std::string without = std::string(raw.substr(0, client)) + "], client []";
    FUZZ_CHECK(brenvik::ssh::plainSSHError(without) == plain);
  }
  return 0;
}
