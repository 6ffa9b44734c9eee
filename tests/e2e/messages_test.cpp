// Connection failures as a user at a terminal meets them: the real binary in
// tmux against a real sshd, a closed port and a name that does not resolve.
// One "brenvik: " line in plain words, status 1, and the terminal as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/shell_quote.h"
#include "harness/harness.h"

namespace brenvik::e2e {
namespace {

TEST(ConnectFailureMessages, OneLineInPlainWordsAndTheTerminalAsItWas) {
  // An sshd that offers only a key exchange libssh 0.10 lacks (OpenSSH has it).
  auto kexOnly = SSHServer::start({.extraConfig = {"KexAlgorithms sntrup761x25519-sha512@openssh.com"}});
  ASSERT_TRUE(kexOnly) << kexOnly.error().what();
  const ClosedPort closed;
  ASSERT_GT(closed.port(), 0);
  const std::string kexPort = std::to_string(kexOnly->port());
  const std::string closedPort = std::to_string(closed.port());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string start;  // the line's start
    std::string end;    // and its end (the resolver's words in between differ between systems)
  };
  const Case cases[] = {
      {"no shared key exchange",
       {"ssh", "-p", kexPort, kexOnly->target()},
       "brenvik: 127.0.0.1:" + kexPort +
           ": brenvik and the host share no key exchange method (the host offers "
           "sntrup761x25519-sha512@openssh.com); see KexAlgorithms in its sshd_config",
       ""},
      {"unknown host name",
       {"ssh", "u@nosuch.invalid"},
       "brenvik: nosuch.invalid:22: cannot resolve host name \"nosuch.invalid\" (",
       "); check the name or ~/.ssh/config"},
      {"closed port",
       {"ssh", "-p", closedPort, "u@127.0.0.1"},
       "brenvik: 127.0.0.1:" + closedPort +
           ": connection refused: nothing listens on that port; check the port (-p) and that sshd runs on "
           "the "
           "host",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir("brenvik-e2e-messages-");
    // The terminal's settings before and after, as stty sees them.
    std::vector<std::string> argv{"sh", "-c",
                                  "stty -g > " + shellQuote(dir.file("before")) +
                                      "; \"$@\"; s=$?; stty -g > " + shellQuote(dir.file("after")) +
                                      "; exit $s",
                                  "sh", brenvikBinary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // Wide enough that the line is not wrapped.
    auto tmux = Tmux::start(argv, {.width = 220, .env = {{"HOME", kexOnly->home()}}});
    ASSERT_TRUE(tmux) << tmux.error().what();
    auto status = tmux->waitForExit(60s);
    ASSERT_TRUE(status) << status.error().what() << "\n" << tmux->capture();
    EXPECT_EQ(*status, 1);

    // With the pane's history: tmux was seen to scroll the first lines of a
    // fresh pane out of sight.
    const std::string screen = tmux->tmux({"capture-pane", "-p", "-S", "-"}).out;
    const std::vector<std::string> lines = shownLines(screen);
    ASSERT_EQ(lines.size(), 1u) << screen;
    EXPECT_TRUE(lines[0].starts_with(c.start)) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(c.end)) << lines[0];
    if (c.end.empty()) {
      EXPECT_EQ(lines[0], c.start);
    }
    EXPECT_LT(lines[0].size(), 200u) << lines[0];

    EXPECT_EQ(tmux->paneFormat("#{alternate_on}"), "0");
    EXPECT_EQ(tmux->paneFormat("#{mouse_any_flag}"), "0");
    const std::string before = readFile(dir.file("before"));
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(readFile(dir.file("after")), before);
  }
}

}  // namespace
}  // namespace brenvik::e2e
