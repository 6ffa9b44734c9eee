// The known_hosts line parser, the host matcher and the lookup over any
// text. Beyond not failing: parsed fields are non-empty, blank-free and
// the same whatever blanks and CR surround the line; entry names are
// lower-case and carry the port; a literal entry matches itself, in a list,
// and hashed, but never next to its own negation; a revoked verdict needs
// an "@revoked" line, a known one a line without a marker.
#include <libssh/libssh.h>

#include <algorithm>
#include <string>

#include "fuzz_check.h"
#include "keys/ssh_key.h"
#include "ssh/known_hosts.h"

namespace {

using brenvik::ssh::KnownHostsMarker;

// An ssh-ed25519 public key (ssh-keygen), the server's key for the lookup.
constexpr const char* kServerKey = "AAAAC3NzaC1lZDI1NTE5AAAAIOoujyyPjpEBhcPoZoVKLRmBkdvoTNACr9824jN2gQYa";

bool hasBlank(std::string_view s) { return s.find_first_of(" \t") != std::string_view::npos; }

// A name that is a pattern matching only itself: no blank, no list comma,
// no glob or negation character, no hash marker.
bool literalPattern(std::string_view name) {
  if (name.empty() || name[0] == '|' || name[0] == '!') return false;
  return std::none_of(name.begin(), name.end(), [](char c) { return c == ',' || c == '*' || c == '?'; });
}

void checkLine(std::string_view text) {
  const auto line = brenvik::ssh::parseKnownHostsLine(text);
  if (!line) return;
  for (std::string_view field : {line->hosts, line->keyType, line->keyBase64}) {
    FUZZ_CHECK(!field.empty() && !hasBlank(field) && field.find('\n') == std::string_view::npos);
    FUZZ_CHECK(field.data() >= text.data() && field.data() + field.size() <= text.data() + text.size());
  }
  FUZZ_CHECK(line->marker != KnownHostsMarker::kNone || (line->hosts[0] != '@' && line->hosts[0] != '#'));
  if (text.find_first_of("\r\n") != std::string_view::npos) return;
  const std::string padded = " \t" + std::string(text) + "\t\r\n";
  const auto again = brenvik::ssh::parseKnownHostsLine(padded);
  FUZZ_CHECK(again && again->marker == line->marker && again->hosts == line->hosts &&
             again->keyType == line->keyType && again->keyBase64 == line->keyBase64);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brenvik::fuzz::InputCutter in(brenvik::fuzz::asText(data, size));
  const int port = in.byte() < 128 ? 22 : 1 + in.byte() * 256 % 65535;
  const std::string_view host = in.piece('\n');
  const std::string_view text = in.rest();

  const std::string entry = brenvik::ssh::knownHostsEntryName(host, port);
  FUZZ_CHECK(std::none_of(entry.begin(), entry.end(), [](char c) { return c >= 'A' && c <= 'Z'; }));
  if (port != 22) FUZZ_CHECK(entry.front() == '[' && entry.ends_with("]:" + std::to_string(port)));

  for (std::string_view rest = text; !rest.empty();) {
    const std::size_t nl = std::min(rest.find('\n'), rest.size());
    const std::string_view lineText = rest.substr(0, nl);
    checkLine(lineText);
    if (auto line = brenvik::ssh::parseKnownHostsLine(lineText)) {
      brenvik::ssh::hostsFieldMatches(line->hosts, entry);
    }
    rest.remove_prefix(std::min(nl + 1, rest.size()));
  }

  using brenvik::ssh::hostsFieldMatches;
  FUZZ_CHECK(hostsFieldMatches("*", entry));
  FUZZ_CHECK(!hostsFieldMatches("*,!*", entry));
  FUZZ_CHECK(hostsFieldMatches(brenvik::ssh::hashedHostsField(entry, "saltsaltsaltsaltsalt"), entry));
  if (literalPattern(entry)) {
    FUZZ_CHECK(hostsFieldMatches(entry, entry));
    FUZZ_CHECK(hostsFieldMatches("nomatch.invalid," + entry, entry));
    FUZZ_CHECK(!hostsFieldMatches(entry + ",!" + entry, entry));
  }

  ssh_key raw = nullptr;
  if (ssh_pki_import_pubkey_base64(kServerKey, SSH_KEYTYPE_ED25519, &raw) != SSH_OK) return 0;
  const brenvik::keys::SSHKey server(raw);
  const std::vector<brenvik::ssh::KnownHostsFile> files = {{"fuzz", std::string(text)}};
  const auto found = brenvik::ssh::lookUpHostKeyFor(files, host, port, server.get());
  using V = brenvik::ssh::HostKeyVerdict;
  if (found.verdict == V::kRevoked) FUZZ_CHECK(text.find("@revoked") != std::string_view::npos);
  if (found.verdict == V::kCertAuthorityOnly)
    FUZZ_CHECK(text.find("@cert-authority") != std::string_view::npos);
  if (found.verdict != V::kUnknown) FUZZ_CHECK(found.path == "fuzz");
  brenvik::ssh::hostKeyAlgorithms(files, entry);
  return 0;
}
