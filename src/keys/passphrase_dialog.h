#pragma once

#include <cstdio>
#include <string_view>

#include "core/error.h"
#include "keys/ssh_key.h"

namespace brenvik::keys {

// The passphrase dialogue of unlockWithPassphrase on any terminal: reads
// from `inFd`, writes prompts and messages to `out`.
Result<SSHKey> unlockOnTerminal(int inFd, std::FILE* out, std::string_view path, std::string_view fileBytes);

}  // namespace brenvik::keys
