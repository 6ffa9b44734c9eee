#include "ssh/auth.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include <botan/secmem.h>

#include "keys/passphrase.h"

namespace brenvik::ssh {

namespace {

// Key files hold secrets: their bytes live in memory that is wiped when it
// is freed (also when the buffer grows), and the read buffer is wiped too.
using SecretBytes = Botan::secure_vector<char>;

// The whole file, or nothing when it cannot be read for any reason.
std::optional<SecretBytes> readWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  SecretBytes bytes;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      explicit_bzero(buf, sizeof buf);
      return std::nullopt;
    }
    bytes.insert(bytes.end(), buf, buf + n);
  }
  explicit_bzero(buf, sizeof buf);
  return bytes;
}

std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  out += b;
  return out;
}

}  // namespace

std::optional<AgentMethod> agentAuth() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (std::strlen(path) >= sizeof addr.sun_path) return std::nullopt;
  std::strcpy(addr.sun_path, path);
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::nullopt;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::nullopt;
  }
  return AgentMethod{std::move(fd)};
}

std::string homeDir() {
  const char* home = std::getenv("HOME");
  return home == nullptr ? std::string() : std::string(home);
}

std::vector<std::string> candidateKeyPaths(std::string_view keyPath) {
  if (!keyPath.empty()) return {std::string(keyPath)};
  const std::string sshDir = joinPath(homeDir(), ".ssh");
  return {joinPath(sshDir, "id_ed25519"), joinPath(sshDir, "id_ecdsa"), joinPath(sshDir, "id_rsa")};
}

Result<AuthMethods> buildAuthMethods(std::string_view keyPath) {
  AuthMethods methods;
  methods.agent = agentAuth();

  const std::vector<std::string> candidates = candidateKeyPaths(keyPath);
  std::vector<std::string> failures;
  for (const std::string& path : candidates) {
    const std::optional<SecretBytes> file = readWholeFile(path);
    if (!file) continue;
    const std::string_view bytes(file->data(), file->size());
    Result<keys::SSHKey> key = keys::parsePrivateKey(bytes);
    if (!key && key.error().is(ErrorCode::kPassphraseMissing)) {
      key = keys::unlockWithPassphrase(path, bytes);
    }
    if (!key) {
      failures.push_back(path + " (" + key.error().what() + ")");
      continue;
    }
    methods.privateKeys.push_back(std::move(*key));
    methods.keyPaths.push_back(path);
  }

  if (!methods.empty()) return methods;
  if (!failures.empty()) {
    std::string joined;
    for (const std::string& f : failures) {
      if (!joined.empty()) joined += "; ";
      joined += f;
    }
    return fail("key files found but could not be loaded: " + joined);
  }
  std::string list = "[";
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) list += ' ';
    list += candidates[i];
  }
  list += ']';
  return fail("no SSH auth method available \u2014 no agent (SSH_AUTH_SOCK) and no key files found in " +
              list);
}

}  // namespace brenvik::ssh
