#pragma once

#include "core/error.h"
#include "ssh/auth.h"
#include "ssh/ssh_handles.h"

namespace brenvik::ssh {

// Authenticates an already connected session whose host key was checked:
// the agent first, then the key files, until the server accepts one. A
// passphrase is asked for only when canPrompt is set (the first connect, not
// a reconnect). The agent's socket is used up (methods.agent is empty
// afterwards); the keys stay in methods for later dials.
Status authenticate(ssh_session session, AuthMethods& methods, bool canPrompt);

}  // namespace brenvik::ssh
