#pragma once

#include <libssh/libssh.h>

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace brenvik::keys {

struct SSHKeyDeleter {
  void operator()(ssh_key key) const { ssh_key_free(key); }
};
// An owned libssh key (private key, or public key).
using SSHKey = std::unique_ptr<std::remove_pointer_t<ssh_key>, SSHKeyDeleter>;

// Parses an unencrypted private key file (OpenSSH, PKCS#1, PKCS#8, SEC1,
// DSA PEM). An encrypted key fails with ErrorCode::kPassphraseMissing, without
// any prompt and without handing libssh a passphrase.
Result<SSHKey> parsePrivateKey(std::string_view fileBytes);

}  // namespace brenvik::keys
