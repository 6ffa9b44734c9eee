// Key files of every kind the key readers take (OpenSSH, PKCS#1, PKCS#8,
// SEC1, DSA; plain or encrypted) through parsePrivateKey and, with a fixed
// passphrase, parsePrivateKeyWithPassphrase; nothing ever asks on a
// terminal. The first byte says how the rest is read: even, as the file's
// text; odd, as "TYPE\n" and a binary body that the target wraps in a PEM
// block of that type, so that mutations reach the DER inside. Properties:
// the unencrypted reader never yields a key from a block marked encrypted,
// and the two readers agree on a key that needs no passphrase.
#include <string>

#include "fuzz_check.h"
#include "key_limits.h"
#include "keys/passphrase.h"
#include "keys/pem_block.h"
#include "keys/ssh_key.h"

namespace {

using namespace brenvik::keys;

constexpr std::string_view kPassphrase = "fuzz-passphrase";

bool sameKey(const SSHKey& a, const SSHKey& b) {
  return ssh_key_cmp(a.get(), b.get(), SSH_KEY_CMP_PRIVATE) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  brenvik::fuzz::InputCutter in(brenvik::fuzz::asText(data, size));
  const bool wrap = in.byte() & 1;
  std::string file;
  if (wrap) {
    const std::string_view type = in.piece('\n');
    const std::string_view body = in.rest();
    const auto pem = encodePEMBlock(type, asBytes(body));
    file.assign(pem.data(), pem.size() - 1);
  } else {
    file.assign(in.rest());
  }

  const auto block = decodeFirstPEMBlock(file);
  const auto key = parsePrivateKey(file);
  if (!block) {
    FUZZ_CHECK(!key);
    return 0;
  }
  if (block->type == "ENCRYPTED PRIVATE KEY" || block->headerContains("Proc-Type", "ENCRYPTED")) {
    FUZZ_CHECK(!key && key.error().is(brenvik::ErrorCode::kPassphraseMissing));
  }

  const std::span<const std::uint8_t> body(block->body.data(), block->body.size());
  if (block->type == kOpenSSHPEMType && !brenvik::fuzz::worthDecrypting(body)) return 0;
  const auto unlocked = parsePrivateKeyWithPassphrase(file, kPassphrase);
  if (key && unlocked) FUZZ_CHECK(sameKey(*key, *unlocked));
  return 0;
}
