#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "harness/process.h"

namespace brenvik::e2e {

// OpenSSH's ssh as the owner of `home` would run it, to judge beside
// brenvik. ssh finds ~ through the password database, not $HOME, so it runs
// in a mount namespace of its own (unshare -m) with `home` bound over the
// user's home directory: ~/.ssh/config, the default key files and
// known_hosts are the ones brenvik reads, untranslated. BatchMode=yes (never
// a prompt), ConnectTimeout=10, then `args` as given (options, target,
// command). SSH_AUTH_SOCK is `agentSocket`, or unset when empty. Needs root
// (or the mount powers) for the namespace; an error when it cannot be had,
// so a refusal is always ssh's own.
Result<RunResult> runOpenSSH(const std::vector<std::string>& args, const std::string& home,
                             const std::string& agentSocket, std::chrono::milliseconds timeout = 60s);

}  // namespace brenvik::e2e
