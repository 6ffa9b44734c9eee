/*
 * Checks how the text of a hosts file turns into HostEntry values, and what the error says when it
 * cannot. Two tables pass text straight to parseHostsFile with a file name that serves the
 * messages, so they read no disk, and the last test sends a missing path through readHostsFile.
 * Each test first asserts which side the Result holds, and only then reads the value or the error.
 */
#include "cmd/hosts_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brenvik::cmd {
namespace {

TEST(HostsFile, ReadsTargetsAndTheirLogs) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<HostEntry> hosts;
  };
  // The first blanks after the target separate it from the log, and later ones belong to the path:
  // "web2\t\t/srv/logs/my site.log  " gives the log "/srv/logs/my site.log", with the inner space
  // kept and the trailing ones dropped.
  const Case cases[] = {
      {"one per line", "web1\nweb2\n", {{"web1", std::nullopt}, {"web2", std::nullopt}}},
      {"no final line feed, CRLF", "web1\r\nops@web2", {{"web1", std::nullopt}, {"ops@web2", std::nullopt}}},
      {"blank lines and comments", "\n# rack 1\n   \n\tweb1\n  # web9\n", {{"web1", std::nullopt}}},
      {"a log after the target",
       "web1 /var/log/caddy/a.log\nweb2\t\t/srv/logs/my site.log  \n",
       {{"web1", "/var/log/caddy/a.log"}, {"web2", "/srv/logs/my site.log"}}},
      {"every target form",
       "[::1]:2222\nssh://ops@[2001:db8::10]:22 /l\nu@h",
       {{"[::1]:2222", std::nullopt}, {"ssh://ops@[2001:db8::10]:22", "/l"}, {"u@h", std::nullopt}}},
  };
  for (const Case& c : cases) {
    Result<std::vector<HostEntry>> got = parseHostsFile(c.text, "hosts");
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(got) << c.name << ": " << got.error().what();
    EXPECT_EQ(*got, c.hosts) << c.name;
  }
}

// The error names the file and the line (counted with the blank and
// comment lines), in the words the command line uses for a target.
TEST(HostsFile, ErrorsNameTheFileAndLine) {
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"web1\n\n# x\n@web2\n", "fleet.txt:4: invalid target \"@web2\": empty user name before \"@\""},
      {"web1:22\n",
       "fleet.txt:1: invalid target \"web1:22\": a port goes in -p, or in ssh://user@host:port or "
       "[host]:port"},
      {"-oProxyCommand=x\n", "fleet.txt:1: invalid target \"-oProxyCommand=x\": "},
      {"", "fleet.txt: no host in the file"},
      {"# only\n\n", "fleet.txt: no host in the file"},
  };
  for (const Case& c : cases) {
    Result<std::vector<HostEntry>> got = parseHostsFile(c.text, "fleet.txt");
    ASSERT_FALSE(got) << c.text;
    // Compares only as many characters as the expected text has, so the -oProxyCommand case can
    // end at the colon and leave the reason after it open.
    EXPECT_EQ(std::string(got.error().what()).substr(0, c.error.size()), c.error) << c.text;
  }
}

TEST(HostsFile, UnreadableFileIsNamed) {
  Result<std::vector<HostEntry>> got = readHostsFile("/nonexistent/fleet");
  ASSERT_FALSE(got);
  EXPECT_EQ(std::string(got.error().what()),
            "cannot read the hosts file /nonexistent/fleet: No such file or directory");
}

}  // namespace
}  // namespace brenvik::cmd
