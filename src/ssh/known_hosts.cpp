#include "ssh/known_hosts.h"

#include <unistd.h>

#include <botan/base64.h>
#include <botan/mac.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "keys/ssh_key.h"

namespace brenvik::ssh {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// OpenSSH's host pattern language: '*' any run, '?' any one character.
bool globMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p, ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++, starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1, t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// "|1|base64(salt)|base64(HMAC-SHA1(salt, name))".
bool hashedMatch(std::string_view pattern, std::string_view name) {
  if (pattern.substr(0, 3) != "|1|") return false;
  const size_t bar = pattern.find('|', 3);
  if (bar == std::string_view::npos) return false;
  try {
    const auto salt = Botan::base64_decode(std::string(pattern.substr(3, bar - 3)));
    const auto want = Botan::base64_decode(std::string(pattern.substr(bar + 1)));
    auto mac = Botan::MessageAuthenticationCode::create_or_throw("HMAC(SHA-1)");
    mac->set_key(salt);
    mac->update(reinterpret_cast<const uint8_t*>(name.data()), name.size());
    const auto got = mac->final();
    return got.size() == want.size() && std::equal(got.begin(), got.end(), want.begin());
  } catch (const std::exception&) {
    return false;
  }
}

// A comma-separated pattern list matches when some pattern matches and no
// negated one does.
bool hostListMatches(std::string_view list, std::string_view name) {
  if (list.substr(0, 1) == "|") return hashedMatch(list, name);
  bool matched = false;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view pat = list.substr(start, comma - start);
    const bool negated = !pat.empty() && pat[0] == '!';
    if (negated) pat.remove_prefix(1);
    if (globMatch(lower(pat), name)) {
      if (negated) return false;
      matched = true;
    }
    start = comma + 1;
  }
  return matched;
}

std::string fingerprint(ssh_key key) {
  unsigned char* hash = nullptr;
  size_t len = 0;
  if (ssh_get_publickey_hash(key, SSH_PUBLICKEY_HASH_SHA256, &hash, &len) != SSH_OK) return "unknown";
  char* text = ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash, len);
  ssh_clean_pubkey_hash(&hash);
  if (text == nullptr) return "unknown";
  std::string out(text);
  ssh_string_free_char(text);
  return out;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

std::string knownHostsEntryName(std::string_view host, int port) {
  if (port == 22) return lower(host);
  return "[" + lower(host) + "]:" + std::to_string(port);
}

bool isRevoked(std::string_view text, std::string_view entryName, std::string_view keyType,
               std::string_view keyBase64) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string marker, hosts, type, blob;
    if (!(fields >> marker >> hosts >> type >> blob)) continue;
    if (marker != "@revoked") continue;
    if (type == keyType && blob == keyBase64 && hostListMatches(hosts, entryName)) return true;
  }
  return false;
}

Status checkHostKey(ssh_session session, std::string_view dialHost, int port, const std::string& path) {
  const std::string entry = knownHostsEntryName(dialHost, port);
  ssh_key raw = nullptr;
  if (ssh_get_server_publickey(session, &raw) != SSH_OK) {
    return fail(std::string("cannot read the server's host key: ") + ssh_get_error(session));
  }
  keys::SSHKey key(raw);
  const std::string type = ssh_key_type_to_char(ssh_key_type(key.get()));
  const std::string shown = type + " key " + fingerprint(key.get());
  const std::string addHint = "; connect once with ssh to check the host key and add it";

  enum ssh_known_hosts_e state = ssh_session_is_known_server(session);
  // libssh reports a missing file as an unknown host; say which it is.
  if ((state == SSH_KNOWN_HOSTS_UNKNOWN || state == SSH_KNOWN_HOSTS_NOT_FOUND) &&
      ::access(path.c_str(), F_OK) != 0) {
    state = SSH_KNOWN_HOSTS_NOT_FOUND;
  }
  switch (state) {
    case SSH_KNOWN_HOSTS_OK:
      break;
    case SSH_KNOWN_HOSTS_UNKNOWN:
      return fail("host key verification failed: " + entry + " is not listed in " + path + " (server sent " +
                  shown + ")" + addHint);
    case SSH_KNOWN_HOSTS_NOT_FOUND:
      return fail("host key verification failed: known_hosts file " + path + " does not exist, so " + entry +
                  " is unknown (server sent " + shown + ")" + addHint);
    case SSH_KNOWN_HOSTS_CHANGED:
      return fail("host key verification failed: the host key of " + entry + " has changed — " + path +
                  " lists another " + type + " key (server sent " + shown +
                  "); this may be an attack: check the new key, then update the entry");
    case SSH_KNOWN_HOSTS_OTHER:
      return fail("host key verification failed: " + path + " lists " + entry +
                  " only with keys of other types (server sent " + shown +
                  "); check the key and add it with ssh");
    case SSH_KNOWN_HOSTS_ERROR:
    default:
      return fail("host key verification failed: cannot check " + entry + " against " + path + ": " +
                  ssh_get_error(session));
  }

  char* b64 = nullptr;
  if (ssh_pki_export_pubkey_base64(key.get(), &b64) != SSH_OK || b64 == nullptr) {
    return fail("host key verification failed: cannot encode the host key of " + entry);
  }
  const std::string blob(b64);
  ssh_string_free_char(b64);
  if (isRevoked(readFile(path), entry, type, blob)) {
    return fail("host key verification failed: the host key of " + entry + " (" + shown +
                ") is marked @revoked in " + path);
  }
  return {};
}

}  // namespace brenvik::ssh
