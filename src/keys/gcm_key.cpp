#include "keys/gcm_key.h"

#include <botan/aead.h>
#include <botan/exceptn.h>
#include <fmt/format.h>

#include "core/quote_text.h"
#include "keys/bcrypt_pbkdf.h"
#include "keys/openssh_key.h"
#include "keys/pem_block.h"
#include "keys/ssh_wire.h"

namespace brenvik::keys {

namespace {

constexpr size_t kTagLength = 16;
constexpr size_t kKeyLength = 32;
constexpr size_t kNonceLength = 12;

// Opens the sealed section (ciphertext followed by the tag) with AES-256-GCM.
Result<Botan::secure_vector<uint8_t>> openSealed(std::span<const uint8_t> derived,
                                                 std::span<const uint8_t> ciphertext,
                                                 std::span<const uint8_t> tag) {
  Botan::secure_vector<uint8_t> sealed(ciphertext.begin(), ciphertext.end());
  sealed.insert(sealed.end(), tag.begin(), tag.end());
  try {
    auto gcm = Botan::AEAD_Mode::create_or_throw("AES-256/GCM", Botan::DECRYPTION);
    gcm->set_key(derived.data(), kKeyLength);
    gcm->set_associated_data(nullptr, 0);
    gcm->start(derived.data() + kKeyLength, kNonceLength);
    gcm->finish(sealed);
  } catch (const Botan::Exception& e) {
    return fail(e.what());
  }
  return sealed;
}

}  // namespace

bool isGCMEncryptedKey(std::string_view fileBytes) {
  auto block = decodeFirstPEMBlock(fileBytes);
  if (!block || block->type != kOpenSSHPEMType) return false;
  auto cipher = openSSHCipherName(*block);
  return cipher && *cipher == kCipherAes256Gcm;
}

Result<SSHKey> parseGCMKey(std::string_view fileBytes, std::span<const uint8_t> passphrase) {
  auto block = decodeFirstPEMBlock(fileBytes);
  if (!block || block->body.size() < kOpenSSHMagic.size()) return fail("invalid OpenSSH private key PEM");
  std::span<const uint8_t> body(block->body.data(), block->body.size());

  auto header = decodeOpenSSHKeyHeader(body.subspan(kOpenSSHMagic.size()));
  if (!header) return std::unexpected(header.error());
  if (header->numKeys != 1) return fail("multi-key files are not supported");
  if (header->kdfName != "bcrypt") {
    return fail(
        fmt::format("unknown KDF {}, only supports {}", quoteText(header->kdfName), quoteText("bcrypt")));
  }
  auto opts = decodeBcryptOptions(header->kdfOpts);
  if (!opts) return std::unexpected(opts.error());
  if (header->rest.size() != kTagLength) {
    return fail(fmt::format("unexpected GCM tag length {}", header->rest.size()));
  }

  auto derived = bcryptPBKDF(passphrase, opts->salt, opts->rounds, kKeyLength + kNonceLength);
  if (!derived) return std::unexpected(derived.error());
  auto plaintext = openSealed(*derived, header->privKeyBlock, header->rest);
  if (!plaintext) return std::unexpected(plaintext.error());

  WireWriter w;
  w.raw(asBytes(kOpenSSHMagic));
  w.string("none");
  w.string("none");
  w.string(std::string_view());
  w.uint32(header->numKeys);
  w.string(header->pubKey);
  w.string(std::span<const uint8_t>(plaintext->data(), plaintext->size()));

  auto pem = encodePEMBlock(kOpenSSHPEMType, w.bytes());
  return parsePrivateKey(std::string_view(pem.data(), pem.size() - 1));
}

}  // namespace brenvik::keys
