/*
 * Sets up and drives a private OpenSSH sshd, with the client files a test needs to log in to it.
 * start() makes the keys, fills the server's directory and a separate HOME, then tries ports until
 * listen() sees sshd answer with the expected host key. That scan becomes knownHosts_, from which
 * known_hosts is written; the use...KnownHosts() methods later swap that file for other variants.
 * restart() goes through listen() again on the same port and config. Setup failures come back as
 * Result or Status values with the tool's output in the message.
 */
#include "harness/ssh_server.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "harness/net.h"
#include "harness/proc_table.h"

namespace brenvik::e2e {
namespace {

std::string trimNewline(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Turns ssh-keyscan output into sorted, de-duplicated known_hosts lines.
std::string normalizeScan(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    lines.push_back(line);
  }
  // Sorting puts equal lines side by side, which std::unique needs, and makes the text independent
  // of the order in which the scan printed the keys.
  std::sort(lines.begin(), lines.end());
  lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
  std::string s;
  for (const auto& l : lines) s += l + "\n";
  return s;
}

std::string sshdConfig(const TempDir& dir, int port, const std::string& user,
                       const SSHServerOptions& options) {
  std::string c = fmt::format(
      "ListenAddress 127.0.0.1\n"
      "Port {port}\n"
      "HostKey {dir}/ssh_host_ed25519_key\n"
      "HostKey {dir}/ssh_host_rsa_key\n"
      "PidFile {dir}/sshd.pid\n"
      "AuthorizedKeysFile {dir}/authorized_keys\n"
      "AllowUsers {user}\n"
      "PermitRootLogin prohibit-password\n"
      "PubkeyAuthentication yes\n"
      "PasswordAuthentication no\n"
      "KbdInteractiveAuthentication no\n"
      "UsePAM no\n"
      "StrictModes no\n"
      "MaxSessions {maxSessions}\n"
      "MaxStartups 64:30:128\n"
      "UseDNS no\n"
      "PrintMotd no\n"
      "PrintLastLog no\n"
      "X11Forwarding no\n"
      "LoginGraceTime 30\n"
      "LogLevel {logLevel}\n"
      // The session's shell reads its startup files from HOME (bash does
      // so for commands sshd runs): an empty HOME of our own keeps the
      // machine user's dotfiles, slow or locking ones too, out of every
      // remote command.
      "SetEnv HOME={dir}/session-home\n",
      fmt::arg("port", port), fmt::arg("dir", dir.path()), fmt::arg("user", user),
      fmt::arg("maxSessions", options.maxSessions), fmt::arg("logLevel", options.logLevel));
  // These go last on purpose: sshd keeps the first value of most keywords, so the lines above win
  // over a repeated one here.
  for (const auto& line : options.extraConfig) c += line + "\n";
  return c;
}

}  // namespace

// Prefers the passwd entry of the effective uid, since USER may be stale after a change of user;
// USER and then "root" are only fallbacks.
std::string currentUser() {
  if (passwd* pw = ::getpwuid(::geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  if (const char* u = std::getenv("USER")) return u;
  return "root";
}

Result<KeyPair> makeKey(const std::string& dir, const std::string& name, const KeyOptions& options) {
  KeyPair k{dir + "/" + name, dir + "/" + name + ".pub", {}};
  std::error_code ec;
  // ssh-keygen asks before it overwrites a key, which would stall an unattended run. restart()
  // makes new host keys under names that already exist.
  std::filesystem::remove(k.privatePath, ec);
  std::filesystem::remove(k.publicPath, ec);
  std::vector<std::string> argv{"ssh-keygen",       "-q", "-t", options.type, "-N",
                                options.passphrase, "-C", name, "-f",         k.privatePath};
  int bits = options.bits;
  if (bits == 0 && options.type == "rsa") bits = 2048;
  // rsa with bits 0 becomes "-b 2048"; ed25519 with bits 0 gets no -b at all.
  if (bits != 0) argv.insert(argv.end(), {"-b", std::to_string(bits)});
  if (!options.format.empty()) argv.insert(argv.end(), {"-m", options.format});
  if (!options.cipher.empty()) argv.insert(argv.end(), {"-Z", options.cipher});
  RunResult r = run(argv, {.timeout = 60s});
  // Covers a command that could not start as well, as its status is then -1.
  if (r.status != 0) return fail("ssh-keygen " + name + ": " + describe(r));
  k.publicLine = trimNewline(readFile(k.publicPath));
  if (k.publicLine.empty()) return fail("ssh-keygen " + name + ": no public key written");
  return k;
}

Status encryptKey(const KeyPair& key, const std::string& passphrase) {
  // The empty -P is the old passphrase, so this works only on a key that is not encrypted yet.
  RunResult r =
      run({"ssh-keygen", "-q", "-p", "-f", key.privatePath, "-P", "", "-N", passphrase}, {.timeout = 30s});
  if (r.status != 0) return fail("ssh-keygen -p: " + describe(r));
  return {};
}

Status certifyKey(const KeyPair& ca, const KeyPair& key, const std::string& principal) {
  RunResult r =
      run({"ssh-keygen", "-q", "-s", ca.privatePath, "-I", "brenvik-test", "-n", principal, key.publicPath},
          {.timeout = 30s});
  if (r.status != 0) return fail("ssh-keygen -s: " + describe(r));
  return {};
}

Result<SSHServer> SSHServer::start(const SSHServerOptions& options) {
  SSHServer s;
  s.user_ = options.loginUser.empty() ? currentUser() : options.loginUser;
  const bool otherUser = s.user_ != currentUser();
  // sshd reads authorized_keys as the login user, who must be able to pass through this directory.
  if (otherUser && ::chmod(s.dir_.path().c_str(), 0755) != 0) return fail("chmod " + s.dir_.path());
  ::mkdir("/run/sshd", 0755);  // sshd refuses to start without it; fails harmlessly when not root

  // The e2e:: is needed: inside the class, a plain makeKey would find the member function, which
  // hides the free one.
  auto hostEd = e2e::makeKey(s.dir_.path(), "ssh_host_ed25519_key", {.type = "ed25519"});
  if (!hostEd) return std::unexpected(hostEd.error());
  auto hostRSA = e2e::makeKey(s.dir_.path(), "ssh_host_rsa_key", {.type = "rsa"});
  if (!hostRSA) return std::unexpected(hostRSA.error());
  auto client = e2e::makeKey(s.dir_.path(), "client_ed25519", {.type = "ed25519"});
  if (!client) return std::unexpected(client.error());
  s.clientKey_ = *client;
  if (!writeFile(s.dir_.file("authorized_keys"), s.clientKey_.publicLine + "\n", otherUser ? 0644 : 0600))
    return fail("write authorized_keys");
  // Must exist before installKey() and useScannedKnownHosts() write into it.
  if (::mkdir(s.sshDir().c_str(), 0700) != 0) return fail("mkdir " + s.sshDir());
  if (::mkdir(s.sessionHome().c_str(), 0700) != 0) return fail("mkdir " + s.sessionHome());
  if (options.installClientKey) {
    if (auto st = s.installKey(s.clientKey_); !st) return std::unexpected(st.error());
  }

  // listen() compares the scan with this line, so it has to be set before the first attempt.
  s.hostKeyLine_ = hostEd->publicLine;

  std::string lastFailure;
  // Another program can take the port between freePort() and sshd's bind. Each attempt therefore
  // picks a new port and rewrites the config to match.
  for (int attempt = 0; attempt < 5; ++attempt) {
    s.port_ = freePort();
    std::string config = s.dir_.file("sshd_config");
    if (!writeFile(config, sshdConfig(s.dir_, s.port_, s.user_, options), 0600))
      return fail("write sshd_config");
    auto st = s.listen();
    if (st) {
      // Only a failed listen() leads to another attempt; failing to write known_hosts ends start()
      // at once.
      if (auto known = s.useScannedKnownHosts(); !known) return std::unexpected(known.error());
      return s;
    }
    lastFailure = st.error().what();
  }
  return fail("sshd did not start: " + lastFailure);
}

Status SSHServer::listen() {
  // -D keeps sshd in the foreground, so the pid held by Process is the listener's own; -e sends
  // its log to stderr and so into logPath().
  auto proc = Process::spawn({"/usr/sbin/sshd", "-D", "-e", "-f", dir_.file("sshd_config")},
                             {.stdoutPath = logPath(), .stderrPath = logPath()});
  if (!proc) return std::unexpected(proc.error());
  sshd_ = std::move(*proc);
  knownHosts_.clear();
  // ssh-keyscan answers once sshd listens, and its output is the known_hosts source.
  // An sshd that cannot bind its port exits; a slow start is waited for.
  std::istringstream pub(hostKeyLine_);
  // Takes the type and the base64 part and leaves out the comment, which ssh-keyscan does not
  // print.
  std::string type, b64;
  pub >> type >> b64;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  // The deadline is checked between rounds only, so a scan already under way can add up to its own
  // 10 s.
  while (sshd_.running() && std::chrono::steady_clock::now() < deadline) {
    if (waitForTCP(port_, 50ms)) {
      RunResult scan =
          run({"ssh-keyscan", "-T", "5", "-p", std::to_string(port_), "127.0.0.1"}, {.timeout = 10s});
      knownHosts_ = normalizeScan(scan.out);
      // Another program may hold the port; only our own host key counts.
      if (knownHosts_.find(" " + type + " " + b64) == std::string::npos) knownHosts_.clear();
      // If a foreign server answered, the list is empty here and the loop goes on until our sshd
      // exits or time runs out.
      if (!knownHosts_.empty()) return {};
    }
    std::this_thread::sleep_for(20ms);
  }
  // Read before the stop, so that the message shows why sshd failed and not its shutdown.
  const std::string failure = log();
  sshd_.stop(SIGTERM, 1s);
  return fail(fmt::format("sshd on port {} did not start: {}", port_, failure));
}

// Walks down from the current listener, so sessions that survived a restart() are not listed: they
// descend from the old one.
std::vector<pid_t> SSHServer::sessionProcesses() const {
  std::vector<pid_t> out;
  if (pid() <= 0) return out;
  // Authenticated sessions only ("sshd: USER@notty", and for other users
  // than root the "sshd: USER [priv]" monitor); connections still in their
  // handshake ("[accepted]", "[net]", ssh-keyscan's) are not sessions.
  for (pid_t p : descendantsOf(pid())) {
    if (processName(p) != "sshd") continue;
    std::string title = readFile("/proc/" + std::to_string(p) + "/cmdline");
    title = title.substr(0, title.find('\0'));
    // A connection that opened no session channel (only forwarding, as
    // through a jump host) keeps the title "sshd: USER".
    if (title.starts_with("sshd: " + user_ + "@") || title == "sshd: " + user_ + " [priv]" ||
        title == "sshd: " + user_)
      out.push_back(p);
  }
  return out;
}

// `count` is in processes, not connections: one login of a user other than root can account for
// two, its monitor and its session.
bool SSHServer::waitForSessionProcesses(size_t count, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (sessionProcesses().size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

void SSHServer::stopListener() {
  // SIGTERM to the listener alone: its connections' processes are in
  // sessions of their own and go on.
  if (sshd_.pid() > 0 && sshd_.running()) {
    ::kill(sshd_.pid(), SIGTERM);
    // The listener gets 5 s to end by itself before SIGKILL. Returning only once it has gone
    // matters to restart(), which binds the same port next.
    if (!sshd_.wait(5s)) sshd_.stop(SIGKILL, 1s);
  }
}

Status SSHServer::restart(const RestartOptions& options) {
  stopListener();
  // The new listener's output replaces the log: keep the old one's.
  (void)appendFile(dir_.file("sshd-before-restart.log"), readFile(logPath()));
  if (options.newHostKeys) {
    // Written to the paths that the unchanged sshd_config names as HostKey, so the new listener
    // loads them without a new config.
    auto ed25519 = e2e::makeKey(dir_.path(), "ssh_host_ed25519_key", {.type = "ed25519"});
    if (!ed25519) return std::unexpected(ed25519.error());
    auto rsa = e2e::makeKey(dir_.path(), "ssh_host_rsa_key", {.type = "rsa"});
    if (!rsa) return std::unexpected(rsa.error());
    // Without this, listen() would look for the old key in the scan and never accept the new
    // listener.
    hostKeyLine_ = ed25519->publicLine;
  }
  // The port was ours a moment ago; sshd binds it with SO_REUSEADDR, so a
  // few tries cover a slow release.
  Status st = fail("sshd restart: not tried");
  // `st` starts out as a failure so that the loop is entered; the first success ends it, and
  // otherwise the last error is returned.
  for (int attempt = 0; attempt < 3 && !st; ++attempt) st = listen();
  return st;
}

// Older output first, so the text reads in order of time across restarts.
std::string SSHServer::log() const {
  return readFile(dir_.file("sshd-before-restart.log")) + readFile(logPath());
}

Result<KeyPair> SSHServer::makeKey(const std::string& name, const KeyOptions& options) const {
  return e2e::makeKey(dir_.path(), name, options);
}

// sshd reads authorized_keys at each login, so the key works for the next connection without a
// restart.
Status SSHServer::authorize(const KeyPair& key) const {
  if (!appendFile(dir_.file("authorized_keys"), key.publicLine + "\n")) return fail("append authorized_keys");
  return {};
}

Status SSHServer::installKey(const KeyPair& key, const std::string& name) const {
  // Copies the file's bytes as they are, so an encrypted key stays encrypted in HOME.
  std::string content = readFile(key.privatePath);
  if (content.empty()) return fail("read " + key.privatePath);
  if (auto st = installKeyFile(content, name); !st) return st;
  if (!writeFile(sshDir() + "/" + name + ".pub", key.publicLine + "\n", 0644))
    return fail("write " + name + ".pub");
  return {};
}

Status SSHServer::installKeyFile(const std::string& content, const std::string& name) const {
  // ssh ignores a private key that others can read, hence 0600.
  if (!writeFile(sshDir() + "/" + name, content, 0600)) return fail("write " + sshDir() + "/" + name);
  return {};
}

void SSHServer::removeDefaultKeys() const {
  std::error_code ec;
  for (const char* n : {"id_ed25519", "id_ecdsa", "id_rsa"}) {
    // Errors go into `ec` and are dropped: a key that was never installed is no failure.
    std::filesystem::remove(sshDir() + "/" + n, ec);
    std::filesystem::remove(sshDir() + "/" + n + ".pub", ec);
  }
}

Status SSHServer::useKnownHosts(const std::string& content) const {
  if (!writeFile(knownHostsPath(), content, 0644)) return fail("write " + knownHostsPath());
  return {};
}

Status SSHServer::useScannedKnownHosts() const { return useKnownHosts(knownHosts_); }

Status SSHServer::useHashedKnownHosts() const {
  if (auto st = useScannedKnownHosts(); !st) return st;
  // Rewrites the file in place, so the scanned lines have to be there first.
  RunResult r = run({"ssh-keygen", "-q", "-H", "-f", knownHostsPath()}, {.timeout = 20s});
  std::error_code ec;
  // ssh-keygen -H keeps the unhashed file as a backup; removing it leaves no plain host names
  // beside the hashed ones.
  std::filesystem::remove(knownHostsPath() + ".old", ec);
  if (r.status != 0) return fail("ssh-keygen -H: " + describe(r));
  // Hashed host fields start with "|1|", so this catches a run that reported success but left the
  // first entry readable.
  if (readFile(knownHostsPath()).rfind("|1|", 0) != 0) return fail("ssh-keygen -H wrote no hashed entry");
  return {};
}

Status SSHServer::useChangedKnownHosts() const {
  // OpenSSH writes a host on a port other than 22 as "[host]:port"; a bare address would not match
  // this server.
  std::string hostField = fmt::format("[127.0.0.1]:{}", port_);
  std::string content;
  for (const char* type : {"ed25519", "rsa"}) {
    // Fresh pairs that sshd never loads: their public halves are filed under this server's
    // address, so a client finds an entry of the right type that differs from the key it is shown.
    auto k = makeKey(std::string("other_host_") + type, {.type = type});
    if (!k) return std::unexpected(k.error());
    // "type base64 comment" -> "[host]:port type base64"
    std::istringstream in(k->publicLine);
    std::string t, b64;
    in >> t >> b64;
    content += hostField + " " + t + " " + b64 + "\n";
  }
  return useKnownHosts(content);
}

Status SSHServer::useOtherTypeKnownHosts() const {
  // sshd_config names only ed25519 and rsa host keys, so the client knows the host but has no
  // entry for a type it offers.
  auto k = makeKey("other_host_ecdsa", {.type = "ecdsa"});
  if (!k) return std::unexpected(k.error());
  std::istringstream in(k->publicLine);
  std::string t, b64;
  in >> t >> b64;
  return useKnownHosts(fmt::format("[127.0.0.1]:{} {} {}\n", port_, t, b64));
}

void SSHServer::removeKnownHosts() const {
  std::error_code ec;
  std::filesystem::remove(knownHostsPath(), ec);
}

// Batch mode with strict checking makes ssh fail where it would otherwise ask, so a wrong or
// absent host key shows up as an exit status and not as a hang. IdentitiesOnly and the disabled
// agent keep a login from succeeding with a key other than the one given by -i.
std::vector<std::string> SSHServer::sshArgs() const {
  return {"ssh",
          "-F",
          "/dev/null",
          "-o",
          "BatchMode=yes",
          "-o",
          "StrictHostKeyChecking=yes",
          "-o",
          "UserKnownHostsFile=" + knownHostsPath(),
          "-o",
          "GlobalKnownHostsFile=/dev/null",
          "-o",
          "IdentitiesOnly=yes",
          "-o",
          "IdentityAgent=none",
          "-o",
          "ConnectTimeout=10",
          "-i",
          clientKey_.privatePath,
          "-p",
          std::to_string(port_)};
}

RunResult SSHServer::ssh(const std::string& command, std::chrono::milliseconds timeout) const {
  std::vector<std::string> argv = sshArgs();
  // `command` is a single argument here and is parsed by the remote shell, so quoting inside it is
  // up to the caller.
  argv.insert(argv.end(), {target(), "--", command});
  return run(argv, {.env = {.set = {{"HOME", home()}}}, .timeout = timeout});
}

}  // namespace brenvik::e2e
