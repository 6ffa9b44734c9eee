// isRevoked on any known_hosts text, entry name, key type and key. Beyond
// not failing: a yes needs an "@revoked" line naming that key, and the
// answer is yes once the text gets an "@revoked" line for the entry (plain
// and hashed "|1|salt|hmac"), unless the entry cannot be written as a
// pattern. knownHostsEntryName always gives a lower-case name.
#include <botan/base64.h>
#include <botan/mac.h>

#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "ssh/known_hosts.h"

namespace {

using brenvik::ssh::isRevoked;

// A name that is a pattern matching only itself: no blank, no list comma,
// no glob or negation character, no hash marker, nothing upper case.
bool literalPattern(std::string_view name) {
  if (name.empty() || name[0] == '|' || name[0] == '!') return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == ',' || c == '*' || c == '?' ||
           std::isupper(static_cast<unsigned char>(c));
  });
}

// A field that the whitespace-split line reader gives back as it is.
bool plainField(std::string_view field) {
  return !field.empty() && std::none_of(field.begin(), field.end(), [](char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '\0';
  });
}

std::string hashedPattern(std::string_view name, std::string_view salt) {
  auto mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-1)");
  mac->set_key(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size());
  mac->update(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
  const auto digest = mac->final();
  return "|1|" + Botan::base64_encode(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size()) + "|" +
         Botan::base64_encode(digest);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brenvik::fuzz::InputCutter in(brenvik::fuzz::asText(data, size));
  const int port = in.byte() < 128 ? 22 : 1 + in.byte() * 256 % 65535;
  const std::string_view host = in.piece('\n');
  const std::string_view type = in.piece('\n');
  const std::string_view key = in.piece('\n');
  const std::string_view text = in.rest();

  const std::string entry = brenvik::ssh::knownHostsEntryName(host, port);
  FUZZ_CHECK(std::none_of(entry.begin(), entry.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));

  const bool revoked = isRevoked(text, entry, type, key);
  if (revoked) {
    FUZZ_CHECK(text.find("@revoked") != std::string_view::npos);
    FUZZ_CHECK(text.find(key) != std::string_view::npos && text.find(type) != std::string_view::npos);
  }
  if (!plainField(type) || !plainField(key)) return 0;

  const std::string tail = " " + std::string(type) + " " + std::string(key) + "\n";
  const std::string base = std::string(text) + "\n";
  if (literalPattern(entry)) {
    FUZZ_CHECK(isRevoked(base + "@revoked " + entry + tail, entry, type, key));
    FUZZ_CHECK(isRevoked(base + "@revoked nomatch.invalid," + entry + tail, entry, type, key));
  }
  FUZZ_CHECK(
      isRevoked(base + "@revoked " + hashedPattern(entry, "saltsaltsaltsaltsalt") + tail, entry, type, key));
  return 0;
}
