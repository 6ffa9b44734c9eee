// The real brenvik binary's command line: usage errors, help, and
// connection failures as the user sees them (stderr, stdout, exit status).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"

namespace brenvik::e2e {
namespace {

size_t countLinesIn(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

std::string firstLine(const std::string& s) { return s.substr(0, s.find('\n')); }

// A HOME with an unencrypted key as ~/.ssh/id_ed25519 and an empty known_hosts,
// so that failures past the auth setup can be reached without a server.
class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(home_.file(".ssh").c_str(), 0700), 0);
    auto key = makeKey(home_.file(".ssh"), "id_ed25519");
    ASSERT_TRUE(key) << key.error().what();
    ASSERT_TRUE(writeFile(home_.file(".ssh/known_hosts"), ""));
  }
  RunResult brenvik(const std::vector<std::string>& args) { return runBrenvik(args, home_.path(), {}, 30s); }

  TempDir home_{"brenvik-e2e-cli-"};
};

// A refused command line: one "brenvik: " line in brenvik's own words (also
// for what CLI11 refuses), then the help command to run, nothing else.
TEST_F(CliTest, UsageErrorsAreOneLineAndAHint) {
  struct Case {
    std::vector<std::string> args;
    std::string error;    // the first line, without "brenvik: "
    std::string command;  // whose help the hint names
  };
  const std::string ssh = "brenvik ssh";
  const std::string badPort = ": must be 1\u201365535";
  const std::string hostsFile = home_.file("hosts");
  ASSERT_TRUE(writeFile(hostsFile, "web1\n\n  # the second rack\nweb2  /var/log/caddy/b.log\n@web3\n"));
  const std::string emptyHosts = home_.file("no-hosts");
  ASSERT_TRUE(writeFile(emptyHosts, "# none yet\n\n"));
  const Case cases[] = {
      {{"ssh"}, "no host to connect to: give one, as in 'brenvik ssh user@host'", ssh},
      // Several hosts: each checked, the first bad one named; a hosts file's errors name its line.
      {{"ssh", "a@127.0.0.1", "@b"}, "invalid target \"@b\": empty user name before \"@\"", ssh},
      {{"ssh", "-p", "1", "a@x", "b@y", "c@z:22"},
       "invalid target \"c@z:22\": a port goes in -p, or in ssh://user@host:port or [host]:port",
       ssh},
      {{"ssh", "--hosts", "/nonexistent/hosts"},
       "cannot read the hosts file /nonexistent/hosts: No such file or directory",
       ssh},
      {{"ssh", "--hosts", hostsFile},
       hostsFile + ":5: invalid target \"@web3\": empty user name before \"@\"",
       ssh},
      {{"ssh", "a@x", "--hosts", emptyHosts}, emptyHosts + ": no host in the file", ssh},
      {{"ssh", "--hosts"}, "option --hosts needs a value", ssh},
      {{"ssh", "--bogus", "a@127.0.0.1"}, "unknown option \"--bogus\"", ssh},
      {{"ssh", "-x", "a@127.0.0.1"}, "unknown option \"-x\"", ssh},
      {{"ssh", "-x", "-y", "a@127.0.0.1"}, "unknown options \"-x\" and \"-y\"", ssh},
      {{"ssh", "a@127.0.0.1", "-p"}, "option --port needs a value", ssh},
      {{"ssh", "a@127.0.0.1", "--log"}, "option --log needs a value", ssh},
      {{"ssh", "-i"}, "option --key needs a value", ssh},
      // Bad ports and targets are refused in plain words before any key or terminal is touched.
      {{"ssh", "-p", "abc", "a@127.0.0.1"}, "invalid port \"abc\"" + badPort, ssh},
      {{"ssh", "--port=2x", "a@127.0.0.1"}, "invalid port \"2x\"" + badPort, ssh},
      {{"ssh", "-p", "1.5", "a@127.0.0.1"}, "invalid port \"1.5\"" + badPort, ssh},
      {{"ssh", "-p", "99999", "a@127.0.0.1"}, "invalid port 99999" + badPort, ssh},
      {{"ssh", "-p", "0", "a@127.0.0.1"}, "invalid port 0" + badPort, ssh},
      {{"ssh", "ssh://a@127.0.0.1:70000"}, "invalid port 70000" + badPort, ssh},
      {{"ssh", ""}, "invalid target \"\": no host name", ssh},
      {{"ssh", "@127.0.0.1"}, "invalid target \"@127.0.0.1\": empty user name before \"@\"", ssh},
      {{"ssh", "a@127.0.0.1:2222"},
       "invalid target \"a@127.0.0.1:2222\": a port goes in -p, or in ssh://user@host:port or [host]:port",
       ssh},
      {{"ssh", "-J", "bastion:0", "a@127.0.0.1"},
       "invalid jump host \"bastion:0\": invalid port 0" + badPort,
       ssh},
      {{"ssh", "-J", "ops@,bastion", "a@127.0.0.1"}, "invalid jump host \"ops@\": no host name", ssh},
      {{"ssh", "-F", "/nonexistent/config", "a@127.0.0.1"},
       "cannot read the config file /nonexistent/config: No such file or directory",
       ssh},
      {{"bogus"}, "unknown command \"bogus\"", "brenvik"},
      {{"bogus", "x"}, "unknown command \"bogus\"", "brenvik"},
      // A root-level option: refused (the parser has seen "ssh", so its help is named).
      {{"--port", "22", "ssh", "a@127.0.0.1"}, "unknown option \"--port\"", ssh},
      {{"--bogus"}, "unknown option \"--bogus\"", "brenvik"},
      {{"completion", "tcsh"}, "unsupported shell \"tcsh\": choose bash, zsh or fish", "brenvik completion"},
      {{"help", "nothing"}, "unknown help topic \"nothing\": try ssh or completion", "brenvik help"},
  };
  for (const Case& c : cases) {
    RunResult r = brenvik(c.args);
    std::string label = shellJoin(c.args);
    EXPECT_EQ(r.status, 1) << label << "\n" << describe(r);
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(r.err, "brenvik: " + c.error + "\nRun '" + c.command + " --help' for usage.\n") << label;
  }
}

