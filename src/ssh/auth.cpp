/*
 * Gathers the ways a client can prove its identity and decides what to offer in which order.
 * buildAuthMethods connects to the agent, then turns each candidate path into an IdentityFile
 * through readIdentityFile; an encrypted key is only marked there, and unlockKeyFile reads it
 * again once a passphrase is wanted. chooseAgentIdentities and planFileOffers work on what was
 * gathered: they compare public key blobs, so the public keys found while reading decide which
 * offers are left out.
 */
#include "ssh/auth.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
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

// Trailing slashes of a collapse into one: "/home/ann/" and ".ssh" give "/home/ann/.ssh", and "/"
// stays the root. An empty first part gives b alone, so without HOME the default paths are
// relative to the working directory.
std::string joinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out != "/") out += '/';
  out += b;
  return out;
}

// The public key of a loaded key, as a blob.
std::optional<keys::PublicKeyBlob> publicKeyOf(const keys::SSHKey& key) {
  char* base64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &base64) != SSH_OK || base64 == nullptr) return std::nullopt;
  const std::string line = std::string(ssh_key_type_to_char(ssh_key_type(key.get()))) + " " + base64;
  ssh_string_free_char(base64);
  auto blob = keys::parsePublicKeyText(line);
  if (!blob) return std::nullopt;
  return *blob;
}

// The certificate beside a key file, when there is one that can be read.
void readCertificate(IdentityFile& file) {
  const std::string path = file.path + "-cert.pub";
  const std::optional<SecretBytes> text = readWholeFile(path);
  if (!text) return;
  auto blob = keys::parsePublicKeyText(std::string_view(text->data(), text->size()));
  if (!blob || !keys::isCertificateType(blob->type)) return;
  auto cert = keys::importPublicKey(*blob);
  if (!cert) return;
  // The three fields are set together, after every check has passed, so a certificate handle comes
  // with its blob; planFileOffers relies on that. The blob is moved only after the import has used
  // it.
  file.certificatePath = path;
  file.certificateBlob = std::move(*blob);
  file.certificate = std::move(*cert);
}

// What the file tells without a passphrase; nothing when it cannot be read.
std::optional<IdentityFile> readIdentityFile(const std::string& path) {
  const std::optional<SecretBytes> file = readWholeFile(path);
  if (!file) return std::nullopt;
  const std::string_view bytes(file->data(), file->size());
  IdentityFile identity;
  identity.path = path;

  if (const std::optional<SecretBytes> pub = readWholeFile(path + ".pub")) {
    if (auto blob = keys::parsePublicKeyText(std::string_view(pub->data(), pub->size()))) {
      identity.publicKey = std::move(*blob);
    }
  }
  // The .pub wins; the key file's own public part is the fallback, and both work while the key is
  // still encrypted.
  if (!identity.publicKey) identity.publicKey = keys::openSSHPublicKey(bytes);
  if (identity.publicKey) {
    // A type that cannot be used ends here, before the private key is parsed, and the reason makes
    // usable() false.
    if (auto reason = keys::unusableKeyTypeReason(identity.publicKey->type)) {
      identity.unusable = *reason;
      return identity;
    }
  }

  Result<keys::SSHKey> key = keys::parsePrivateKey(bytes);
  if (key) {
    // The export has to come before the move, which takes the handle out of key.
    if (!identity.publicKey) identity.publicKey = publicKeyOf(*key);
    identity.privateKey = std::move(*key);
  } else if (key.error().is(ErrorCode::kPassphraseMissing)) {
    // Needing a passphrase is no failure: unusable stays empty, so the file counts as a method and
    // can be offered later.
    identity.encrypted = true;
  } else {
    identity.unusable = key.error().what();
    return identity;
  }
  readCertificate(identity);
  return identity;
}

bool samePlainKey(const keys::PublicKeyBlob& key, const std::optional<keys::PublicKeyBlob>& fileKey) {
  // A file whose public key is unknown matches no agent key, so with identitiesOnly it selects
  // none.
  if (!fileKey) return false;
  auto plain = keys::plainPublicKey(key);
  return plain && *plain == *fileKey;
}

}  // namespace

