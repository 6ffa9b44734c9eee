/*
 * Opens a PKCS#8 block with Botan and, when it holds an ed25519 key, writes that key out again as
 * OpenSSH wire fields in a PEM block. The container is built from the inside out: the public blob
 * and the private section come first, then the outer record that embeds both as length-prefixed
 * strings. A block of another type, a failed load or a key of another algorithm ends in nullopt.
 */
#include "keys/pkcs8_ed25519.h"

#include <botan/data_src.h>
#include <botan/ed25519.h>
#include <botan/pkcs8.h>

#include <exception>
#include <memory>
#include <string>

#include "keys/openssh_key.h"
#include "keys/ssh_wire.h"

namespace brenvik::keys {

namespace {

constexpr std::string_view kKeyType = "ssh-ed25519";

// Null stands for every failed load: a missing passphrase is caught up front, since a std::string
// cannot be built from a null pointer, and a wrong one arrives as an exception.
std::unique_ptr<Botan::Private_Key> loadPKCS8(const PEMBlock& block, const char* passphrase) {
  try {
    Botan::DataSource_Memory source(block.body.data(), block.body.size());
    if (block.type == "ENCRYPTED PRIVATE KEY") {
      if (passphrase == nullptr) return nullptr;
      return Botan::PKCS8::load_key(source, std::string(passphrase));
    }
    return Botan::PKCS8::load_key(source);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

bool isPKCS8Type(std::string_view pemType) {
  return pemType == "PRIVATE KEY" || pemType == "ENCRYPTED PRIVATE KEY";
}

std::optional<Botan::secure_vector<char>> pkcs8Ed25519AsOpenSSH(const PEMBlock& block,
                                                                const char* passphrase) {
  if (!isPKCS8Type(block.type)) return std::nullopt;
  std::unique_ptr<Botan::Private_Key> key = loadPKCS8(block, passphrase);
  // The cast of a null pointer is null too, so one check covers a failed load and a key of another
  // algorithm.
  const auto* ed25519 = dynamic_cast<const Botan::Ed25519_PrivateKey*>(key.get());
  if (ed25519 == nullptr) return std::nullopt;
  const std::vector<uint8_t>& publicKey = ed25519->get_public_key();
  const Botan::secure_vector<uint8_t>& privateKey = ed25519->get_private_key();  // seed, then public key
  if (publicKey.size() != 32 || privateKey.size() != 64) return std::nullopt;

  WireWriter publicBlob;
  publicBlob.string(kKeyType);
  publicBlob.string(publicKey);

  // The private section: two equal check words, the key, an empty comment,
  // and the padding 1, 2, 3… to the cipher "none"'s block of 8 bytes.
  WireWriter secret;
  secret.uint32(0);
  secret.uint32(0);
  secret.string(kKeyType);
  secret.string(publicKey);
  secret.string(privateKey);
  secret.string(std::string_view());
  // The section is 4+4+15+36+68+4 = 131 bytes here, so the bytes 1 to 5 bring it to 136.
  for (uint8_t pad = 1; secret.bytes().size() % 8 != 0; ++pad) secret.raw(std::span<const uint8_t>(&pad, 1));

  WireWriter container;
  container.raw(asBytes(kOpenSSHMagic));
  container.string("none");
  container.string("none");
  container.string(std::string_view());
  container.uint32(1);
  container.string(publicBlob.bytes());
  container.string(secret.bytes());
  return encodePEMBlock(kOpenSSHPEMType, container.bytes());
}

}  // namespace brenvik::keys