TEST_F(CliTest, HelpGoesToStdoutWithStatusZero) {
  struct Case {
    std::vector<std::string> args;
    std::string firstLine;
    std::vector<std::string> contains;
  };
  const std::vector<std::string> root{"Usage:\n  brenvik [command]", "ssh",
                                      "Connect to server and monitor Caddy logs"};
  const std::vector<std::string> ssh{
      "Usage:\n  brenvik ssh [user@host] [flags]",
      "  brenvik ssh root@",
      "  brenvik ssh --port 2222 admin@",
      "  brenvik ssh --log /var/log/caddy/access.log root@",
      "SSH port",
      "(default 22)",
      "Path to Caddy access log on remote server",
      "\"/var/log/caddy/access.log\"",
      "SSH private key path; repeatable, tried in order after the agent's keys (default: ~/.ssh/id_ed25519, "
      "then id_ecdsa, then id_rsa)",
  };
  const Case cases[] = {
      {{}, "TUI monitor for Caddy web server logs over SSH", root},
      {{"-h"}, "TUI monitor for Caddy web server logs over SSH", root},
      {{"--help"}, "TUI monitor for Caddy web server logs over SSH", root},
      {{"help"}, "TUI monitor for Caddy web server logs over SSH", root},
      {{"help", "ssh"}, "Connect to server and monitor Caddy logs", ssh},
      {{"ssh", "-h"}, "Connect to server and monitor Caddy logs", ssh},
      {{"ssh", "--help"}, "Connect to server and monitor Caddy logs", ssh},
      {{"ssh", "a@127.0.0.1", "--help"}, "Connect to server and monitor Caddy logs", ssh},
  };
  for (const Case& c : cases) {
    RunResult r = brenvik(c.args);
    std::string label = c.args.empty() ? std::string("(no arguments)") : shellJoin(c.args);
    EXPECT_EQ(r.status, 0) << label << "\n" << describe(r);
    EXPECT_EQ(r.err, "") << label;
    EXPECT_EQ(firstLine(r.out), c.firstLine) << label << "\n" << r.out;
    for (const auto& text : c.contains)
      EXPECT_NE(r.out.find(text), std::string::npos) << label << ": " << text << "\n" << r.out;
  }
  // The key option shows no generated default of its own.
  RunResult r = brenvik({"ssh", "--help"});
  std::string keyLine = r.out.substr(r.out.find("--key"));
  keyLine = firstLine(keyLine);
  EXPECT_EQ(keyLine.find("(default \""), std::string::npos) << keyLine;
}

