/*
 * Reports the running libssh's version, cutting the library's string at its first slash.
 */
#include "ssh/version.h"

#include <libssh/libssh.h>

namespace brenvik::ssh {

std::string libraryVersion() {
  const char* text = ssh_version(0);  // "0.10.6/openssl/zlib"
  if (text == nullptr) return "unknown";
  std::string version(text);
  return version.substr(0, version.find('/'));
}

}  // namespace brenvik::ssh
