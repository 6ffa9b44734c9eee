// Which cipher brenvik's connection runs on, as the real sshd (LogLevel
// DEBUG1) records it: servers that offer one cipher only, a server with
// OpenSSH's default offer (brenvik's pick depends on the CPU, read here from
// /proc/cpuinfo), and a Ciphers line in the user's ssh config, which wins.
// Each login also streams lines the LIVE tab must count exactly, so the
// cipher carried real traffic both ways.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/live_screen.h"

namespace brenvik::e2e {
namespace {

// The kernel's word on the CPU: the flags AES-GCM runs on in hardware.
bool cpuHasAESAndCarrylessMultiply() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    // x86: "flags : ... aes ... pclmulqdq"; aarch64: "Features : ... aes pmull".
    if (!line.starts_with("flags") && !line.starts_with("Features")) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags.contains("aes") && (flags.contains("pclmulqdq") || flags.contains("pmull"));
  }
  return false;
}

// The ciphers sshd logged for its connections, both directions each.
std::vector<std::string> ciphersLogged(const std::string& log) {
  static const std::regex line(R"(kex: (client->server|server->client) cipher: (\S+))");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].str() + " " + (*it)[2].str());
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<std::string> serverConfig;  // sshd_config lines
  std::string userConfig;                 // HOME/.ssh/config, "" for none
  std::string expected;                   // the cipher both directions run on
};

TEST(Ciphers, BrenvikLogsInAndStreamsOnTheCipherItPrefersOrTheOneItIsGiven) {
  const bool gcmInHardware = cpuHasAESAndCarrylessMultiply();
  const Case cases[] = {
      {"server offers only chacha20-poly1305",
       {"Ciphers chacha20-poly1305@openssh.com"},
       "",
       "chacha20-poly1305@openssh.com"},
      {"server offers only aes256-gcm", {"Ciphers aes256-gcm@openssh.com"}, "", "aes256-gcm@openssh.com"},
      {"server offers only aes128-ctr", {"Ciphers aes128-ctr"}, "", "aes128-ctr"},
      {"server's default offer",
       {},
       "",
       gcmInHardware ? "aes128-gcm@openssh.com" : "chacha20-poly1305@openssh.com"},
      {"the user's Ciphers line wins", {}, "Host *\n  Ciphers aes192-ctr,aes256-ctr\n", "aes192-ctr"},
      {"the user's Ciphers with a leading ^", {}, "Ciphers ^aes256-ctr\n", "aes256-ctr"},
      {"the user's Ciphers with a leading -",
       {},
       "Ciphers -aes128-gcm@openssh.com,chacha20*\n",
       "aes256-gcm@openssh.com"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = SSHServer::start({.extraConfig = c.serverConfig, .logLevel = "DEBUG1"});
    ASSERT_TRUE(server) << server.error().what();
    if (!c.userConfig.empty()) {
      ASSERT_TRUE(writeFile(server->sshDir() + "/config", c.userConfig));
    }
    TempDir logs;
    const std::string log = logs.file("access.log");
    ASSERT_TRUE(writeFile(log, ""));
    // The server's own start (ssh-keyscan) negotiated ciphers too.
    const size_t logBefore = server->log().size();

    auto tmux = startBrenvik(*server, {.logPath = log});
    ASSERT_TRUE(tmux) << tmux.error().what();
    ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << tmux->capture() << "\nsshd: " << server->log();
    ASSERT_TRUE(waitForTail(log)) << tmux->capture();
    // ~1.5 MB: many packets, and more than one SSH window of the stream.
    constexpr int kLines = 2000;
    std::string lines;
    for (int i = 0; i < kLines; ++i) {
      lines += caddyLine({.ts = static_cast<double>(std::time(nullptr)),
                          .host = "cipher.test",
                          .uri = fmt::format("/{}/{}", i, std::string(600, 'p')),
                          .status = 200,
                          .size = i});
    }
    ASSERT_TRUE(appendFile(log, lines));
    auto shown = waitForRequests(*tmux, kLines, 60s);
    EXPECT_TRUE(shown) << shown.error().what();

    (void)tmux->sendKeys({"q"});
    EXPECT_TRUE(tmux->waitForExit(30s));
    EXPECT_TRUE(waitUntilNoTail(log));
    const std::vector<std::string> ciphers = ciphersLogged(server->log().substr(logBefore));
    EXPECT_EQ(ciphers,
              (std::vector<std::string>{"client->server " + c.expected, "server->client " + c.expected}))
        << server->log();
  }
}

TEST(Ciphers, AConfigThatNamesNoKnownCipherIsRefusedBeforeDialling) {
  auto server = SSHServer::start({.logLevel = "DEBUG1"});
  ASSERT_TRUE(server) << server.error().what();
  ASSERT_TRUE(writeFile(server->sshDir() + "/config", "Ciphers aes128-cbc-typo,nonesuch\n"));
  const size_t logBefore = server->log().size();
  RunResult r = runBrenvik({"ssh", "-p", std::to_string(server->port()), server->target()}, server->home());
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.firstErrLine(), "brenvik: 127.0.0.1:" + std::to_string(server->port()) +
                                  ": the ssh config's Ciphers \"aes128-cbc-typo,nonesuch\" names no cipher "
                                  "brenvik supports")
      << r.err;
  EXPECT_TRUE(ciphersLogged(server->log().substr(logBefore)).empty()) << server->log();
}

}  // namespace
}  // namespace brenvik::e2e
