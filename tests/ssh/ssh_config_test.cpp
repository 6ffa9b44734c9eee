/*
 * Checks how a target, command-line options and ssh config text become a chain of hops. Most tests
 * write real config files into a temporary home, fill a LinkRequest, call resolveLink and compare
 * the hops, which run from the first jump host to the target. The remaining tests call the smaller
 * steps directly: choosing config files, parsing a jump list and matching host patterns. Cases sit
 * in tables, and most checks carry the case's name or input so that a failure points to its row.
 */
#include "ssh/ssh_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ssh/config_scan.h"

namespace brenvik::ssh {
namespace {

// A temporary HOME with files in it, removed afterwards.
class ConfigDir {
 public:
  ConfigDir() {
    // mkdtemp replaces the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal. It returns that same array, and path_ keeps a copy that outlives it.
    char pattern[] = "/tmp/brenvik-ssh-config-XXXXXX";
    path_ = ::mkdtemp(pattern);
    std::filesystem::create_directories(path_ + "/.ssh");
  }
  // Paths returned by write() point to nothing once this has run, so the ConfigDir must live as
  // long as any request that names its files.
  ~ConfigDir() { std::filesystem::remove_all(path_); }
  // The name is relative to the temporary home and may contain directories, which are created as
  // needed. A second write to the same name replaces the text.
  std::string write(const std::string& name, const std::string& text) const {
    const std::string file = path_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed to a reader.
    std::ofstream(file) << text;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The order of the entries matters, because the first value found for a keyword wins. "Host *
// !web" therefore stands last: it gives "everyone" to hosts with no User of their own, while mid
// keeps "carol". The web entry repeats one IdentityFile, which is expected only once in the
// result, and holds an unknown keyword that must not stop the reading.
constexpr const char* kConfig = R"(# the user's config
Host web
  HostName 10.0.0.5
  User alice
  Port 2222
  IdentityFile ~/.ssh/web_key
  IdentityFile "%d/keys/%r@%h"
  IdentityFile ~/.ssh/web_key
  IdentitiesOnly yes
  UserKnownHostsFile ~/.ssh/kh_web /tmp/kh_%n_%p
  NoSuchKeyword at all
Host inner
  ProxyJump bob@bast:2200,mid
Host bast
  HostName 192.0.2.1
  IdentityFile ~/.ssh/bast_key
  UserKnownHostsFile none
Host mid
  User carol
  ProxyJump nobody-follows-this
Host viacmd
  ProxyCommand nc %h %p
  ProxyJump bast
Host deep
  ProxyJump bast2
Host three
  ProxyJump bast,mid,x@last:99
Host bast2
  Port 2202
  ProxyJump bast
Host loop
  ProxyJump loop
Match originalhost plain
  User not-applied
Host * !web
  User everyone
)";

// The list expected for a host without UserKnownHostsFile: the user's two files first, then the
// system's.
std::vector<std::string> defaultKnownHosts(const std::string& home) {
  return {home + "/.ssh/known_hosts", home + "/.ssh/known_hosts2", "/etc/ssh/ssh_known_hosts",
          "/etc/ssh/ssh_known_hosts2"};
}

// What remains for a host with "UserKnownHostsFile none": that setting removes the user's files
// but leaves the system's.
std::vector<std::string> systemKnownHosts() {
  return {"/etc/ssh/ssh_known_hosts", "/etc/ssh/ssh_known_hosts2"};
}

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(ResolveLink, CommandLineWinsOverTheConfigAndEachHopHasItsOwnEntry) {
  ConfigDir dir;
  const std::string home = dir.path();
  const std::string config = dir.write(".ssh/config", kConfig);
  // The bast hop when the jump entry names neither user nor port: the user comes from "Host *" and
  // the port is the default. The cases that write bob@bast:2200 or x@bast:1 spell out their own
  // hop.
  const Hop bast{"bast", "192.0.2.1", "everyone", 22, {{home + "/.ssh/bast_key"}, false}, systemKnownHosts()};
  // Without a config the alias is itself the host name and the local user applies. This is the
  // only expected hop whose user is "me", since every other one gets its user from the config or
  // the command line.
  const Hop plainWeb{"web", "web", "me", 22, {}, defaultKnownHosts(home)};
  struct Case {
    const char* name;
    const char* target;
    std::optional<std::uint16_t> port;  // -p
    // These come before the config's keys and go to the target alone. In the viacmd case the bast
    // hop still has just its bast_key.
    std::vector<std::string> keys;      // -i
    // Unset means no -J, so the config's ProxyJump counts. "none" is a value that parses to an
    // empty list, and that list replaces the config's ProxyJump.
    std::optional<const char*> jump;    // -J
    bool noConfig = false;              // -F none
    // Hops are listed in connection order, target last. Only the first jump host's own ProxyJump
    // is followed: "deep" goes through bast2, which itself needs bast, giving bast, bast2, deep.
    // In "three", mid comes second, so its ProxyJump adds no hop.
    ResolvedLink expected;
  } cases[] = {
      {"alias",
       "web",
       {},
       {},
       {},
       false,
       {{{"web",
          "10.0.0.5",
          "alice",
          2222,
          {{home + "/.ssh/web_key", home + "/keys/alice@10.0.0.5"}, true},
          join({home + "/.ssh/kh_web", "/tmp/kh_web_2222"}, systemKnownHosts())}},
        ""}},
      {"the command line's user, -p and -i win",
       "ops@web",
       2022,
       {"/k"},
       {},
       false,
       {{{"web",
          "10.0.0.5",
          "ops",
          2022,
          {{"/k", home + "/.ssh/web_key", home + "/keys/ops@10.0.0.5"}, true},
          join({home + "/.ssh/kh_web", "/tmp/kh_web_2022"}, systemKnownHosts())}},
        ""}},
      {"a port in the target wins over Port",
       "[web]:2300",
       {},
       {},
       {},
       false,
       {{{"web",
          "10.0.0.5",
          "alice",
          2300,
          {{home + "/.ssh/web_key", home + "/keys/alice@10.0.0.5"}, true},
          join({home + "/.ssh/kh_web", "/tmp/kh_web_2300"}, systemKnownHosts())}},
        ""}},
      {"-F none reads no file", "web", {}, {}, {}, true, {{plainWeb}, ""}},
      {"ProxyJump in order, each hop resolved, the entry's user and port winning",
       "inner",
       {},
       {},
       {},
       false,
       {{{"bast", "192.0.2.1", "bob", 2200, {{home + "/.ssh/bast_key"}, false}, systemKnownHosts()},
         {"mid", "mid", "carol", 22, {}, defaultKnownHosts(home)},
         {"inner", "inner", "everyone", 22, {}, defaultKnownHosts(home)}},
        ""}},
      {"-J none drops the config's ProxyJump",
       "inner",
       {},
       {},
       "none",
       false,
       {{{"inner", "inner", "everyone", 22, {}, defaultKnownHosts(home)}}, ""}},
      {"-J wins over ProxyCommand; -i is the target's only",
       "viacmd",
       {},
       {"/k"},
       "x@bast:1",
       false,
       {{{"bast", "192.0.2.1", "x", 1, {{home + "/.ssh/bast_key"}, false}, systemKnownHosts()},
         {"viacmd", "viacmd", "everyone", 22, {{"/k"}, false}, defaultKnownHosts(home)}},
        ""}},
      {"the first of ProxyCommand and ProxyJump wins",
       "viacmd",
       {},
       {},
       {},
       false,
       {{{"viacmd", "viacmd", "everyone", 22, {}, defaultKnownHosts(home)}}, "nc %h %p"}},
      {"the first jump host's own ProxyJump is followed",
       "deep",
       {},
       {},
       {},
       false,
       {{bast,
         {"bast2", "bast2", "everyone", 2202, {}, defaultKnownHosts(home)},
         {"deep", "deep", "everyone", 22, {}, defaultKnownHosts(home)}},
        ""}},
      {"three jump hosts in the order written",
       "three",
       {},
       {},
       {},
       false,
       {{bast,
         {"mid", "mid", "carol", 22, {}, defaultKnownHosts(home)},
         {"last", "last", "x", 99, {}, defaultKnownHosts(home)},
         {"three", "three", "everyone", 22, {}, defaultKnownHosts(home)}},
        ""}},
      {"Match originalhost is not applied (libssh 0.10 does not know it)",
       "plain",
       {},
       {},
       {},
       false,
       {{{"plain", "plain", "everyone", 22, {}, defaultKnownHosts(home)}}, ""}},
  };
  for (const Case& c : cases) {
    Result<Target> target = parseTarget(c.target, "me");
    ASSERT_TRUE(target) << c.name;
    // The second config file does not exist. Since configRequired is not set here, it has to be
    // passed over without an error.
    LinkRequest request{.target = *target,
                        .port = c.port,
                        .identityFiles = c.keys,
                        .configFiles = c.noConfig
                                           ? std::vector<std::string>{}
                                           : std::vector<std::string>{config, "/nonexistent/ssh_config"},
                        .home = home,
                        .localUser = "me"};
    // The field is assigned only when the case has a -J, so that an empty list from "none" stays
    // distinct from no option at all.
    if (c.jump) {
      Result<std::vector<JumpEntry>> jump = parseJumpList(*c.jump);
      ASSERT_TRUE(jump) << c.name;
      request.jump = *jump;
    }
    Result<ResolvedLink> link = resolveLink(request);
    ASSERT_TRUE(link) << c.name << ": " << link.error().what();
    // The command is expected as written, with %h and %p still in it, unlike the tokens in file
    // names.
    EXPECT_EQ(link->proxyCommand, c.expected.proxyCommand) << c.name;
    // Has to stop the test on a mismatch, because the loop below uses one index for both lists.
    ASSERT_EQ(link->hops.size(), c.expected.hops.size()) << c.name;
    for (size_t i = 0; i < link->hops.size(); ++i) {
      const Hop& got = link->hops[i];
      const Hop& want = c.expected.hops[i];
      EXPECT_EQ(got.name, want.name) << c.name << " hop " << i;
      EXPECT_EQ(got.host, want.host) << c.name << " hop " << i;
      EXPECT_EQ(got.user, want.user) << c.name << " hop " << i;
      EXPECT_EQ(got.port, want.port) << c.name << " hop " << i;
      EXPECT_EQ(got.identity.files, want.identity.files) << c.name << " hop " << i;
      EXPECT_EQ(got.identity.identitiesOnly, want.identity.identitiesOnly) << c.name << " hop " << i;
      EXPECT_EQ(got.knownHostsFiles, want.knownHostsFiles) << c.name << " hop " << i;
    }
  }
}

// The loop entry names itself as its jump host, so following it would never end. The refusal is
// worded as a limit on the number of hosts.
TEST(ResolveLink, RefusesALoopAndAMissingConfigFile) {
  ConfigDir dir;
  const std::string config = dir.write(".ssh/config", kConfig);
  LinkRequest request{
      .target = *parseTarget("loop", "me"), .configFiles = {config}, .home = dir.path(), .localUser = "me"};
  Result<ResolvedLink> loop = resolveLink(request);
  ASSERT_FALSE(loop);
  EXPECT_EQ(loop.error().what(),
            "more than 8 hosts on the way to the target: does a ProxyJump lead back to its own host?");

  request.target = *parseTarget("web", "me");
  request.configFiles = {dir.path() + "/missing"};
  // Turns an unreadable file into an error. The first test passes a missing file without this flag
  // and succeeds.
  request.configRequired = true;
  Result<ResolvedLink> missing = resolveLink(request);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().what(),
            "cannot read the config file " + dir.path() + "/missing: No such file or directory");
}

TEST(ResolveLink, ReadsIncludedFilesAndMatchHostLikeLibssh) {
  ConfigDir dir;
  dir.write(".ssh/conf.d/web.conf", "Host web\n  HostName 10.0.0.9\n  IdentityFile ~/.ssh/from_include\n");
  const std::string config = dir.write(".ssh/config", "Include " + dir.path() +
                                                          "/.ssh/conf.d/*.conf\n"
                                                          "Match host 10.0.0.*\n"
                                                          "  User matched\n"
                                                          "  IdentitiesOnly yes\n"
                                                          "  IdentityFile ~/.ssh/from_match\n");
  LinkRequest request{
      .target = *parseTarget("web", "me"), .configFiles = {config}, .home = dir.path(), .localUser = "me"};
  Result<ResolvedLink> link = resolveLink(request);
  ASSERT_TRUE(link) << link.error().what();
  const Hop& hop = link->target();
  EXPECT_EQ(hop.host, "10.0.0.9");
  EXPECT_EQ(hop.user, "matched");
  EXPECT_EQ(hop.identity.files,
            (std::vector<std::string>{dir.path() + "/.ssh/from_include", dir.path() + "/.ssh/from_match"}));
  EXPECT_TRUE(hop.identity.identitiesOnly);
}

// A value keeps its leading "+" or "^" and is not merged with later ones: web gets "aes256-ctr"
// without the "+aes128-cbc" from "Host *". The bast entry also covers the "keyword=value"
// spelling.
TEST(ResolveLink, EachHopHasItsOwnCiphersTheFirstValueWinning) {
  ConfigDir dir;
  const std::string config = dir.write(".ssh/config",
                                       "Host web\n"
                                       "  Ciphers aes256-ctr\n"
                                       "Host bast\n"
                                       "  Ciphers=^aes128-ctr\n"
                                       "Host *\n"
                                       "  Ciphers +aes128-cbc\n");
  struct Case {
    const char* target;
    std::optional<const char*> jump;
    std::vector<std::string> expected;  // per hop, the jump hosts first
  } cases[] = {
      {"web", {}, {"aes256-ctr"}},
      {"other", {}, {"+aes128-cbc"}},
      {"web", "bast,other", {"^aes128-ctr", "+aes128-cbc", "aes256-ctr"}},
  };
  for (const Case& c : cases) {
    LinkRequest request{.target = *parseTarget(c.target, "me"),
                        .configFiles = {config},
                        .home = dir.path(),
                        .localUser = "me"};
    if (c.jump) request.jump = *parseJumpList(*c.jump);
    Result<ResolvedLink> link = resolveLink(request);
    ASSERT_TRUE(link) << link.error().what();
    std::vector<std::string> got;
    for (const Hop& hop : link->hops) got.push_back(hop.ciphers);
    EXPECT_EQ(got, c.expected) << c.target;
  }

  LinkRequest none{.target = *parseTarget("web", "me"), .home = dir.path(), .localUser = "me"};
  Result<ResolvedLink> link = resolveLink(none);
  ASSERT_TRUE(link) << link.error().what();
  EXPECT_EQ(link->target().ciphers, "");
}

// The user's file comes before the system's, so its values win. A path given with -F replaces
// both, and "none" leaves no file to read.
TEST(ConfigFiles, FollowTheFOption) {
  EXPECT_EQ(configFilesFor(std::nullopt, "/h"),
            (std::vector<std::string>{"/h/.ssh/config", "/etc/ssh/ssh_config"}));
  EXPECT_EQ(configFilesFor("none", "/h"), std::vector<std::string>{});
  EXPECT_EQ(configFilesFor("/x/cfg", "/h"), std::vector<std::string>{"/x/cfg"});
}

// The user ends at the last "@", so "a@b@bast" is user "a@b" on host "bast". Brackets keep the
// colons of an IPv6 address apart from the port's. A user not given is an empty string, and a port
// not given is nullopt, which leaves both open for the config.
TEST(ParseJumpList, ReadsTheFormsOfDashJ) {
  struct Case {
    const char* text;
    std::vector<JumpEntry> expected;
  } cases[] = {
      {"bast", {{"", "bast", std::nullopt}}},
      {"ops@bast:2200", {{"ops", "bast", 2200}}},
      {"a@b@bast", {{"a@b", "bast", std::nullopt}}},
      {"[::1]:2022,ops@[2001:db8::1]", {{"", "::1", 2022}, {"ops", "2001:db8::1", std::nullopt}}},
      {"ssh://ops@bast:23,mid", {{"ops", "bast", 23}, {"", "mid", std::nullopt}}},
      {"none", {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<JumpEntry>> got = parseJumpList(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error().what();
    EXPECT_EQ(*got, c.expected) << c.text;
  }
}

// One bad entry refuses the whole list: "bast,,mid" fails on its empty middle entry. Empty text is
// an error too, unlike "none", which succeeds with an empty list.
TEST(ParseJumpList, RefusesInPlainWords) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"", "invalid jump host \"\": no host name"},
      {"bast,,mid", "invalid jump host \"\": no host name"},
      {"bast:0", "invalid jump host \"bast:0\": invalid port 0: must be 1\u201365535"},
      {"bast:x", "invalid jump host \"bast:x\": invalid port \"x\": must be 1\u201365535"},
      {"@bast", "invalid jump host \"@bast\": empty user name before \"@\""},
      {"-oProxyCommand=x",
       "invalid jump host \"-oProxyCommand=x\": the host name \"-oProxyCommand=x\" is not valid"},
  };
  for (const Case& c : cases) {
    Result<std::vector<JumpEntry>> got = parseJumpList(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().what(), c.message) << c.text;
  }
}

// A matching "!" pattern rules the host out wherever it stands in the list, and a "!" pattern
// never makes a match by itself. With {"*", "!web"}, "db" matches through "*" and "web" is ruled
// out; with {"!web"} alone, even "db" does not match. "?" stands for exactly one character, "*"
// also for none, and letter case is ignored.
TEST(MatchHostPatterns, FollowsOpenSSH) {
  struct Case {
    const char* host;
    std::vector<std::string> patterns;
    bool matches;
  } cases[] = {
      {"web", {"web"}, true},
      {"WEB", {"web"}, true},
      {"web1", {"web?"}, true},
      {"web12", {"web?"}, false},
      {"a.example", {"*.example"}, true},
      {"web", {"*", "!web"}, false},
      {"db", {"*", "!web"}, true},
      {"web", {"!web"}, false},
      {"db", {"!web"}, false},
      {"", {"*"}, true},
      // A "*" in the name is no reason for a "*" pattern to match it literally only.
      {"*x", {"*"}, true},
      {"a*b", {"a*"}, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matchHostPatterns(c.host, c.patterns), c.matches) << c.host;
  }
}

}  // namespace
}  // namespace brenvik::ssh
