#include "keys/openssh_key.h"

#include <fmt/format.h>

#include "keys/ssh_wire.h"

namespace brenvik::keys {

Result<OpenSSHKeyHeader> decodeOpenSSHKeyHeader(std::span<const uint8_t> afterMagic) {
  WireReader r(afterMagic);
  OpenSSHKeyHeader h;
  auto cipher = r.string();
  if (!cipher) return std::unexpected(cipher.error());
  h.cipherName = std::string(asText(*cipher));
  auto kdf = r.string();
  if (!kdf) return std::unexpected(kdf.error());
  h.kdfName = std::string(asText(*kdf));
  auto opts = r.string();
  if (!opts) return std::unexpected(opts.error());
  h.kdfOpts = *opts;
  auto n = r.uint32();
  if (!n) return std::unexpected(n.error());
  h.numKeys = *n;
  auto pub = r.string();
  if (!pub) return std::unexpected(pub.error());
  h.pubKey = *pub;
  auto priv = r.string();
  if (!priv) return std::unexpected(priv.error());
  h.privKeyBlock = *priv;
  h.rest = r.remainder();
  return h;
}

Result<BcryptOptions> decodeBcryptOptions(std::span<const uint8_t> opts) {
  WireReader r(opts);
  BcryptOptions o;
  auto salt = r.string();
  if (!salt) return std::unexpected(salt.error());
  o.salt = *salt;
  auto rounds = r.uint32();
  if (!rounds) return std::unexpected(rounds.error());
  o.rounds = *rounds;
  if (auto done = r.finish(); !done) return std::unexpected(done.error());
  if (o.rounds > kMaxBcryptRounds) {
    return fail(fmt::format("KDF rounds {} exceed the limit of {}", o.rounds, kMaxBcryptRounds));
  }
  return o;
}

Status checkOpenSSHKDF(const PEMBlock& block) {
  if (block.type != kOpenSSHPEMType) return {};
  std::span<const uint8_t> body(block.body.data(), block.body.size());
  if (body.size() < kOpenSSHMagic.size()) return {};  // refused later as not a key
  auto header = decodeOpenSSHKeyHeader(body.subspan(kOpenSSHMagic.size()));
  if (!header || header->kdfName != "bcrypt") return {};
  if (auto opts = decodeBcryptOptions(header->kdfOpts); !opts) return std::unexpected(opts.error());
  return {};
}

Result<std::string> openSSHCipherName(const PEMBlock& block) {
  std::span<const uint8_t> body(block.body.data(), block.body.size());
  if (body.size() < kOpenSSHMagic.size() || asText(body.first(kOpenSSHMagic.size())) != kOpenSSHMagic) {
    return fail("invalid OpenSSH private key: missing \"openssh-key-v1\" magic");
  }
  WireReader r(body.subspan(kOpenSSHMagic.size()));
  auto cipher = r.string();
  if (!cipher) return std::unexpected(Error::wrap("invalid OpenSSH private key", cipher.error()));
  return std::string(asText(*cipher));
}

}  // namespace brenvik::keys