bool AuthMethods::empty() const {
  return !agent && std::none_of(files.begin(), files.end(), [](const IdentityFile& f) { return f.usable(); });
}

std::optional<AgentMethod> agentAuth() {
  const char* path = std::getenv("SSH_AUTH_SOCK");
  if (path == nullptr || *path == '\0') return std::nullopt;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The terminating NUL needs a place too: with a 108-byte sun_path, as on Linux, 107 characters
  // is the longest path strcpy may copy.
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

std::vector<std::string> candidateKeyPaths(const IdentityOptions& identity) {
  if (!identity.files.empty()) return identity.files;
  const std::string sshDir = joinPath(homeDir(), ".ssh");
  return {joinPath(sshDir, "id_ed25519"), joinPath(sshDir, "id_ecdsa"), joinPath(sshDir, "id_rsa")};
}

Result<AuthMethods> buildAuthMethods(const IdentityOptions& identity) {
  AuthMethods methods;
  methods.agent = agentAuth();
  methods.identitiesOnly = identity.identitiesOnly;

  const std::vector<std::string> candidates = candidateKeyPaths(identity);
  for (const std::string& path : candidates) {
    // The same file named twice (by -i and by the config) is offered once.
    if (std::any_of(methods.files.begin(), methods.files.end(),
                    [&](const IdentityFile& f) { return f.path == path; })) {
      continue;
    }
    if (std::optional<IdentityFile> file = readIdentityFile(path)) methods.files.push_back(std::move(*file));
  }

  if (!methods.empty()) return methods;
  // Here there is no agent and every file listed is unusable, so each has a reason to show, as in
  // "a (reason); b (reason)". Paths that could not be read are not in the list; if that holds for
  // all of them, the candidates are named instead.
  if (!methods.files.empty()) {
    std::string joined;
    for (const IdentityFile& f : methods.files) {
      if (!joined.empty()) joined += "; ";
      joined += f.path + " (" + f.unusable + ")";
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

Result<keys::SSHKey> unlockKeyFile(const IdentityFile& file) {
  const std::optional<SecretBytes> bytes = readWholeFile(file.path);
  if (!bytes) return std::unexpected(errnoError("cannot read the key file again"));
  return keys::unlockWithPassphrase(file.path, std::string_view(bytes->data(), bytes->size()));
}

std::vector<AgentIdentity> chooseAgentIdentities(std::span<const AgentIdentity> agentKeys,
                                                 std::span<const IdentityFile> files, bool identitiesOnly) {
  if (!identitiesOnly) return {agentKeys.begin(), agentKeys.end()};
  std::vector<AgentIdentity> chosen;
  for (const IdentityFile& file : files) {
    for (const AgentIdentity& id : agentKeys) {
      if (!samePlainKey(id.key, file.publicKey)) continue;
      // Agent keys B, A and a certificate for A with files A, B give A, its certificate, B. The
      // search keeps an identity from being added twice when two files share a public key.
      if (std::find(chosen.begin(), chosen.end(), id) == chosen.end()) chosen.push_back(id);
    }
  }
  return chosen;
}

std::vector<FileOffer> planFileOffers(std::span<const IdentityFile> files,
                                      std::span<const keys::PublicKeyBlob> offeredByAgent, bool canPrompt) {
  const auto offered = [&](const std::optional<keys::PublicKeyBlob>& key) {
    return key && std::find(offeredByAgent.begin(), offeredByAgent.end(), *key) != offeredByAgent.end();
  };
  std::vector<FileOffer> offers;
  for (size_t i = 0; i < files.size(); ++i) {
    const IdentityFile& f = files[i];
    if (!f.usable()) continue;
    if (!f.privateKey && !canPrompt) continue;
    // Key and certificate are checked apart: for file 2 with a certificate whose plain key alone
    // the agent offered, only {2, true} is added. The index refers to files, so their order must
    // not change while the plan is in use.
    if (f.certificate && !offered(f.certificateBlob)) offers.push_back({i, true});
    if (!offered(f.publicKey)) offers.push_back({i, false});
  }
  return offers;
}

}  // namespace brenvik::ssh
