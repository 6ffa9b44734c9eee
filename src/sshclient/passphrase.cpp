/*
 * Both functions answer with an error saying that passphrases are not supported yet, without
 * looking at their arguments.
 */
#include "sshclient/passphrase.h"

namespace brenvik::sshclient {

Result<SshKey> unlockWithPassphrase(std::string_view, std::string_view) {
  return fail("key is passphrase-protected (passphrase prompts are not supported yet)");
}

Result<SshKey> parsePrivateKeyWithPassphrase(std::string_view, std::string_view) {
  return fail("passphrase-protected keys are not supported yet");
}

}  // namespace brenvik::sshclient
