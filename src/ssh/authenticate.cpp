// authenticate (declared in ssh/auth.h): the agent, then the key files.
#include <fmt/format.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ssh/auth.h"
#include "ssh/auth_agent.h"
#include "ssh/error_text.h"

namespace brenvik::ssh {

namespace {

// The agent's keys named in a message: their comments (or types), the
// first few of them.
constexpr size_t kNamedAgentKeys = 5;

std::string libsshText(ssh_session s) {
  const char* msg = ssh_get_error(s);
  return (msg != nullptr && *msg != '\0') ? plainSSHError(msg) : "unknown SSH error";
}

// What was offered and what was left out, for the message when nothing got in.
class Attempts {
 public:
  void agent(const std::vector<AgentIdentity>& ids, bool identitiesOnly) {
    std::string names;
    for (size_t i = 0; i < ids.size() && i < kNamedAgentKeys; ++i) {
      if (!names.empty()) names += ", ";
      names += ids[i].comment.empty() ? ids[i].key.type : ids[i].comment;
    }
    if (ids.size() > kNamedAgentKeys) names += ", \u2026";
    add(fmt::format("the agent's {} {}{}: {}", ids.size(), ids.size() == 1 ? "key" : "keys",
                    identitiesOnly ? " matching the key files" : "", names));
    agentUnfiltered_ = !identitiesOnly && ids.size() > 1;
  }
  void add(std::string what) { tried_.push_back(std::move(what)); }
  // A key the server would take, but that could not be unlocked.
  void locked(const std::string& path, const Error& why) {
    if (locked_.empty())
      locked_ = fmt::format("the key {}, but it could not be unlocked ({})", path, why.what());
    add(path + " (not unlocked: " + why.what() + ")");
  }

  Error failure() const {
    if (!locked_.empty()) {
      std::string text = "unable to authenticate: the server accepts " + locked_;
      if (tried_.size() > 1) text += "; the keys offered: " + join(tried_, "; ");
      return Error(std::move(text));
    }
    return Error("unable to authenticate: the server accepted none of the keys offered (" +
                 join(tried_, "; ") + ")");
  }

  // The server hung up in the middle (too many keys for its MaxAuthTries).
  Error dropped(ssh_session s) const {
    return Error(fmt::format(
        "unable to authenticate: the keys offered ({}) were refused; {}{}", join(tried_, "; "), libsshText(s),
        agentUnfiltered_ ? ", or set IdentitiesOnly to limit the agent's keys to the key files named" : ""));
  }

 private:
  static std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (const std::string& p : parts) {
      if (!out.empty()) out += sep;
      out += p;
    }
    return out;
  }

