#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace brenvik::ssh {

// What a known_hosts line says about the hosts it names.
enum class KnownHostsMarker {
  kNone,           // "hosts type key": the host key of those hosts
  kCertAuthority,  // "@cert-authority hosts type key": a CA that signs their host certificates
  kRevoked,        // "@revoked hosts type key": never accept this key for them
};

// One line of a known_hosts file, its fields pointing into the line.
struct KnownHostsLine {
  KnownHostsMarker marker = KnownHostsMarker::kNone;
  std::string_view hosts;      // comma list of patterns, or one hashed "|1|salt|hash"
  std::string_view keyType;    // e.g. "ssh-ed25519"
  std::string_view keyBase64;  // the public key blob
};

// Splits a line as OpenSSH reads it: fields separated by blanks and tabs, a
// trailing CR dropped, anything after the key a comment. Blank lines,
// comments, lines with too few fields and markers other than the exact
// "@cert-authority" and "@revoked" give nothing (OpenSSH skips them).
std::optional<KnownHostsLine> parseKnownHostsLine(std::string_view line);

// The name a host is looked up under: an address literal in OpenSSH's
// canonical spelling ("0:0:0:0:0:0:0:1" and "[::1]" -> "::1", "127.1" ->
// "127.0.0.1"), anything else lower-cased; bare for port 22, "[name]:port"
// otherwise.
std::string knownHostsEntryName(std::string_view host, int port);

// True when the hosts field of a line names the entry: a hashed field when
// HMAC-SHA1 of the entry under its 20-byte salt gives its hash; otherwise a
// comma list of patterns ('*' any run, '?' any one character, compared
// without case) of which one matches and no negated ("!pattern") one does.
bool hostsFieldMatches(std::string_view hosts, std::string_view entryName);

// "|1|base64(salt)|base64(HMAC-SHA1(salt, entry))", as ssh-keygen -H writes it.
std::string hashedHostsField(std::string_view entryName, std::string_view salt);

}  // namespace brenvik::ssh