TEST_F(CliTest, VersionNamesTheProgramAndLibssh) {
  for (const char* flag : {"--version", "-V"}) {
    RunResult r = brenvik({flag});
    EXPECT_EQ(r.status, 0) << flag << "\n" << describe(r);
    EXPECT_EQ(r.err, "") << flag;
    EXPECT_TRUE(
        std::regex_match(r.out, std::regex(R"(brenvik [0-9]+\.[0-9]+\.[0-9]+ \(libssh 0\.10\.[0-9]+\)\n)")))
        << flag << ": " << r.out;
  }
  RunResult help = brenvik({"--help"});
  EXPECT_NE(help.out.find("-V, --version"), std::string::npos) << help.out;
}

// Every connection failure is exactly one stderr line, nothing on stdout, status 1.
void expectOneConnectionFailureLine(const RunResult& r, const std::string& label) {
  EXPECT_EQ(r.status, 1) << label << "\n" << describe(r);
  EXPECT_EQ(r.out, "") << label;
  EXPECT_TRUE(r.err.starts_with("brenvik: ")) << label << "\n" << describe(r);
  EXPECT_EQ(countLinesIn(r.err), 1u) << label << "\n" << describe(r);
  EXPECT_TRUE(r.err.ends_with("\n")) << label;
  EXPECT_EQ(r.err.find("--help"), std::string::npos) << label;
  EXPECT_FALSE(r.timedOut) << label;
}

TEST_F(CliTest, ConnectionFailuresAreOneLine) {
  const ClosedPort closedPort;  // nothing listens there
  const std::string closed = std::to_string(closedPort.port());
  const std::string refused =
      ": connection refused: nothing listens on that port; check the port (-p) and that sshd runs on the "
      "host\n";
  struct Case {
    std::vector<std::string> args;
    std::string err;  // the whole of stderr
  };
  const Case cases[] = {
      {{"ssh", "-p", closed, "nobody@127.0.0.1"}, "brenvik: 127.0.0.1:" + closed + refused},
      // Without a user, the local one: past the target, on to connecting.
      {{"ssh", "-p", closed, "127.0.0.1"}, "brenvik: 127.0.0.1:" + closed + refused},
      // An explicit -p wins over the port in the target, as with ssh.
      {{"ssh", "-p", closed, "ssh://u@127.0.0.1:1"}, "brenvik: 127.0.0.1:" + closed + refused},
      {{"ssh", "ssh://u@127.0.0.1:" + closed}, "brenvik: 127.0.0.1:" + closed + refused},
      {{"ssh", "u@[::1]:" + closed}, "brenvik: [::1]:" + closed + refused},
      {{"ssh", "-i", "/nonexistent", "-p", closed, "u@127.0.0.1"},
       "brenvik: auth setup failed: no SSH auth method available \u2014 no agent (SSH_AUTH_SOCK) and no key "
       "files found in [/nonexistent]\n"},
  };
  for (const Case& c : cases) {
    RunResult r = brenvik(c.args);
    std::string label = shellJoin(c.args);
    expectOneConnectionFailureLine(r, label);
    EXPECT_EQ(r.err, c.err) << label;
  }
}

