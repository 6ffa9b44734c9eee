/*
 * Decides whether the key a server presents agrees with the known_hosts files, and which key
 * algorithms to ask for so that a listed key is likely to be the one sent. readKnownHostsFiles
 * loads the files, and both the lookups and hostKeyAlgorithms walk them through forEachEntryLine,
 * which passes on only lines that name the host and hold a readable key. hostKeyAlgorithms serves
 * the negotiation; checkHostKey needs a session whose server key has arrived, and turns the
 * verdict into success or an explained error.
 */
#include "ssh/known_hosts.h"

#include <botan/base64.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "keys/ssh_key.h"
#include "ssh/error_text.h"

namespace brenvik::ssh {

namespace {

// Host key algorithms in the order asked for when the files name no key
// type for the host; host certificates are not asked for (see checkHostKey).
constexpr const char* kDefaultAlgorithms[] = {"ssh-ed25519",         "ecdsa-sha2-nistp521",
                                              "ecdsa-sha2-nistp384", "ecdsa-sha2-nistp256",
                                              "rsa-sha2-512",        "rsa-sha2-256"};

// Used for messages only, so a failure yields "unknown" rather than an error; the verdict compares
// the keys themselves.
std::string fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "unknown";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  // Freed before text is checked, so the hash is released on both paths.
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return "unknown";
  std::string out(text);
  ssh_string_free_char(text);
  return out;
}

// The key type name at the start of a key blob ("ssh-ed25519"), empty when
// the blob is not base64 or too short.
std::string blobTypeName(std::string_view keyBase64) {
  try {
    const auto blob = Botan::base64_decode(std::string(keyBase64));
    if (blob.size() < 4) return {};
    // The blob opens with a four-byte length, highest byte first: 0, 0, 0, 11 means that the next
    // 11 bytes are the name, as in "ssh-ed25519".
    const std::size_t len = std::size_t{blob[0]} << 24 | std::size_t{blob[1]} << 16 |
                            std::size_t{blob[2]} << 8 | std::size_t{blob[3]};
    // Compared with the bytes that remain instead of adding 4 to len, which cannot wrap; the size
    // check above keeps the subtraction from going below zero.
    if (len > blob.size() - 4) return {};
    return std::string(reinterpret_cast<const char*>(blob.data() + 4), len);
  } catch (const std::exception&) {
    return {};
  }
}

// The line's key as libssh reads it; none when the type is unknown, the
// blob is of another type than the line says, or does not parse.
keys::SSHKey lineKey(const KnownHostsLine& line) {
  const std::string typeName(line.keyType);
  const enum ssh_keytypes_e type = ssh_key_type_from_name(typeName.c_str());
  if (type == SSH_KEYTYPE_UNKNOWN) return nullptr;
  // An unreadable blob gives an empty name, which maps to the unknown type and so fails here as
  // well.
  if (ssh_key_type_from_name(blobTypeName(line.keyBase64).c_str()) != type) return nullptr;
  ssh_key key = nullptr;
  if (ssh_pki_import_pubkey_base64(std::string(line.keyBase64).c_str(), type, &key) != SSH_OK) {
    if (key != nullptr) ssh_key_free(key);
    return nullptr;
  }
  return keys::SSHKey(key);
}

// Calls visit(line, key, path) for every line of the files that names the
// entry and holds a key libssh can read.
template <class Visit>
void forEachEntryLine(const std::vector<KnownHostsFile>& files, std::string_view entryName, Visit visit) {
  for (const KnownHostsFile& file : files) {
    if (!file.text) continue;
    std::string_view text = *file.text;
    while (!text.empty()) {
      // A last line without a newline is handled by the two min calls. For "a\nb" the first round
      // takes "a" and removes 2 characters; the second finds no newline, takes "b" and removes the
      // 1 that is left.
      const std::size_t nl = std::min(text.find('\n'), text.size());
      const std::optional<KnownHostsLine> line = parseKnownHostsLine(text.substr(0, nl));
      text.remove_prefix(std::min(nl + 1, text.size()));
      if (!line || !hostsFieldMatches(line->hosts, entryName)) continue;
      keys::SSHKey key = lineKey(*line);
      // The key belongs to this loop and is freed after the call, so a visitor must not keep the
      // pointer.
      if (key) visit(*line, key.get(), file.path);
    }
  }
}

// One RSA key can sign with either SHA-2 variant, hence two names for one type. A type not listed
// here adds no preference of its own.
std::vector<std::string> algorithmsFor(enum ssh_keytypes_e type) {
  switch (type) {
    case SSH_KEYTYPE_ED25519:
      return {"ssh-ed25519"};
    case SSH_KEYTYPE_ECDSA_P256:
      return {"ecdsa-sha2-nistp256"};
    case SSH_KEYTYPE_ECDSA_P384:
      return {"ecdsa-sha2-nistp384"};
    case SSH_KEYTYPE_ECDSA_P521:
      return {"ecdsa-sha2-nistp521"};
    case SSH_KEYTYPE_RSA:
      return {"rsa-sha2-512", "rsa-sha2-256"};
    default:
      return {};
  }
}

// "a, b, c" of the files that exist.
std::string existingPaths(const std::vector<KnownHostsFile>& files) {
  std::string out;
  for (const KnownHostsFile& f : files) {
    if (!f.text) continue;
    if (!out.empty()) out += ", ";
    out += f.path;
  }
  return out;
}

}  // namespace

