#include <libssh/libssh.h>

#include <botan/secmem.h>
#include <fmt/format.h>

#include "keys/libssh_import.h"
#include "keys/openssh_key.h"
#include "keys/pem_block.h"
#include "keys/pkcs8_ed25519.h"
#include "keys/pkcs8_kdf.h"
#include "keys/ssh_key.h"

namespace brenvik::keys {

namespace {

constexpr const char* kPassphraseProtected = "key is passphrase-protected";

// libssh's passphrase callback: notes that a passphrase was wanted and gives none.
int refusePassphrase(const char*, char*, size_t, int, int, void* userdata) {
  *static_cast<bool*>(userdata) = true;
  return -1;
}

}  // namespace

Result<SSHKey> importWithLibssh(std::string_view pemText, const char* passphrase) {
  // libssh wants a C string; the copy holds key material, so it is wiped.
  Botan::secure_vector<char> text(pemText.begin(), pemText.end());
  text.push_back('\0');
  bool asked = false;
  ssh_key key = nullptr;
  int rc = ssh_pki_import_privkey_base64(text.data(), passphrase, refusePassphrase, &asked, &key);
  if (rc == SSH_OK && key != nullptr) {
    SSHKey imported(key);
    if (ssh_key_type(key) != SSH_KEYTYPE_ED25519) return imported;
    // An ed25519 key from a PKCS#8 block could not sign: it goes in again
    // in OpenSSH's container.
    auto block = decodeFirstPEMBlock(pemText);
    if (!block || !isPKCS8Type(block->type)) return imported;
    auto container = pkcs8Ed25519AsOpenSSH(*block, passphrase);
    if (!container) return imported;
    return importWithLibssh(std::string_view(container->data(), container->size() - 1), nullptr);
  }
  if (key != nullptr) ssh_key_free(key);
  if (asked && passphrase == nullptr) return fail(kPassphraseProtected, ErrorCode::kPassphraseMissing);
  if (passphrase != nullptr) return fail("wrong passphrase or damaged key file");
  return fail("cannot parse private key: malformed or of an unsupported type");
}

Result<SSHKey> parsePrivateKey(std::string_view fileBytes) {
  auto block = decodeFirstPEMBlock(fileBytes);
  if (!block) return fail("no PEM-encoded private key found");

  // Before anything asks for a passphrase: a key that would keep the KDF
  // busy for hours is refused as it is.
  if (Status kdf = checkOpenSSHKDF(*block); !kdf) return std::unexpected(kdf.error());
  if (Status kdf = checkPKCS8KDF(*block); !kdf) return std::unexpected(kdf.error());
  if (block->type == kOpenSSHPEMType) {
    auto cipher = openSSHCipherName(*block);
    if (!cipher) return std::unexpected(cipher.error());
    if (*cipher != "none") return fail(kPassphraseProtected, ErrorCode::kPassphraseMissing);
  } else if (block->type == "ENCRYPTED PRIVATE KEY" || block->headerContains("Proc-Type", "ENCRYPTED")) {
    return fail(kPassphraseProtected, ErrorCode::kPassphraseMissing);
  }
  return importWithLibssh(fileBytes.substr(block->begin), nullptr);
}

}  // namespace brenvik::keys