TEST_F(CliTest, KeyFileFailuresNameTheFilesInCandidateOrder) {
  const ClosedPort closedPort;
  const std::string closed = std::to_string(closedPort.port());
  const std::string ssh = home_.file(".ssh");
  ASSERT_EQ(::unlink((ssh + "/id_ed25519").c_str()), 0);

  RunResult none = brenvik({"ssh", "-p", closed, "u@127.0.0.1"});
  expectOneConnectionFailureLine(none, "no key files");
  EXPECT_EQ(none.err,
            "brenvik: auth setup failed: no SSH auth method available \u2014 no agent "
            "(SSH_AUTH_SOCK) and no key files found in [" +
                ssh + "/id_ed25519 " + ssh + "/id_ecdsa " + ssh + "/id_rsa]\n");

  // Two unreadable keys: both listed, in candidate order, joined by "; ".
  ASSERT_TRUE(writeFile(ssh + "/id_rsa", "not a key\n", 0600));
  ASSERT_TRUE(writeFile(ssh + "/id_ed25519",
                        "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
                        0600));
  RunResult broken = brenvik({"ssh", "-p", closed, "u@127.0.0.1"});
  expectOneConnectionFailureLine(broken, "broken key files");
  const std::string prefix = "brenvik: auth setup failed: key files found but could not be loaded: ";
  ASSERT_TRUE(broken.err.starts_with(prefix)) << broken.err;
  const size_t first = broken.err.find(ssh + "/id_ed25519 (");
  const size_t sep = broken.err.find("; " + ssh + "/id_rsa (");
  EXPECT_EQ(first, prefix.size()) << broken.err;
  EXPECT_NE(sep, std::string::npos) << broken.err;
  EXPECT_EQ(broken.err.find("id_ecdsa"), std::string::npos) << broken.err;

  // The agent is tried first: a dead SSH_AUTH_SOCK is the same as none.
  RunResult deadAgent = runBrenvik({"ssh", "-p", closed, "u@127.0.0.1"}, home_.path(),
                                   {{"SSH_AUTH_SOCK", home_.file("no-agent.sock")}});
  EXPECT_EQ(deadAgent.err, broken.err);
}

// A "server" on 127.0.0.1 that answers the first connection with a version
// line of its choosing, then closes. Bounded: it waits at most 30 s.
class BannerServer {
 public:
  explicit BannerServer(std::string banner) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, banner = std::move(banner)] {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 30'000) != 1) return;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      [[maybe_unused]] const ssize_t n = ::write(fd, banner.data(), banner.size());
      ::shutdown(fd, SHUT_WR);
      char sink[4096];
      p = {fd, POLLIN, 0};
      while (::poll(&p, 1, 30'000) == 1 && ::read(fd, sink, sizeof sink) > 0) {
      }
      ::close(fd);
    });
  }
  ~BannerServer() {
    if (thread_.joinable()) {
      ::shutdown(listener_, SHUT_RDWR);  // ends a poll that no client came to
      thread_.join();
    }
    ::close(listener_);
  }
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = -1;
  std::thread thread_;
};

// Text from outside in the error line (here a server's version line) reaches
// stderr with its escape sequences and bidi controls made visible.
TEST_F(CliTest, ErrorLineOnStderrCarriesNoControls) {
  const BannerServer server(
      "SSH-1.0-x\x1b]0;pwned\x07\x1b[2J\xe2\x80\xae"
      "evil\r\n");
  ASSERT_GT(server.port(), 0);
  RunResult r = brenvik({"ssh", "-p", std::to_string(server.port()), "u@127.0.0.1"});
  EXPECT_EQ(r.status, 1) << describe(r);
  EXPECT_TRUE(r.err.starts_with("brenvik: ")) << r.err;
  EXPECT_NE(r.err.find("pwned"), std::string::npos) << r.err;  // the server's text is there, made harmless
  for (const char* bad : {"\x1b", "\x07", "\xe2\x80\xae", "\r"}) {
    EXPECT_EQ(r.err.find(bad), std::string::npos) << r.err;
  }

  // The same filter holds for the usage error line, which quotes the argument.
  RunResult usage = brenvik({"ssh", "--no-such\x1b[2J\xe2\x81\xa6"});
  EXPECT_EQ(usage.status, 1) << describe(usage);
  for (const char* bad : {"\x1b", "\xe2\x81\xa6"})
    EXPECT_EQ(usage.err.find(bad), std::string::npos) << usage.err;
}