  std::vector<std::string> tried_;
  std::string locked_;            // the first key the server accepts that could not be unlocked
  bool agentUnfiltered_ = false;  // every key of the agent was offered
};

// A copy of the private key that carries the certificate, so that the key
// itself can still be offered plain.
Result<keys::SSHKey> withCertificate(const keys::SSHKey& privateKey, const keys::SSHKey& certificate) {
  char* text = nullptr;
  if (ssh_pki_export_privkey_base64(privateKey.get(), nullptr, nullptr, nullptr, &text) != SSH_OK ||
      text == nullptr) {
    return fail("cannot copy the key");
  }
  ssh_key copy = nullptr;
  const int rc = ssh_pki_import_privkey_base64(text, nullptr, nullptr, nullptr, &copy);
  explicit_bzero(text, std::strlen(text));
  ssh_string_free_char(text);
  if (rc != SSH_OK || copy == nullptr) return fail("cannot copy the key");
  keys::SSHKey owned(copy);
  if (ssh_pki_copy_cert_to_privkey(certificate.get(), owned.get()) != SSH_OK) {
    return fail("the certificate is not for this key");
  }
  return owned;
}

enum class Outcome { kIn, kRefused, kDropped, kError };

Outcome outcomeOf(ssh_session s, int rc) {
  if (rc == SSH_AUTH_SUCCESS) return Outcome::kIn;
  if (!sessionAlive(s)) return Outcome::kDropped;
  if (rc == SSH_AUTH_ERROR) return Outcome::kError;
  return Outcome::kRefused;  // denied, or partial: a further method we do not offer
}

// Offers the agent's chosen keys through the filter.
Outcome tryAgent(ssh_session s, AgentMethod agent, std::span<const IdentityFile> files, bool identitiesOnly,
                 Attempts& attempts, std::vector<keys::PublicKeyBlob>& offered) {
  Result<std::vector<AgentIdentity>> ids = requestAgentIdentities(agent.socket.get());
  if (!ids) {
    attempts.add("the agent (" + ids.error().what() + ")");
    return Outcome::kRefused;
  }
  std::vector<AgentIdentity> chosen = chooseAgentIdentities(*ids, files, identitiesOnly);
  if (chosen.empty()) {
    if (!ids->empty())
      attempts.add(fmt::format("none of the agent's {} keys matches a key file", ids->size()));
    return Outcome::kRefused;
  }
  Result<AgentFilter> filter = AgentFilter::start(std::move(agent.socket), chosen);
  if (!filter) {
    attempts.add("the agent (" + filter.error().what() + ")");
    return Outcome::kRefused;
  }
  UniqueFd client = filter->takeClientSocket();
  if (ssh_set_agent_socket(s, client.get()) != SSH_OK) {
    attempts.add("the agent (" + libsshText(s) + ")");
    return Outcome::kError;
  }
  client.release();  // the session closes it from now on
  const Outcome o = outcomeOf(s, ssh_userauth_agent(s, nullptr));
  for (const AgentIdentity& id : chosen) offered.push_back(id.key);
  attempts.agent(chosen, identitiesOnly);
  if (o == Outcome::kError) attempts.add("the agent (" + libsshText(s) + ")");
  return o;
}

// Offers one key file (its certificate, or the key): asks the server about
// the public key first unless the key is loaded (a signed request costs the
// same one try then), unlocks it only when the server would take it.
Outcome offerFile(ssh_session s, IdentityFile& file, bool certificate, bool canPrompt, Attempts& attempts) {
  const std::string name = certificate ? "certificate " + file.certificatePath : file.path;
  const auto refused = [&](std::string why) {
    attempts.add(why.empty() ? name : name + " (" + why + ")");
    return Outcome::kRefused;
  };
  if (certificate || !file.privateKey) {
    keys::SSHKey plain;
    if (!certificate && file.publicKey) {
      auto imported = keys::importPublicKey(*file.publicKey);
      if (!imported) return refused(imported.error().what());
      plain = std::move(*imported);
    }
    const ssh_key query = certificate ? file.certificate.get() : plain.get();
    if (query != nullptr) {  // else an encrypted key whose public key is not known before unlocking
      const Outcome o = outcomeOf(s, ssh_userauth_try_publickey(s, nullptr, query));
      if (o == Outcome::kDropped) return o;
      if (o == Outcome::kError) return refused(libsshText(s));
      if (o == Outcome::kRefused) return refused("");
    }
    if (!file.privateKey) {
      if (!canPrompt) return Outcome::kRefused;  // planFileOffers leaves these out
      Result<keys::SSHKey> key = unlockKeyFile(file);
      if (!key) {
        attempts.locked(file.path, key.error());
        return Outcome::kRefused;
      }
      file.privateKey = std::move(*key);
    }
  }

  keys::SSHKey withCert;
  if (certificate) {
    Result<keys::SSHKey> k = withCertificate(file.privateKey, file.certificate);
    if (!k) return refused(k.error().what());
    withCert = std::move(*k);
  }
  const Outcome o =
      outcomeOf(s, ssh_userauth_publickey(s, nullptr, certificate ? withCert.get() : file.privateKey.get()));
  if (o == Outcome::kError) return refused(libsshText(s));
  if (o == Outcome::kRefused) return refused("");
  return o;
}

}  // namespace

Status authenticate(ssh_session s, AuthMethods& methods, bool canPrompt) {
  Attempts attempts;
  std::vector<keys::PublicKeyBlob> agentOffered;
  if (methods.agent) {
    AgentMethod agent = std::move(*methods.agent);
    methods.agent.reset();
    const Outcome o =
        tryAgent(s, std::move(agent), methods.files, methods.identitiesOnly, attempts, agentOffered);
    if (o == Outcome::kIn) return {};
    if (o == Outcome::kDropped) return std::unexpected(attempts.dropped(s));
  }

  for (const FileOffer& offer : planFileOffers(methods.files, agentOffered, canPrompt)) {
    // A server that dropped us (too many refused keys) must not be polled.
    if (!sessionAlive(s)) return std::unexpected(attempts.dropped(s));
    const Outcome o = offerFile(s, methods.files[offer.file], offer.certificate, canPrompt, attempts);
    if (o == Outcome::kIn) return {};
    if (o == Outcome::kDropped) return std::unexpected(attempts.dropped(s));
  }
  for (const IdentityFile& file : methods.files) {
    if (!file.usable()) attempts.add(file.path + " (" + file.unusable + ")");
    if (file.usable() && !file.privateKey && !canPrompt) {
      attempts.add(file.path + " (encrypted, and not unlocked at the first connect)");
    }
  }
  return std::unexpected(attempts.failure());
}

}  // namespace brenvik::ssh