// The order counts: lookups report the first file that has a hit, and checkHostKey names the first
// path when none exists. The user's files therefore come before the system's.
std::vector<std::string> defaultKnownHostsPaths(std::string_view home) {
  const std::string sshDir = home.empty() ? std::string(".ssh") : std::string(home) + "/.ssh";
  return {sshDir + "/known_hosts", sshDir + "/known_hosts2", "/etc/ssh/ssh_known_hosts",
          "/etc/ssh/ssh_known_hosts2"};
}

// A file that cannot be opened stays in the list without text, so that messages can still name it.
// An empty file gets an empty text instead and counts as existing.
std::vector<KnownHostsFile> readKnownHostsFiles(const std::vector<std::string>& paths) {
  std::vector<KnownHostsFile> files;
  for (const std::string& path : paths) {
    KnownHostsFile file{path, std::nullopt};
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::ostringstream text;
      text << in.rdbuf();
      file.text = text.str();
    }
    files.push_back(std::move(file));
  }
  return files;
}

HostKeyLookup lookUpHostKey(const std::vector<KnownHostsFile>& files, std::string_view entryName,
                            ssh_key serverKey) {
  // Each slot keeps the first hit of its kind, and all lines of all files are read before one is
  // chosen. Stopping at the first match would miss a later line: with the key listed in the first
  // file and marked @revoked in the second, the answer is kRevoked.
  std::optional<HostKeyLookup> known, changed, otherType, certAuthority, revoked;
  const enum ssh_keytypes_e serverType = ssh_key_type(serverKey);
  forEachEntryLine(files, entryName, [&](const KnownHostsLine& line, ssh_key key, const std::string& path) {
    const bool same = ssh_key_cmp(key, serverKey, SSH_KEY_CMP_PUBLIC) == 0;
    switch (line.marker) {
      case KnownHostsMarker::kRevoked:
        if (same && !revoked) revoked = HostKeyLookup{HostKeyVerdict::kRevoked, path};
        break;
      case KnownHostsMarker::kCertAuthority:
        if (!certAuthority) certAuthority = HostKeyLookup{HostKeyVerdict::kCertAuthorityOnly, path};
        break;
      case KnownHostsMarker::kNone:
        if (same && !known) known = HostKeyLookup{HostKeyVerdict::kKnown, path};
        // Only a key of the server's own type can count as changed. A listed RSA key says nothing
        // about an Ed25519 key the server sends, so that case goes to otherType.
        if (!same && ssh_key_type(key) == serverType && !changed) {
          changed = HostKeyLookup{HostKeyVerdict::kChanged, path};
        }
        if (ssh_key_type(key) != serverType && !otherType) {
          otherType = HostKeyLookup{HostKeyVerdict::kOtherTypes, path};
        }
        break;
    }
  });
  // Strongest verdict first. Known comes before changed because a host may have several keys of
  // one type listed, for instance an old and a new one, and a single match is enough.
  for (const auto* found : {&revoked, &known, &changed, &otherType, &certAuthority}) {
    if (*found) return **found;
  }
  return {};
}

// Looks under the name for this port first and falls back to the name for port 22, so a host
// listed only without its port is still recognised.
HostKeyLookup lookUpHostKeyFor(const std::vector<KnownHostsFile>& files, std::string_view host, int port,
                               ssh_key serverKey) {
  const HostKeyLookup withPort = lookUpHostKey(files, knownHostsEntryName(host, port), serverKey);
  // A known, changed or revoked key under the port's own name is final; the fallback must not
  // overrule it.
  const bool nothingOfThisType = withPort.verdict == HostKeyVerdict::kUnknown ||
                                 withPort.verdict == HostKeyVerdict::kOtherTypes ||
                                 withPort.verdict == HostKeyVerdict::kCertAuthorityOnly;
  if (port == 22 || !nothingOfThisType) return withPort;
  const HostKeyLookup bare = lookUpHostKey(files, knownHostsEntryName(host, 22), serverKey);
  // The fallback can only confirm a key. Another service on the same host may well use a different
  // one, so a mismatch there is not reported as changed, and the first verdict stands.
  return bare.verdict == HostKeyVerdict::kKnown ? bare : withPort;
}

