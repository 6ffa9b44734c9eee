#pragma once

// The fuzz targets' view of an OpenSSH key's bcrypt rounds. Deriving a key
// takes time in proportion to the rounds by design, so the targets leave out
// the decryption of keys between kMaxQuickRounds and the bound the key
// readers enforce: those are sound keys that are merely slow to try. Keys
// above that bound are tried, so that a reader which forgets the bound shows
// as a timeout.

#include <cstdint>
#include <optional>
#include <span>

#include "keys/openssh_key.h"
#include "keys/ssh_wire.h"

namespace brenvik::fuzz {

inline constexpr std::uint32_t kMaxQuickRounds = 32;
inline constexpr std::uint32_t kReadersBound = 2048;

// The rounds of a bcrypt-encrypted OpenSSH key body, if it names them. The
// magic is skipped unread, as parseGCMKey does (its caller checks it).
inline std::optional<std::uint32_t> bcryptRounds(std::span<const std::uint8_t> body) {
  using namespace brenvik::keys;
  if (body.size() < kOpenSSHMagic.size()) return std::nullopt;
  auto header = decodeOpenSSHKeyHeader(body.subspan(kOpenSSHMagic.size()));
  if (!header || header->kdfName != "bcrypt") return std::nullopt;
  WireReader r(header->kdfOpts);
  if (!r.string()) return std::nullopt;
  auto rounds = r.uint32();
  if (!rounds) return std::nullopt;
  return *rounds;
}

// True when trying a passphrase on this body is quick, or must be refused.
inline bool worthDecrypting(std::span<const std::uint8_t> body) {
  const auto rounds = bcryptRounds(body);
  return !rounds || *rounds <= kMaxQuickRounds || *rounds > kReadersBound;
}

}  // namespace brenvik::fuzz
