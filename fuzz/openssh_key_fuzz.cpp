// The OpenSSH key container: the input is the decoded body of an "OPENSSH
// PRIVATE KEY" block (magic, cipher, KDF, keys), so mutations land in the
// fields rather than in base64. Every reader runs on it: the header decoder,
// the cipher probe, parsePrivateKey, and with a fixed passphrase parseGCMKey
// and parsePrivateKeyWithPassphrase (no terminal is ever asked). Properties:
// the header's views lie inside the body, isGCMEncryptedKey agrees with the
// cipher name, and a key under any cipher but "none" is reported as needing
// a passphrase.
#include <string>

#include "fuzz_check.h"
#include "key_limits.h"
#include "keys/gcm_key.h"
#include "keys/openssh_key.h"
#include "keys/passphrase.h"
#include "keys/pem_block.h"
#include "keys/ssh_key.h"
#include "keys/ssh_wire.h"

namespace {

using namespace brenvik::keys;

constexpr std::string_view kPassphrase = "fuzz-passphrase";

bool inside(std::span<const std::uint8_t> part, std::span<const std::uint8_t> whole) {
  return part.empty() ||
         (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> body(data, size);
  const auto pem = encodePEMBlock(kOpenSSHPEMType, body);
  const std::string_view file(pem.data(), pem.size() - 1);

  const auto block = decodeFirstPEMBlock(file);
  FUZZ_CHECK(block && block->type == kOpenSSHPEMType);
  FUZZ_CHECK(std::equal(block->body.begin(), block->body.end(), body.begin(), body.end()));

  const auto cipher = openSSHCipherName(*block);
  if (body.size() >= kOpenSSHMagic.size() && asText(body.first(kOpenSSHMagic.size())) == kOpenSSHMagic) {
    const auto afterMagic = body.subspan(kOpenSSHMagic.size());
    if (auto header = decodeOpenSSHKeyHeader(afterMagic)) {
      FUZZ_CHECK(cipher && *cipher == header->cipherName);
      for (auto part : {header->kdfOpts, header->pubKey, header->privKeyBlock, header->rest}) {
        FUZZ_CHECK(inside(part, afterMagic));
      }
    }
  }
  FUZZ_CHECK(isGCMEncryptedKey(file) == (cipher && *cipher == kCipherAes256Gcm));

  const auto key = parsePrivateKey(file);
  if (cipher && *cipher != "none") {
    // An encrypted key never opens without its passphrase: it asks for one,
    // or its KDF costs more than a prompt is worth and it is refused first.
    FUZZ_CHECK(!key);
    FUZZ_CHECK(key.error().is(brenvik::ErrorCode::kPassphraseMissing) || !checkOpenSSHKDF(*block));
  }

  if (!brenvik::fuzz::worthDecrypting(body)) return 0;
  (void)parseGCMKey(file, asBytes(kPassphrase));
  (void)parsePrivateKeyWithPassphrase(file, kPassphrase);
  return 0;
}