// Puts the types listed for the host first, so that a server with several keys sends one that can
// be compared. With only an RSA key listed, the result starts
// "rsa-sha2-512,rsa-sha2-256,ssh-ed25519", followed by the ECDSA names.
std::string hostKeyAlgorithms(const std::vector<KnownHostsFile>& files, std::string_view entryName) {
  std::vector<std::string> order;
  auto add = [&](const std::string& algorithm) {
    if (std::find(order.begin(), order.end(), algorithm) == order.end()) order.push_back(algorithm);
  };
  forEachEntryLine(files, entryName, [&](const KnownHostsLine& line, ssh_key key, const std::string&) {
    // Marked lines give no preference: a revoked key is not one to ask for, and an authority's key
    // type does not tell the type of the host's own key.
    if (line.marker != KnownHostsMarker::kNone) return;
    for (const std::string& algorithm : algorithmsFor(ssh_key_type(key))) add(algorithm);
  });
  // The defaults still follow, without repeats, so a server that has none of the listed types can
  // complete the negotiation and checkHostKey can then explain the mismatch.
  for (const char* algorithm : kDefaultAlgorithms) add(algorithm);
  std::string out;
  for (const std::string& algorithm : order) {
    if (!out.empty()) out += ',';
    out += algorithm;
  }
  return out;
}

// Succeeds for kKnown alone; each other verdict becomes an error that shows the key the server
// sent. It asks no questions and adds nothing to the files.
Status checkHostKey(ssh_session session, std::string_view dialHost, int port,
                    const std::vector<KnownHostsFile>& files) {
  const std::string entry = knownHostsEntryName(dialHost, port);
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK) {
    return fail("cannot read the server's host key: " + plainSSHError(ssh_get_error(session)));
  }
  keys::SSHKey key(raw);
  const std::string type = ssh_key_type_to_char(ssh_key_type(key.get()));
  const std::string shown = type + " key " + fingerprint(key.get());
  const std::string addHint = "; connect once with ssh to check the host key and add it";
  const std::string failed = "host key verification failed: ";

  const HostKeyLookup found = lookUpHostKeyFor(files, dialHost, port, key.get());
  switch (found.verdict) {
    case HostKeyVerdict::kKnown:
      return {};
    case HostKeyVerdict::kUnknown: {
      const std::string existing = existingPaths(files);
      // Empty means that none of the files could be opened, which gets a message of its own:
      // "known_hosts file A does not exist (nor B, C)".
      if (existing.empty()) {
        const std::string first = files.empty() ? std::string("~/.ssh/known_hosts") : files.front().path;
        std::string others;
        // Starts at 1 because the first path is already named in the sentence.
        for (std::size_t i = 1; i < files.size(); ++i) others += (i > 1 ? ", " : "") + files[i].path;
        return fail(failed + "known_hosts file " + first + " does not exist" +
                    (others.empty() ? "" : " (nor " + others + ")") + ", so " + entry +
                    " is unknown (server sent " + shown + ")" + addHint);
      }
      return fail(failed + entry + " is not listed in " + existing + " (server sent " + shown + ")" +
                  addHint);
    }
    case HostKeyVerdict::kChanged:
      // The wording "another ... key" can use the server's type, since kChanged is given only when
      // the listed key has that same type. The separate error code lets callers tell this case
      // from the other failures.
      return fail(failed + "the host key of " + entry + " has changed — " + found.path + " lists another " +
                      type + " key (server sent " + shown +
                      "); this may be an attack: check the new key, then update the entry",
                  ErrorCode::kHostKeyChanged);
    case HostKeyVerdict::kOtherTypes:
      return fail(failed + found.path + " lists " + entry + " only with keys of other types (server sent " +
                  shown + "); check the key and add it with ssh");
    case HostKeyVerdict::kCertAuthorityOnly:
      // libssh 0.10 cannot be asked for a host certificate: its client's
      // host key algorithms hold none (SSH_OPTIONS_HOSTKEYS drops the
      // *-cert-v01@openssh.com names), so the server always sends its key.
      return fail(
          failed + found.path + " trusts " + entry +
          " only through an @cert-authority line, and host certificates are not supported (server sent " +
          shown + "); connect once with ssh to check the host's own key and add it");
    case HostKeyVerdict::kRevoked:
      return fail(failed + "the host key of " + entry + " (" + shown + ") is marked @revoked in " +
                  found.path);
  }
  // Reached only if the verdict is none of the cases above; it must fail, so that a verdict added
  // later is not accepted by default.
  return fail(failed + "cannot check " + entry);
}

}  // namespace brenvik::ssh
