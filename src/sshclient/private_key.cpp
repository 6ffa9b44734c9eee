/*
 * Reports failure for every input, so it produces no SshKey.
 */
#include "sshclient/ssh_key.h"

namespace brenvik::sshclient {

Result<SshKey> parsePrivateKey(std::string_view) { return fail("key parsing not built yet"); }

}  // namespace brenvik::sshclient
