#include "keys/passphrase.h"

#include <unistd.h>

#include <botan/secmem.h>
#include <fmt/format.h>

#include "core/safe_text.h"
#include "keys/gcm_key.h"
#include "keys/libssh_import.h"
#include "keys/openssh_key.h"
#include "keys/passphrase_dialog.h"
#include "keys/pem_block.h"
#include "keys/pkcs8_kdf.h"
#include "keys/ssh_wire.h"
#include "keys/terminal_line.h"

namespace brenvik::keys {

namespace {

constexpr int kAttempts = 3;

// OpenSSH keys under the ciphers libssh 0.10 crashes on (when it decrypts
// them with a passphrase) and that we do not decrypt ourselves.
std::optional<Error> unsupportedCipher(const PEMBlock& block) {
  if (block.type != kOpenSSHPEMType) return std::nullopt;
  auto cipher = openSSHCipherName(block);
  if (!cipher) return cipher.error();
  if (*cipher == kCipherAes128Gcm || *cipher == kCipherChaCha20Poly1305) {
    return Error(
        fmt::format("keys encrypted with {} are not supported; re-encrypt the key with "
                    "ssh-keygen -p -Z aes256-gcm@openssh.com (or aes256-ctr)",
                    *cipher));
  }
  return std::nullopt;
}

}  // namespace

Result<SSHKey> parsePrivateKeyWithPassphrase(std::string_view fileBytes, std::string_view passphrase) {
  if (isGCMEncryptedKey(fileBytes)) return parseGCMKey(fileBytes, asBytes(passphrase));

  auto block = decodeFirstPEMBlock(fileBytes);
  if (!block) return fail("no PEM-encoded private key found");
  if (auto refused = unsupportedCipher(*block)) return std::unexpected(*refused);
  if (Status kdf = checkOpenSSHKDF(*block); !kdf) return std::unexpected(kdf.error());
  if (Status kdf = checkPKCS8KDF(*block); !kdf) return std::unexpected(kdf.error());
  if (block->type == kOpenSSHPEMType && passphrase.empty()) {
    auto header = decodeOpenSSHKeyHeader(
        std::span<const uint8_t>(block->body.data(), block->body.size()).subspan(kOpenSSHMagic.size()));
    // libssh's own bcrypt_pbkdf refuses an empty password without saying so.
    if (header && header->kdfName == "bcrypt") return fail("bcrypt_pbkdf: empty password");
  }
  // A NUL-terminated copy for libssh, wiped afterwards.
  Botan::secure_vector<char> pass(passphrase.begin(), passphrase.end());
  pass.push_back('\0');
  return importWithLibssh(fileBytes.substr(block->begin), pass.data());
}

Result<SSHKey> unlockOnTerminal(int inFd, std::FILE* out, std::string_view path, std::string_view fileBytes) {
  // A key we can never decrypt is refused before anyone types a passphrase for it.
  if (auto block = decodeFirstPEMBlock(fileBytes)) {
    if (auto refused = unsupportedCipher(*block)) return std::unexpected(*refused);
  }
  if (!isatty(inFd)) return fail("key is passphrase-protected and stdin is not a terminal");
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto line = readLineWithoutEcho(inFd, out, fmt::format("Enter passphrase for {}: ", safeText(path)));
    if (!line) return std::unexpected(line.error());
    auto key = parsePrivateKeyWithPassphrase(fileBytes, std::string_view(line->data(), line->size()));
    if (key) return key;
    fmt::print(out, "brenvik: cannot decrypt key: {}\n", safeLines(key.error().what()));
    std::fflush(out);
  }
  return fail("could not decrypt key in 3 attempts");
}

Result<SSHKey> unlockWithPassphrase(std::string_view path, std::string_view fileBytes) {
  return unlockOnTerminal(STDIN_FILENO, stderr, path, fileBytes);
}

}  // namespace brenvik::keys
