/*
 * Turns the text of known_hosts lines into fields and decides whether a line's hosts field names a
 * given entry. A caller parses a line, builds the entry name for host and port, and passes both to
 * the matcher, which takes the hashed or the pattern path by the field's prefix. The hashed path
 * rebuilds the field with the same function that writes one, so the two cannot drift apart. No
 * state is kept between calls, and parsed fields are views that live no longer than the line's
 * text.
 */
#include "ssh/known_hosts_line.h"

#include <netdb.h>
#include <sys/socket.h>

#include <botan/base64.h>
#include <botan/mac.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace brenvik::ssh {

namespace {

constexpr std::string_view kBlanks = " \t";
constexpr std::string_view kHashMarker = "|1|";
constexpr std::size_t kSaltLength = 20;  // SHA-1's output size, as OpenSSH requires

char lowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), lowerASCII);
  return out;
}

// Takes the next blank-separated field off the front of `rest`.
std::string_view nextField(std::string_view& rest) {
  const std::size_t start = rest.find_first_not_of(kBlanks);
  if (start == std::string_view::npos) {
    rest = {};
    return {};
  }
  rest.remove_prefix(start);
  // The last field has no blank after it, so the search gives npos and min turns that into the
  // rest of the line.
  const std::size_t end = std::min(rest.find_first_of(kBlanks), rest.size());
  const std::string_view field = rest.substr(0, end);
  rest.remove_prefix(end);
  return field;
}

// OpenSSH's pattern language, without case: '*' any run, '?' any one character.
bool globMatch(std::string_view pattern, std::string_view text) {
  // Backtracks to the latest '*' only, so no recursion is needed. Pattern "a*b" on "acbb": '*'
  // first takes nothing, 'c' fails and widens it to "c", 'b' matches but text is left, so it
  // widens to "cb" and the last 'b' ends both.
  std::size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++, starT = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || lowerASCII(pattern[p]) == lowerASCII(text[t]))) {
      ++p, ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1, t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string base64(std::span<const std::uint8_t> bytes) {
  return Botan::base64_encode(bytes.data(), bytes.size());
}

bool hashedMatch(std::string_view field, std::string_view entryName) {
  // The search starts behind the marker, whose own closing bar would otherwise be found first.
  const std::size_t bar = field.find('|', kHashMarker.size());
  if (bar == std::string_view::npos) return false;
  const std::string_view saltText = field.substr(kHashMarker.size(), bar - kHashMarker.size());
  if (saltText.size() > 64) return false;  // 20 bytes take 28 characters
  Botan::secure_vector<std::uint8_t> salt;
  try {
    salt = Botan::base64_decode(std::string(saltText));
  } catch (const std::exception&) {
    return false;
  }
  // The length cap above only bounds the decoding; this is the exact check, on decoded bytes.
  if (salt.size() != kSaltLength) return false;
  // The field must be exactly what the hash of the entry writes, as OpenSSH compares it.
  return hashedHostsField(entryName,
                          std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size())) == field;
}

// Splits "address" or "address%zone"; "[...]" loses its brackets.
std::optional<std::string> canonicalAddress(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty() || host.find('\0') != std::string_view::npos) return std::nullopt;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Keeps getaddrinfo from resolving names: a host name fails here without a DNS query and the
  // caller keeps its spelling.
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(std::string(host).c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  char text[NI_MAXHOST];
  // The result is held in rc so that the address list is freed on both outcomes.
  const int rc =
      ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  ::freeaddrinfo(found);
  if (rc != 0) return std::nullopt;
  return std::string(text);
}

}  // namespace

std::optional<KnownHostsLine> parseKnownHostsLine(std::string_view line) {
  // The line feed has to go first, or the carriage return of a CRLF ending would not be at the
  // back.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  KnownHostsLine out;
  std::string_view first = nextField(rest);
  if (first.empty() || first.front() == '#') return std::nullopt;
  if (first.front() == '@') {
    if (first == "@cert-authority") {
      out.marker = KnownHostsMarker::kCertAuthority;
    } else if (first == "@revoked") {
      out.marker = KnownHostsMarker::kRevoked;
    } else {
      return std::nullopt;
    }
    // The marker used up the first field, so the hosts are in the next one.
    first = nextField(rest);
  }
  out.hosts = first;
  out.keyType = nextField(rest);
  out.keyBase64 = nextField(rest);
  // nextField gives an empty view once the line runs out, so this one test catches every short
  // line: "host ssh-ed25519" leaves keyBase64 empty.
  if (out.hosts.empty() || out.keyType.empty() || out.keyBase64.empty()) return std::nullopt;
  return out;
}

std::string knownHostsEntryName(std::string_view host, int port) {
  // Brackets are gone from an address before the port form adds its own: "[::1]" with port 2222
  // becomes "::1", then "[::1]:2222".
  const std::string name = lower(canonicalAddress(host).value_or(std::string(host)));
  if (port == 22) return name;
  return "[" + name + "]:" + std::to_string(port);
}

bool hostsFieldMatches(std::string_view hosts, std::string_view entryName) {
  if (hosts.starts_with(kHashMarker)) return hashedMatch(hosts, entryName);
  // A match cannot return at once, because a later negated pattern still overrides it:
  // "*.example.com,!db.example.com" matches "db.example.com" first and is then refused.
  bool matched = false;
  for (std::size_t start = 0; start <= hosts.size();) {
    // Without a further comma this is the field's end, and start then moves one past it, which
    // ends the loop.
    const std::size_t comma = std::min(hosts.find(',', start), hosts.size());
    std::string_view pattern = hosts.substr(start, comma - start);
    const bool negated = pattern.starts_with('!');
    if (negated) pattern.remove_prefix(1);
    if (globMatch(pattern, entryName)) {
      if (negated) return false;
      matched = true;
    }
    start = comma + 1;
  }
  return matched;
}

std::string hashedHostsField(std::string_view entryName, std::string_view salt) {
  auto mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-1)");
  // The salt is the HMAC key and the entry the message; swapping them would give hashes that match
  // no existing file. The salt's length is not checked here, only in hashedMatch.
  mac->set_key(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size());
  mac->update(reinterpret_cast<const std::uint8_t*>(entryName.data()), entryName.size());
  const auto digest = mac->final();
  return std::string(kHashMarker) +
         base64(std::span(reinterpret_cast<const std::uint8_t*>(salt.data()), salt.size())) + "|" +
         base64(std::span(digest.data(), digest.size()));
}

}  // namespace brenvik::ssh
