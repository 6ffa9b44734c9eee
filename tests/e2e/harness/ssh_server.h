#pragma once

#include <string>
#include <vector>

#include "core/error.h"
#include "harness/process.h"
#include "harness/temp_dir.h"

namespace brenvik::e2e {

// A key pair made with ssh-keygen.
struct KeyPair {
  std::string privatePath;
  std::string publicPath;
  std::string publicLine;  // "ssh-ed25519 AAAA... comment" (no newline)
};

// What ssh-keygen should make.
struct KeyOptions {
  std::string type = "ed25519";  // ed25519, rsa, ecdsa
  int bits = 0;                  // 0: ssh-keygen's default (rsa: 2048 here, for speed)
  std::string passphrase;        // empty: unencrypted
  std::string format;            // "" (OpenSSH), "PEM" or "PKCS8" (ssh-keygen -m)
  std::string cipher;            // OpenSSH format only, e.g. "aes256-gcm@openssh.com" (-Z)
};

// Makes a key pair in `dir` under `name` (and name + ".pub").
Result<KeyPair> makeKey(const std::string& dir, const std::string& name, const KeyOptions& options = {});

// Encrypts a key file in place with `passphrase` (its .pub stays as it is).
Status encryptKey(const KeyPair& key, const std::string& passphrase);

// Signs key.pub with the CA as a user certificate for `principal`, written
// as key-cert.pub beside it (where ssh and brenvik look for it).
Status certifyKey(const KeyPair& ca, const KeyPair& key, const std::string& principal);

// Name of the user the tests run as (from the effective uid).
std::string currentUser();

struct SSHServerOptions {
  // Copy the authorized client key to HOME/.ssh/id_ed25519.
  bool installClientKey = true;
  // Sessions (channels running a command) one connection may hold open.
  int maxSessions = 32;
  // Extra sshd_config lines, e.g. "MaxAuthTries 3". sshd takes the first
  // value of a keyword, so these cannot change one set above.
  std::vector<std::string> extraConfig;
  // sshd's LogLevel: DEBUG1 also logs each connection's key exchange and
  // ciphers ("kex: client->server cipher: NAME ...").
  std::string logLevel = "VERBOSE";
  // The one user who may log in (empty: the user the tests run as). For
  // another user the server's dir and authorized_keys become readable to
  // all, as sshd reads them as that user.
  std::string loginUser;
};

// A throwaway OpenSSH sshd on 127.0.0.1 for the current user: its own host
// keys (ed25519, rsa), key-only logins from its own authorized_keys, and a
// temporary HOME whose .ssh/known_hosts holds the scanned host keys as
// "[127.0.0.1]:PORT ...". Remote sessions get an empty HOME of their own.
// The sshd is stopped by pid on destruction.
class SSHServer {
 public:
  static Result<SSHServer> start(const SSHServerOptions& options = {});

  SSHServer(SSHServer&&) noexcept = default;
  SSHServer& operator=(SSHServer&&) noexcept = default;
  ~SSHServer() = default;

  int port() const { return port_; }
  const std::string& user() const { return user_; }
  std::string target() const { return user_ + "@127.0.0.1"; }
  // The temporary HOME (for brenvik's environment) and its .ssh.
  const std::string& home() const { return home_.path(); }
  std::string sshDir() const { return home_.path() + "/.ssh"; }
  std::string knownHostsPath() const { return sshDir() + "/known_hosts"; }
  // The authorized ed25519 client key (kept outside HOME).
  const KeyPair& clientKey() const { return clientKey_; }
  // The scanned host key lines, "[127.0.0.1]:PORT type base64", one per line.
  const std::string& knownHostsLines() const { return knownHosts_; }
  // sshd's own log (stderr with -e), for failure messages.
  std::string log() const;
  std::string logPath() const { return dir_.file("sshd.log"); }
  // HOME of the remote sessions (empty: no startup files of the machine's
  // user run before a remote command).
  std::string sessionHome() const { return dir_.file("session-home"); }
  // Scratch space that lives as long as the server.
  const TempDir& dir() const { return dir_; }
  pid_t pid() const { return sshd_.pid(); }

  // The sshd processes serving the authenticated connections open now (the
  // listener's descendants named sshd, past the handshake: a connection's
  // session, and its monitor for users other than root), not the commands
  // they run. Stopping them stalls those connections; killing
  // them drops them; new connections are still accepted.
  std::vector<pid_t> sessionProcesses() const;
  // Polls until at least `count` session processes run.
  bool waitForSessionProcesses(size_t count = 1, std::chrono::milliseconds timeout = 30s) const;

  // Stops the listener (open sessions go on) and starts a new one on the
  // same port with the same config; with newHostKeys, new host keys first.
  // HOME's known_hosts is left as it is (so it holds the old keys then);
  // knownHostsLines() becomes what the new listener shows.
  struct RestartOptions {
    bool newHostKeys = false;
  };
  Status restart(const RestartOptions& options);
  // Stops the listener only (nothing answers on the port until restart()).
  void stopListener();

  // Makes a key in the server's dir (not authorized yet).
  Result<KeyPair> makeKey(const std::string& name, const KeyOptions& options = {}) const;
  // Appends a public key to authorized_keys.
  Status authorize(const KeyPair& key) const;
  // Copies a private key to HOME/.ssh/<name> (mode 0600), e.g. "id_rsa".
  Status installKey(const KeyPair& key, const std::string& name = "id_ed25519") const;
  // Writes raw bytes as HOME/.ssh/<name> (for broken or odd key files).
  Status installKeyFile(const std::string& content, const std::string& name) const;
  // Removes HOME/.ssh/id_ed25519, id_ecdsa, id_rsa (and .pub).
  void removeDefaultKeys() const;

  // known_hosts variants in HOME/.ssh/known_hosts.
  Status useKnownHosts(const std::string& content) const;  // exact content
  Status useScannedKnownHosts() const;                     // the scanned lines
  Status useHashedKnownHosts() const;                      // scanned lines, ssh-keygen -H
  Status useChangedKnownHosts() const;                     // same host and key types, other keys
  Status useOtherTypeKnownHosts() const;                   // only an ecdsa key for this host
  void removeKnownHosts() const;

  // OpenSSH's ssh to this server's port with no config, strict host keys
  // against HOME's known_hosts alone, the client key alone, no agent, batch
  // mode: the arguments up to the destination, which the caller adds (and a
  // command); run it with HOME set to home().
  std::vector<std::string> sshArgs() const;

  // Runs sshArgs() to target() with `command`.
  RunResult ssh(const std::string& command, std::chrono::milliseconds timeout = 30s) const;

 private:
  SSHServer() = default;
  // Starts sshd on port_ and waits until it answers with its own host key.
  Status listen();

  TempDir dir_{"brenvik-e2e-sshd-"};
  TempDir home_{"brenvik-e2e-home-"};
  Process sshd_;
  int port_ = 0;
  std::string user_;
  std::string knownHosts_;
  std::string hostKeyLine_;  // "ssh-ed25519 base64 comment" of the current host key
  KeyPair clientKey_;
};

}  // namespace brenvik::e2e
