#pragma once

#include "core/error.h"
#include "ssh/auth.h"
#include "ssh/identity_options.h"
#include "ssh/ssh_handles.h"

namespace brenvik::ssh {

// The two calls the connection makes into authentication, one hop at a
// time: the methods for a hop's identity options, and authentication of a
// connected session whose host key was checked (agent first, then the keys,
// in order). canPrompt is false on a reconnect: nothing may be asked then
// (the keys here were unlocked when the methods were built).
Result<AuthMethods> buildHopAuthMethods(const IdentityOptions& identity);
Status authenticateHop(ssh_session session, AuthMethods& methods, bool canPrompt);

}  // namespace brenvik::ssh
