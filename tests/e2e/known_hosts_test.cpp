// known_hosts files judged two ways in the same run: brenvik's connection
// (the real binary, which stops before the dashboard when it refuses the
// host) and OpenSSH's ssh with strict host key checking. For every file
// and target the two must agree, and agree with what the case expects.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "harness/brenvik.h"
#include "harness/harness.h"
#include "ssh/known_hosts_line.h"

namespace brenvik::e2e {
namespace {

class KnownHostsAgreement : public ::testing::Test {
 protected:
  // Starts a server in place of the one before (which stops).
  void start(const SSHServerOptions& options = {}) {
    server_.reset();
    auto s = SSHServer::start(options);
    ASSERT_TRUE(s) << s.error().what();
    server_.emplace(std::move(*s));
  }
  SSHServer& server() { return *server_; }
  std::string port() { return std::to_string(server().port()); }
  std::string entry() { return "[127.0.0.1]:" + port(); }

  // The scanned host key lines with the hosts field replaced (only those of
  // one key type when `onlyType` is given).
  std::string linesFor(const std::string& hosts, const std::string& marker = "", const char* end = "\n",
                       const std::string& onlyType = "") {
    std::istringstream in(server().knownHostsLines());
    std::string out, line;
    while (std::getline(in, line)) {
      std::istringstream fields(line);
      std::string field, type, key;
      fields >> field >> type >> key;
      if (!onlyType.empty() && type != onlyType) continue;
      out += (marker.empty() ? "" : marker + " ") + hosts + " " + type + " " + key + end;
    }
    return out;
  }

  // "accepted" or the first line of the refusal.
  std::string brenvikVerdict(const std::string& host) {
    RunResult r = runBrenvik(
        {"ssh", "-p", port(), "-i", server().clientKey().privatePath, server().user() + "@" + host},
        server().home(), {}, 60s);
    if (r.timedOut) return "timed out";
    // A refused connection names the address; an accepted one gets as far as the terminal.
    if (!r.err.starts_with("brenvik: ") || r.err.find(":" + port() + ": ") == std::string::npos) {
      return "accepted";
    }
    return r.firstErrLine();
  }

  std::string sshVerdict(const std::string& host) {
    std::vector<std::string> argv = server().sshArgs();
    argv.insert(argv.end(), {server().user() + "@" + host, "true"});
    RunResult r = run(argv, {.env = {.set = {{"HOME", server().home()}}}, .timeout = 60s});
    if (r.status == 0) return "accepted";
    return describe(r);
  }

