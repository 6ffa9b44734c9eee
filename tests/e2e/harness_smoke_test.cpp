// The harness itself: each peer starts, answers and stops.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string_view>

#include "harness/harness.h"
#include "host/aggregation_script.h"

namespace brenvik::e2e {
namespace {

TEST(HarnessSmoke, SSHDRunsACommandForOpenSSH) {
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  // OpenSSH writes a host on a port other than 22 as [host]:port, and the space after the port
  // keeps a longer port number from matching.
  EXPECT_NE(sshd->knownHostsLines().find("[127.0.0.1]:" + std::to_string(sshd->port()) + " ssh-ed25519 "),
            std::string::npos)
      << sshd->knownHostsLines();
  RunResult r = sshd->ssh("echo ok");
  EXPECT_EQ(r.status, 0) << describe(r) << sshd->log();
  EXPECT_EQ(r.out, "ok\n");

  // A changed host key is refused by OpenSSH too, so the variant is real.
  ASSERT_TRUE(sshd->useChangedKnownHosts());
  // The remote command is true, so a status other than 0 comes from ssh failing to connect, not
  // from the command.
  EXPECT_NE(sshd->ssh("true").status, 0);
  ASSERT_TRUE(sshd->useHashedKnownHosts());
  EXPECT_EQ(sshd->ssh("true").status, 0);

  // The pid is read first because the move below hands the server to `gone`, which is destroyed at
  // its closing brace while `sshd` stays in scope.
  pid_t pid = sshd->pid();
  { auto gone = std::move(*sshd); }
  // Signal 0 delivers nothing and only asks whether the pid exists.
  EXPECT_NE(::kill(pid, 0), 0) << "sshd still runs after the server object went away";
}

// Remote commands start from the server's own empty HOME, never from the
// machine user's: bash reads ~/.bashrc for every command sshd runs, and a
// user's rc file may take its time or wait on a lock that every shell on the
// machine shares (seconds per command once many sessions start at once).
TEST(HarnessSmoke, SSHDSessionsReadTheServersHomeOnly) {
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  // The escaped quotes and the $ reach the remote shell, which expands HOME there; printf adds no
  // newline, so the output can be compared whole.
  RunResult home = sshd->ssh("printf %s \"$HOME\"");
  ASSERT_EQ(home.status, 0) << describe(home) << sshd->log();
  EXPECT_EQ(home.out, sshd->sessionHome());

  // sshd runs commands through the account's login shell, so the rc half below means something
  // only for bash. The HOME check above has already run when this skips.
  const passwd* pw = ::getpwuid(::geteuid());
  if (pw == nullptr || pw->pw_shell == nullptr || !std::string_view(pw->pw_shell).ends_with("/bash")) {
    GTEST_SKIP() << "the login shell is not bash: no rc file to look at";
  }
  ASSERT_TRUE(writeFile(sshd->sessionHome() + "/.bashrc", "export SESSION_RC=read\n"));
  EXPECT_EQ(sshd->ssh("printf %s \"$SESSION_RC\"").out, "read");
}

TEST(HarnessSmoke, AgentHoldsAddedKey) {
  auto agent = Agent::start();
  ASSERT_TRUE(agent) << agent.error().what();
  TempDir dir;
  auto key = makeKey(dir.path(), "k");
  ASSERT_TRUE(key) << key.error().what();
  ASSERT_TRUE(agent->add(*key));
  EXPECT_NE(agent->list().find(key->publicLine.substr(0, 40)), std::string::npos);
}

TEST(HarnessSmoke, CaddyLogsJSONLines) {
  auto caddy = CaddyServer::start();
  ASSERT_TRUE(caddy) << caddy.error().what();
  // No response becomes -1, which equals no HTTP status, so it fails here as a plain mismatch.
  EXPECT_EQ(caddy->get("a.test", "/ok").value_or(-1), 200);
  EXPECT_EQ(caddy->get("b.test", "/missing").value_or(-1), 404);
  EXPECT_EQ(caddy->get("c.test", "/status/503").value_or(-1), 503);
  ASSERT_TRUE(caddy->addFile("kb", 1024));
  EXPECT_EQ(caddy->get("a.test", "/files/kb").value_or(-1), 200);
  ASSERT_TRUE(caddy->request("a.test", "/fail", 20));
  // Three requests, the file and the 20 to /fail make 24 lines; the log is read only once they are
  // all there.
  ASSERT_TRUE(caddy->waitForLogLines(24)) << caddy->output();
  std::string log = readFile(caddy->logPath());
  EXPECT_NE(log.find("\"msg\":\"handled request\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"host\":\"b.test\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"status\":404"), std::string::npos) << log;
  EXPECT_NE(log.find("\"size\":1024"), std::string::npos) << log;
}

TEST(HarnessSmoke, TmuxRunsACommandAndReadsItsScreen) {
  TempDir home;
  // `read line` holds the shell open until Enter arrives, so the first screen can be checked
  // before the exit with 3.
  auto tmux =
      Tmux::start({"sh", "-c", "printf 'hello %s\\n' \"$TERM\"; read line; echo \"got $line\"; exit 3"},
                  {.env = {{"HOME", home.path()}}});
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto screen = tmux->waitFor("hello xterm-256color");
  ASSERT_TRUE(screen) << screen.error().what();
  ASSERT_TRUE(tmux->sendLiteral("abc"));
  ASSERT_TRUE(tmux->sendKeys({"Enter"}));
  // Typing alone echoes "abc"; "got abc" appears only after the shell has read the line.
  ASSERT_TRUE(tmux->waitFor("got abc")) << tmux->capture();
  auto status = tmux->waitForExit();
  ASSERT_TRUE(status) << status.error().what();
  EXPECT_EQ(*status, 3);
  EXPECT_EQ(tmux->width(), 120);
}

TEST(HarnessSmoke, HostTmpFilesRemovesOnlyItsOwnCaches) {
  TempDir mine, other;
  // An existing directory is no error here, and the chmod then sets the mode whatever the umask
  // was.
  std::filesystem::create_directory(hostCacheDir());
  ::chmod(hostCacheDir().c_str(), 0700);
  // The key is made from the log's path, so the two caches differ only by their temp directory;
  // neither log has to exist.
  std::string ownCache = hostCacheDir() + "/" + std::string(host::kCacheVersion) + "-" +
                         pathKey(mine.file("access.log")) + ".cache";
  std::string otherCache = hostCacheDir() + "/" + std::string(host::kCacheVersion) + "-" +
                           pathKey(other.file("access.log")) + ".cache";
  ASSERT_TRUE(writeFile(ownCache, "x"));
  ASSERT_TRUE(writeFile(otherCache, "x"));
  {
    HostTmpFiles guard(mine.path());
    EXPECT_EQ(guard.list(), std::vector<std::string>{ownCache});
  }
  EXPECT_FALSE(fileExists(ownCache));
  EXPECT_TRUE(fileExists(otherCache));
  // The directory is shared, so this also clears the second cache that the guard rightly left
  // behind.
  HostTmpFiles(other.path()).removeAll();
  EXPECT_FALSE(fileExists(otherCache));
}

}  // namespace
}  // namespace brenvik::e2e
