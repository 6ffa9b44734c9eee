#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "keys/public_key.h"
#include "keys/ssh_key.h"
#include "ssh/auth_agent.h"
#include "ssh/ssh_handles.h"

namespace brenvik::ssh {

// Which key files to use, from the command line and the ssh config.
struct IdentityOptions {
  std::vector<std::string> files;  // -i files first, then the config's IdentityFile lines, in order;
                                   // empty: ~/.ssh/id_ed25519, id_ecdsa, id_rsa
  bool identitiesOnly = false;     // IdentitiesOnly yes: only these files (and agent keys matching them)

  bool operator==(const IdentityOptions&) const = default;
};

// The agent method: an open connection to the SSH agent, whose keys are
// asked for when authentication uses it.
struct AgentMethod {
  UniqueFd socket;
};

// One key file, and what is known of it without a passphrase.
struct IdentityFile {
  std::string path;
  // The plain public key: from the .pub beside the file, from the public
  // part an OpenSSH private key carries unencrypted, or from the key once it
  // is loaded. None: an encrypted key of another format without a .pub.
  std::optional<keys::PublicKeyBlob> publicKey;
  keys::SSHKey privateKey;  // an unencrypted key, or one unlocked at the first connect
  bool encrypted = false;
  // The certificate `<path>-cert.pub`, when one beside the key could be read.
  std::string certificatePath;
  std::optional<keys::PublicKeyBlob> certificateBlob;
  keys::SSHKey certificate;
  // Why the file is never offered (damaged, a type libssh cannot use, a KDF
  // that would run for hours); empty for a usable file.
  std::string unusable;

  bool usable() const { return unusable.empty(); }
};

// The authentication methods: the agent (if reachable) first, then the key
// files in order (the unusable ones too, to say why they were left out).
struct AuthMethods {
  std::optional<AgentMethod> agent;
  std::vector<IdentityFile> files;
  bool identitiesOnly = false;

  bool empty() const;  // no agent and no usable file
};

// The agent named by SSH_AUTH_SOCK, or absent when the variable is empty or
// the socket cannot be reached.
std::optional<AgentMethod> agentAuth();

// The user's home directory from $HOME, or "" when it is unset.
std::string homeDir();

// The key files to try: the given ones as typed, or else id_ed25519,
// id_ecdsa and id_rsa under $HOME/.ssh.
std::vector<std::string> candidateKeyPaths(const IdentityOptions& identity);

// Reads what every candidate key file tells without a passphrase: its public
// key, its certificate, and the key itself when it is not encrypted. Files
// that are missing are left out. Asks nothing: passphrases are asked for by
// authenticate, and only for a key the server would accept. Fails only when
// there is no agent and no usable file.
Result<AuthMethods> buildAuthMethods(const IdentityOptions& identity);

// Authenticates an already connected session whose host key was checked
// (ssh/authenticate.cpp): the agent's keys first (with identitiesOnly only
// those of the files), then the key files, until the server accepts one. A
// passphrase is asked for only for a file whose public key the server would
// accept, and never when canPrompt is false (a reconnect). The agent's
// socket is used up (methods.agent is empty afterwards); keys unlocked here
// stay in methods for later dials.
Status authenticate(ssh_session session, AuthMethods& methods, bool canPrompt);

// Decrypts an encrypted key file on the terminal (the passphrase dialogue).
Result<keys::SSHKey> unlockKeyFile(const IdentityFile& file);

// The agent's keys to offer, in order: all of them; with identitiesOnly only
// those whose key (a certificate's certified key) is the public key of one
// of the files, in the files' order.
std::vector<AgentIdentity> chooseAgentIdentities(std::span<const AgentIdentity> agentKeys,
                                                 std::span<const IdentityFile> files, bool identitiesOnly);

// One offer of a key file to the server.
struct FileOffer {
  size_t file = 0;           // index into the files
  bool certificate = false;  // its certificate, else the key itself

  bool operator==(const FileOffer&) const = default;
};

// The offers of the key files after the agent, in order: per usable file its
// certificate first (when it has one), then the key. Keys and certificates
// the agent offered already are left out (each offer counts against the
// server's MaxAuthTries), and so are encrypted keys not unlocked yet when no
// passphrase may be asked for.
std::vector<FileOffer> planFileOffers(std::span<const IdentityFile> files,
                                      std::span<const keys::PublicKeyBlob> offeredByAgent, bool canPrompt);

}  // namespace brenvik::ssh
