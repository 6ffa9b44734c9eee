#pragma once

// Key files made at test time by the real ssh-keygen, in a temporary
// directory that is removed with the fixture.

#include <gtest/gtest.h>
#include <libssh/libssh.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "keys/openssh_key.h"
#include "keys/pem_block.h"
#include "keys/ssh_key.h"

namespace brenvik::keys::testing {

class KeyDir {
 public:
  KeyDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "brenvik-keys-XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
  }
  ~KeyDir() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  KeyDir(const KeyDir&) = delete;
  KeyDir& operator=(const KeyDir&) = delete;

  const std::filesystem::path& dir() const { return dir_; }

  // Runs ssh-keygen; `args` follow "-q -C '' -f PATH". Returns the path.
  std::string keygen(const std::string& name, const std::string& args) const {
    std::string path = (dir_ / name).string();
    std::string cmd = "ssh-keygen -q -C '' -f '" + path + "' " + args + " </dev/null >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ssh-keygen failed: " + cmd);
    return path;
  }

  // A copy of an existing key file re-encrypted (or decrypted with new
  // pass "") by ssh-keygen -p.
  std::string reencrypt(const std::string& from, const std::string& name, const std::string& oldPass,
                        const std::string& newPass, const std::string& extra = "") const {
    std::string path = (dir_ / name).string();
    std::filesystem::copy_file(from, path);
    std::filesystem::permissions(path,
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::string cmd = "ssh-keygen -q -p -f '" + path + "' -P '" + oldPass + "' -N '" + newPass + "' " +
                      extra + " </dev/null >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("ssh-keygen -p failed: " + cmd);
    return path;
  }

 private:
  std::filesystem::path dir_;
};

// A fixture whose suite shares one KeyDir, made before its first test and
// removed after its last, holding gcmKey_: an ed25519 key that ssh-keygen
// encrypted under AES-256-GCM with the passphrase Suite::passphrase().
template <class Suite>
class GCMKeySuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    keys_ = new KeyDir;
    gcmKey_ =
        keys_->keygen("suite-gcm", "-t ed25519 -N '" + Suite::passphrase() + "' -Z aes256-gcm@openssh.com");
  }
  static void TearDownTestSuite() {
    delete keys_;
    keys_ = nullptr;
  }
  static inline KeyDir* keys_ = nullptr;
  static inline std::string gcmKey_;
};

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// "type base64" of the key's public half, as in a .pub file.
inline std::string publicKeyLine(const SSHKey& key) {
  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK) return "<export failed>";
  std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key.get()))) + " " + b64;
  ssh_string_free_char(b64);
  return line;
}

// The first two fields of a .pub file.
inline std::string pubFileLine(const std::string& keyPath) {
  std::istringstream in(readFile(keyPath + ".pub"));
  std::string type, b64;
  in >> type >> b64;
  return type + " " + b64;
}

// The key file with its bcrypt rounds (the last field of the KDF options,
// outside the encrypted part) set to `rounds`.
inline std::string withBcryptRounds(const std::string& fileBytes, uint32_t rounds) {
  auto block = decodeFirstPEMBlock(fileBytes);
  std::vector<uint8_t> body(block->body.begin(), block->body.end());
  auto header = decodeOpenSSHKeyHeader(std::span<const uint8_t>(body).subspan(kOpenSSHMagic.size()));
  const size_t at = size_t(header->kdfOpts.data() - body.data()) + header->kdfOpts.size() - 4;
  for (int k = 0; k < 4; ++k) body[at + k] = uint8_t(rounds >> (24 - 8 * k));
  auto pem = encodePEMBlock(kOpenSSHPEMType, body);
  return std::string(pem.data(), pem.size() - 1);
}

}  // namespace brenvik::keys::testing
