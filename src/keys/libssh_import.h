#pragma once

#include <string_view>

#include "core/error.h"
#include "keys/ssh_key.h"

namespace brenvik::keys {

// Imports PEM key text (from its BEGIN line on) through libssh. libssh is
// always given a passphrase callback that refuses, so it never prompts (nor
// lets OpenSSL prompt) on the terminal. Without a passphrase, a key that
// turns out to need one fails with ErrorCode::kPassphraseMissing.
// Must not be handed OpenSSH keys under AEAD ciphers together with a
// passphrase: libssh 0.10 crashes on those.
Result<SSHKey> importWithLibssh(std::string_view pemText, const char* passphrase);

}  // namespace brenvik::keys