TEST_F(CliTest, PortAfterTargetIsTheSameAsBefore) {
  const ClosedPort closedPort;
  const std::string closed = std::to_string(closedPort.port());
  RunResult before = brenvik({"ssh", "-p", closed, "u@127.0.0.1"});
  RunResult after = brenvik({"ssh", "u@127.0.0.1", "-p", closed});
  RunResult longAfter = brenvik({"ssh", "u@127.0.0.1", "--port=" + closed});
  for (const RunResult* r : {&before, &after, &longAfter})
    expectOneConnectionFailureLine(*r, "port " + closed);
  EXPECT_EQ(after.err, before.err);
  EXPECT_EQ(longAfter.err, before.err);
  EXPECT_TRUE(before.err.starts_with("brenvik: 127.0.0.1:" + closed + ": connection refused")) << before.err;
}

TEST(CliLogin, QuitWithQAfterConnectingExitsZero) {
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  TempDir logs;
  std::string log = logs.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  // The port given after the target, the log before it.
  auto tmux =
      Tmux::start({brenvikBinary(), "ssh", "-l", log, sshd->target(), "-p", std::to_string(sshd->port())},
                  {.env = {{"HOME", sshd->home()}}});
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto screen = tmux->waitFor("LIVE", 60s);
  ASSERT_TRUE(screen) << screen.error().what() << "\nsshd log:\n" << sshd->log();
  ASSERT_TRUE(tmux->sendKeys({"q"}));
  auto status = tmux->waitForExit(30s);
  if (!status) {
    auto pid = tmux->panePID();
    FAIL() << status.error().what() << "\nthreads of the hung process:\n" << (pid ? threadStacks(*pid) : "");
  }
  EXPECT_EQ(*status, 0);
  // The terminal is back: no alternate screen, the dashboard is gone.
  EXPECT_EQ(tmux->paneFormat("#{alternate_on}"), "0");
  // The connection is closed: the remote tail on the log has ended and sshd
  // saw the client go (its disconnect message, an orderly close, or a reset
  // when the client's socket still held unread bytes as it closed).
  EXPECT_TRUE(waitUntilNoProcessMentions(log, 30s)) << "still running: " << processesMentioning(log).size();
  bool closed = false;
  for (const auto deadline = std::chrono::steady_clock::now() + 30s;
       !closed && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(50ms)) {
    const std::string sshdLog = sshd->log();
    closed = sshdLog.find("Received disconnect from 127.0.0.1") != std::string::npos ||
             sshdLog.find("Closing connection to 127.0.0.1") != std::string::npos ||
             sshdLog.find("Read error from remote host 127.0.0.1") != std::string::npos ||
             // sshd 9's words for the reset of a logged-in session
             sshdLog.find("Connection reset by user ") != std::string::npos;
  }
  EXPECT_TRUE(closed) << sshd->log();
}

}  // namespace
}  // namespace brenvik::e2e

namespace brenvik::e2e {
namespace {

// Each way of naming the host and port reaches the same sshd: the dashboard
// comes up and q quits with status 0.
TEST(CliLogin, EveryTargetFormReachesTheServer) {
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  TempDir logs;
  const std::string log = logs.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  const std::string port = std::to_string(sshd->port());
  const std::vector<std::vector<std::string>> cases = {
      {"ssh://" + sshd->user() + "@127.0.0.1:" + port},
      {sshd->user() + "@[127.0.0.1]:" + port},
      {"[127.0.0.1]:" + port},                                 // the local user
      {"-p", port, "ssh://" + sshd->user() + "@127.0.0.1:1"},  // -p wins
  };
  for (const auto& target : cases) {
    std::vector<std::string> argv{brenvikBinary(), "ssh", "-l", log};
    argv.insert(argv.end(), target.begin(), target.end());
    const std::string label = shellJoin(target);
    auto tmux = Tmux::start(argv, {.env = {{"HOME", sshd->home()}}});
    ASSERT_TRUE(tmux) << label << ": " << tmux.error().what();
    auto screen = tmux->waitFor("LIVE", 60s);
    ASSERT_TRUE(screen) << label << ": " << screen.error().what() << "\nsshd log:\n" << sshd->log();
    ASSERT_TRUE(tmux->sendKeys({"q"}));
    auto status = tmux->waitForExit(30s);
    ASSERT_TRUE(status) << label << ": " << status.error().what();
    EXPECT_EQ(*status, 0) << label;
  }
}

}  // namespace
}  // namespace brenvik::e2e