  std::optional<SSHServer> server_;
};

TEST_F(KnownHostsAgreement, BrenvikAndOpenSSHDecideAlike) {
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string e = entry();
  const std::string p = port();
  struct Case {
    const char* name;
    std::function<std::string()> file;  // known_hosts content
    std::string host;                   // the target's host
    bool accepted;
  } cases[] = {
      {"listed", [&] { return linesFor(e); }, "127.0.0.1", true},
      {"in a list", [&] { return linesFor("web01," + e + ",web02"); }, "127.0.0.1", true},
      {"negated", [&] { return linesFor("[127.0.0.*]:" + p + ",!" + e); }, "127.0.0.1", false},
      {"negated first", [&] { return linesFor("!" + e + ",[127.0.0.*]:" + p); }, "127.0.0.1", false},
      {"other host negated", [&] { return linesFor("[127.0.0.*]:" + p + ",![127.0.0.2]:" + p); }, "127.0.0.1",
       true},
      {"wildcards", [&] { return linesFor("[127.0.0.?]:*"); }, "127.0.0.1", true},
      {"wildcard that misses", [&] { return linesFor("[127.0.0.1?]:" + p); }, "127.0.0.1", false},
      {"bare name serves any port", [&] { return linesFor("127.0.0.1"); }, "127.0.0.1", true},
      // The host key algorithms asked for follow the types listed for the entry.
      {"only the RSA key", [&] { return linesFor(e, "", "\n", "ssh-rsa"); }, "127.0.0.1", true},
      {"only the RSA key, under the bare name", [&] { return linesFor("127.0.0.1", "", "\n", "ssh-rsa"); },
       "127.0.0.1", false},
      {"bare name revoked", [&] { return linesFor("127.0.0.1") + linesFor("127.0.0.1", "@revoked"); },
       "127.0.0.1", false},
      {"port entry changed, bare name listed",
       [&] {
         EXPECT_TRUE(server().useChangedKnownHosts());
         return readFile(server().knownHostsPath()) + linesFor("127.0.0.1");
       },
       "127.0.0.1", false},
      {"other port", [&] { return linesFor("[127.0.0.1]:22"); }, "127.0.0.1", false},
      {"hashed", [&] { return linesFor(ssh::hashedHostsField(e, "twenty-bytes-of-salt")); }, "127.0.0.1",
       true},
      {"hashed other port",
       [&] { return linesFor(ssh::hashedHostsField("[127.0.0.1]:1", "twenty-bytes-of-salt")); }, "127.0.0.1",
       false},
      {"revoked", [&] { return linesFor(e) + linesFor(e, "@revoked"); }, "127.0.0.1", false},
      {"revoked by a hashed line",
       [&] { return linesFor(e) + linesFor(ssh::hashedHostsField(e, "twenty-bytes-of-salt"), "@revoked"); },
       "127.0.0.1", false},
      {"revoked for another host", [&] { return linesFor(e) + linesFor("[127.0.0.2]:" + p, "@revoked"); },
       "127.0.0.1", true},
      {"upper-case marker is skipped", [&] { return linesFor(e, "@REVOKED"); }, "127.0.0.1", false},
      {"upper-case marker does not revoke", [&] { return linesFor(e) + linesFor(e, "@REVOKED"); },
       "127.0.0.1", true},
      {"CRLF, comments, blank lines", [&] { return "# hosts\r\n\r\n" + linesFor(e, "", " a comment\r\n"); },
       "127.0.0.1", true},
      {"IPv4 spelling of the target", [&] { return linesFor(e); }, "127.1", true},
      {"IPv4 spelling in the file", [&] { return linesFor("[127.1]:" + p); }, "127.0.0.1", false},
      {"cert authority only",
       [&] {
         std::istringstream ca(server().clientKey().publicLine);
         std::string type, key;
         ca >> type >> key;
         return "@cert-authority " + e + " " + type + " " + key + "\n";
       },
       "127.0.0.1", false},
      {"changed keys",
       [&] {
         EXPECT_TRUE(server().useChangedKnownHosts());
         return readFile(server().knownHostsPath());
       },
       "127.0.0.1", false},
      {"other key types",
       [&] {
         EXPECT_TRUE(server().useOtherTypeKnownHosts());
         return readFile(server().knownHostsPath());
       },
       "127.0.0.1", false},
      {"unknown", [&] { return linesFor("[127.0.0.1]:1"); }, "127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string content = c.file();
    ASSERT_TRUE(server().useKnownHosts(content));
    const std::string ours = brenvikVerdict(c.host);
    const std::string openssh = sshVerdict(c.host);
    EXPECT_EQ(ours == "accepted", openssh == "accepted")
        << "brenvik: " << ours << "\nssh: " << openssh << "\nfile:\n"
        << content;
    EXPECT_EQ(ours == "accepted", c.accepted) << ours << "\nfile:\n" << content;
    if (ours != "accepted") {
      EXPECT_NE(ours.find("host key verification failed"), std::string::npos) << ours;
    }
  }
}

// A host that only a CA vouches for is refused with a message that says
// host certificates are not supported (libssh 0.10 cannot negotiate them),
// while ssh, given the same file, accepts the certificate: the refusal is
// about the missing support, not about the certificate.
TEST_F(KnownHostsAgreement, HostCertificateIsRefusedAsUnsupported) {
  TempDir keys("brenvik-e2e-certs-");
  for (const std::string args : {"-t ed25519 -N '' -C '' -f ca", "-t ecdsa -N '' -C '' -f host",
                                 "-s ca -I host -h -n 127.0.0.1 -V -5m:+1h host.pub"}) {
    RunResult r = run({"sh", "-c", "cd " + keys.path() + " && ssh-keygen -q " + args + " </dev/null"},
                      {.timeout = 60s});
    ASSERT_EQ(r.status, 0) << describe(r);
  }
  ASSERT_NO_FATAL_FAILURE(start(
      {.extraConfig = {"HostKey " + keys.file("host"), "HostCertificate " + keys.file("host-cert.pub")}}));
  std::istringstream ca(readFile(keys.file("ca.pub")));
  std::string type, key;
  ca >> type >> key;
  ASSERT_TRUE(server().useKnownHosts("@cert-authority " + entry() + " " + type + " " + key + "\n"));
  EXPECT_EQ(sshVerdict("127.0.0.1"), "accepted");
  const std::string ours = brenvikVerdict("127.0.0.1");
  EXPECT_NE(ours.find("host key verification failed: " + server().knownHostsPath() + " trusts " + entry() +
                      " only through an @cert-authority line, and host certificates are not supported"),
            std::string::npos)
      << ours;
}

}  // namespace
}  // namespace brenvik::e2e
