#include "ssh/target.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>

namespace brenvik::ssh {
namespace {

TEST(ParseTarget, ReadsTheFormsSSHTakes) {
  struct Case {
    const char* target;
    Target expected;
  } cases[] = {
      {"ops@web01", {"ops", "web01", std::nullopt}},
      {"web01", {"me", "web01", std::nullopt}},
      // The host is what follows the last "@", as in ssh.
      {"ops@corp.example@web01", {"ops@corp.example", "web01", std::nullopt}},
      {"root@[::1]", {"root", "[::1]", std::nullopt}},
      {"root@::1", {"root", "::1", std::nullopt}},
      {"root@fe80::1%eth0", {"root", "fe80::1%eth0", std::nullopt}},
      {"root@[::1]:2222", {"root", "[::1]", 2222}},
      {"[::1]:2222", {"me", "[::1]", 2222}},
      {"root@[web01]:2222", {"root", "[web01]", 2222}},
      {"ssh://root@web01:2222", {"root", "web01", 2222}},
      {"ssh://root@web01", {"root", "web01", std::nullopt}},
      {"ssh://web01/", {"me", "web01", std::nullopt}},
      {"ssh://root@[::1]:2222/", {"root", "[::1]", 2222}},
      {"ssh://a%40b;fingerprint=x@web01", {"a@b", "web01", std::nullopt}},
      {"ssh://root@127.0.0.1:65535", {"root", "127.0.0.1", 65535}},
  };
  for (const Case& c : cases) {
    // The fallback "me" shows up in the result only where the target names no user.
    Result<Target> t = parseTarget(c.target, "me");
    ASSERT_TRUE(t) << c.target << ": " << t.error().what();
    EXPECT_EQ(t->user, c.expected.user) << c.target;
    EXPECT_EQ(t->host, c.expected.host) << c.target;
    EXPECT_EQ(t->port, c.expected.port) << c.target;
  }
}

// Messages are compared whole, so any change of wording must be made here too. Control characters
// are quoted in escaped form: a line feed in the user name comes out as a backslash and "n", which
// keeps the message on one line. A leading "-" is refused in both user and host. Port errors name
// only the port, not the target.
TEST(ParseTarget, RefusesInPlainWordsQuotingTheTarget) {
  struct Case {
    const char* target;
    const char* message;
  } cases[] = {
      {"", "invalid target \"\": no host name"},
      {"@web01", "invalid target \"@web01\": empty user name before \"@\""},
      {"ops@", "invalid target \"ops@\": no host name"},
      {"ssh://@web01", "invalid target \"ssh://@web01\": empty user name before \"@\""},
      {"ssh://", "invalid target \"ssh://\": no host name"},
      {"ops@web01:2222",
       "invalid target \"ops@web01:2222\": a port goes in -p, or in ssh://user@host:port or [host]:port"},
      {"ssh://ops@web01/var/log",
       "invalid target \"ssh://ops@web01/var/log\": an ssh:// target takes no path"},
      {"ops@[::1", "invalid target \"ops@[::1\": \"[\" without \"]\""},
      {"ops@[::1]x", "invalid target \"ops@[::1]x\": unexpected text after \"]\""},
      {"ops@[]", "invalid target \"ops@[]\": no host name in \"[]\""},
      {"ops@-oProxyCommand=x",
       "invalid target \"ops@-oProxyCommand=x\": the host name \"-oProxyCommand=x\" is not valid"},
      {"ops@web 01", "invalid target \"ops@web 01\": the host name \"web 01\" is not valid"},
      {"-l@web01", "invalid target \"-l@web01\": the user name \"-l\" is not valid"},
      {"o\nps@web01", "invalid target \"o\\nps@web01\": the user name \"o\\nps\" is not valid"},
      {"ssh://a%4@web01", "invalid target \"ssh://a%4@web01\": broken %-escape in the user name"},
      {"ops@[::1]:0", "invalid port 0: must be 1\u201365535"},
      {"ssh://ops@web01:99999", "invalid port 99999: must be 1\u201365535"},
      {"ssh://ops@web01:", "invalid port \"\": must be 1\u201365535"},
      {"ssh://ops@web01:22a", "invalid port \"22a\": must be 1\u201365535"},
  };
  for (const Case& c : cases) {
    Result<Target> t = parseTarget(c.target, "me");
    ASSERT_FALSE(t) << c.target;
    EXPECT_EQ(t.error().what(), c.message);
  }
}

// An empty fallback stands for an unknown local user, which is an error only because the target
// has no user of its own.
TEST(ParseTarget, WithoutAUserNeedsTheLocalOne) {
  Result<Target> t = parseTarget("web01", "");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().what(), "invalid target \"web01\": no user name given, and the local one is unknown");
}

TEST(ParseTarget, DefaultsToTheUserThisProcessRunsAs) {
  Result<std::string> me = localUserName();
  ASSERT_TRUE(me) << me.error().what();
  EXPECT_FALSE(me->empty());
  // Without a second argument the fallback is the local user name, the same one localUserName
  // returned above.
  Result<Target> t = parseTarget("web01");
  ASSERT_TRUE(t) << t.error().what();
  EXPECT_EQ(t->user, *me);
}

// The whole text must be digits: signs, blanks, hex and fractions are refused rather than parsed
// up to the first odd character. The twenty-digit case would overflow even a 64-bit integer and
// must still end in the ordinary range error instead of wrapping to a valid port.
TEST(ParsePort, TakesOnlyDecimalPortNumbers) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  } cases[] = {
      {"1", 1},
      {"22", 22},
      {"65535", 65535},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"99999", std::nullopt},
      {"-1", std::nullopt},
      {"+22", std::nullopt},
      {" 22", std::nullopt},
      {"22 ", std::nullopt},
      {"0x16", std::nullopt},
      {"1.5", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    Result<std::uint16_t> port = parsePort(c.text);
    EXPECT_EQ(port.has_value(), c.port.has_value()) << c.text;
    // Guarded on both sides, because reading an empty result or optional would be undefined; a
    // mismatch has already been reported by the check above.
    if (port && c.port) {
      EXPECT_EQ(*port, *c.port) << c.text;
    }
    if (!port) {
      EXPECT_TRUE(port.error().what().ends_with(": must be 1\u201365535")) << port.error().what();
    }
  }
}

TEST(DialHost, StripsTheBracketsOfAnIpv6Literal) {
  EXPECT_EQ(dialHost("[::1]"), "::1");
  EXPECT_EQ(dialHost("[fe80::1%eth0]"), "fe80::1%eth0");
  EXPECT_EQ(dialHost("web01"), "web01");
  // An opening bracket without its partner is no literal, so the text stays as it is.
  EXPECT_EQ(dialHost("[half"), "[half");
}

}  // namespace
}  // namespace brenvik::ssh
