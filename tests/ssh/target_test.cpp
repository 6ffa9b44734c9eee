#include "ssh/target.h"

#include <gtest/gtest.h>

namespace brenvik::ssh {
namespace {

TEST(ParseTarget, SplitsAtTheFirstAt) {
  struct Case {
    const char* target;
    const char* user;
    const char* host;
  } cases[] = {
      {"ops@web01", "ops", "web01"}, {"a@b@c", "a", "b@c"},           {"@web01", "", "web01"},
      {"ops@", "ops", ""},           {"root@[::1]", "root", "[::1]"},
  };
  for (const Case& c : cases) {
    Result<Target> t = parseTarget(c.target);
    ASSERT_TRUE(t) << c.target;
    EXPECT_EQ(t->user, c.user) << c.target;
    EXPECT_EQ(t->host, c.host) << c.target;
  }
}

TEST(ParseTarget, RefusesATargetWithoutAtQuotingIt) {
  struct Case {
    const char* target;
    const char* message;
  } cases[] = {
      {"web01", "invalid target \"web01\" \u2014 expected user@host"},
      {"", "invalid target \"\" \u2014 expected user@host"},
      {"we\"b\\01\n\t\x1b", "invalid target \"we\\\"b\\\\01\\n\\t\\x1b\" \u2014 expected user@host"},
      {"h\xff\xc3\xa9", "invalid target \"h\\xff\xc3\xa9\" \u2014 expected user@host"},
      {"a\u200bb\u0085", "invalid target \"a\\u200bb\\u0085\" \u2014 expected user@host"},
  };
  for (const Case& c : cases) {
    Result<Target> t = parseTarget(c.target);
    ASSERT_FALSE(t) << c.target;
    EXPECT_EQ(t.error().what(), c.message);
  }
}

TEST(DialHost, StripsTheBracketsOfAnIpv6Literal) {
  EXPECT_EQ(dialHost("[::1]"), "::1");
  EXPECT_EQ(dialHost("[fe80::1%eth0]"), "fe80::1%eth0");
  EXPECT_EQ(dialHost("web01"), "web01");
  EXPECT_EQ(dialHost("[half"), "[half");
}

}  // namespace
}  // namespace brenvik::ssh
