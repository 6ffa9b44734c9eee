// The shell completion scripts that `brenvik completion SHELL` prints and the
// package installs: bash's function driven with the words bash would hand
// it, then a real interactive bash in tmux pressing Tab.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace brenvik::e2e {
namespace {

std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// A HOME with known hosts of every kind, an ssh config, and key files in a
// folder whose name has a space.
class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::mkdir(home_.file(".ssh").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(home_.file(".ssh/known_hosts"),
                          "web01.example.com,192.0.2.7 ssh-ed25519 AAAA\n"
                          "[db.internal]:2222 ssh-ed25519 AAAA\n"
                          "|1|F1E1KeoE/eEWhi10WpGv4OdiO6Y=|3988QV0VE8wmZL7suNrYQLITLCg= ssh-ed25519 AAAA\n"
                          "*.wild.example,!not.example ssh-ed25519 AAAA\n"
                          "@cert-authority ca.example ssh-ed25519 AAAA\n"
                          "# commented.example ssh-ed25519 AAAA\n"
                          "\n"));
    ASSERT_TRUE(writeFile(home_.file(".ssh/config"),
                          "Host jump bastion\n  HostName 198.51.100.1\nHost *.corp\nhost=cfg-host\n"));
    ASSERT_EQ(::mkdir(home_.file("my keys").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(home_.file("my keys/old ones").c_str(), 0700), 0);
    ASSERT_TRUE(writeFile(home_.file("my keys/id ed25519"), "key\n", 0600));

    RunResult printed = runBrenvik({"completion", "bash"}, home_.path());
    ASSERT_EQ(printed.status, 0) << describe(printed);
    script_ = home_.file("brenvik.bash");
    ASSERT_TRUE(writeFile(script_, printed.out));
  }

  // COMPREPLY, sorted, for the line up to the cursor and the words bash
  // splits it into (the last one being completed).
  std::vector<std::string> complete(const std::string& line, const std::vector<std::string>& words) {
    std::vector<std::string> argv{"bash",
                                  "--norc",
                                  "--noprofile",
                                  "-c",
                                  "source \"$1\"; COMP_LINE=$2; COMP_POINT=${#COMP_LINE}; shift 2; "
                                  "COMP_WORDS=(\"$@\"); COMP_CWORD=$(($# - 1)); _brenvik; "
                                  "printf '%s\\n' \"${COMPREPLY[@]}\"",
                                  "bash",
                                  script_,
                                  line};
    argv.insert(argv.end(), words.begin(), words.end());
    RunResult r = run(argv, {.env = {.set = {{"HOME", home_.path()}}}, .cwd = home_.path()});
    EXPECT_EQ(r.status, 0) << line << "\n" << describe(r);
    std::vector<std::string> lines = sortedLines(r.out);
    std::erase(lines, "");
    return lines;
  }

  TempDir home_{"brenvik-e2e-completion-"};
  std::string script_;
};

TEST_F(CompletionTest, BashScriptIsTheInstalledFile) {
  EXPECT_EQ(readFile(script_), readFile(sourceDir() + "/src/cmd/completions/brenvik.bash"));
  for (const char* shell : {"zsh", "fish"}) {
    RunResult r = runBrenvik({"completion", shell}, home_.path());
    EXPECT_EQ(r.status, 0) << describe(r);
    const std::string file = std::string(shell) == "zsh" ? "_brenvik" : "brenvik.fish";
    EXPECT_EQ(r.out, readFile(sourceDir() + "/src/cmd/completions/" + file)) << shell;
  }
}

TEST_F(CompletionTest, BashOffersWhatEachPositionTakes) {
  const std::vector<std::string> hosts{"192.0.2.7", "[db.internal]:2222", "bastion", "ca.example", "cfg-host",
                                       "jump",      "web01.example.com"};
  std::vector<std::string> atHosts;
  for (const auto& h : hosts) atHosts.push_back("@" + h);
  struct Case {
    std::string line;
    std::vector<std::string> words;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"brenvik comp", {"brenvik", "comp"}, {"completion"}},
      {"brenvik -", {"brenvik", "-"}, {"--help", "--version", "-V", "-h"}},
      {"brenvik completion ", {"brenvik", "completion", ""}, {"bash", "fish", "zsh"}},
      {"brenvik ssh --p", {"brenvik", "ssh", "--p"}, {"--port"}},
      // Targets: known hosts (no hashed names, no patterns) and config Host entries.
      {"brenvik ssh ", {"brenvik", "ssh", ""}, hosts},
      // bash splits the word at "@" and ":"; readline then replaces the text
      // from the last "@" (kept) or after the last ":", so the replies start there.
      {"brenvik ssh ops@", {"brenvik", "ssh", "ops", "@", ""}, atHosts},
      {"brenvik ssh ops@we", {"brenvik", "ssh", "ops", "@", "we"}, {"@web01.example.com"}},
      {"brenvik ssh a@b@j", {"brenvik", "ssh", "a", "@", "b", "@", "j"}, {"@jump"}},
      {"brenvik ssh ops@[db.internal]:2",
       {"brenvik", "ssh", "ops", "@", "[db.internal]", ":", "2"},
       {"2222"}},
      {"brenvik ssh -p 22 b", {"brenvik", "ssh", "-p", "22", "b"}, {"bastion"}},
      // Several targets: the next one is offered as the first is; a hosts file is a local path.
      {"brenvik ssh bastion cf", {"brenvik", "ssh", "bastion", "cf"}, {"cfg-host"}},
      {"brenvik ssh --hosts my\\ k", {"brenvik", "ssh", "--hosts", "my\\ k"}, {"my keys"}},
      {"brenvik ssh --h", {"brenvik", "ssh", "--h"}, {"--help", "--hosts"}},
      // Key files are local paths, spaces and all (readline adds the quoting and the "/").
      {"brenvik ssh -i my\\ k", {"brenvik", "ssh", "-i", "my\\ k"}, {"my keys"}},
      {"brenvik ssh -i \"my k", {"brenvik", "ssh", "-i", "\"my k"}, {"my keys"}},
      {"brenvik ssh --key my\\ keys/",
       {"brenvik", "ssh", "--key", "my\\ keys/"},
       {"my keys/id ed25519", "my keys/old ones"}},
      // A config file is a local path; jump hosts are host names, for the last entry of the list.
      {"brenvik ssh -F my\\ k", {"brenvik", "ssh", "-F", "my\\ k"}, {"my keys"}},
      {"brenvik ssh -J ba", {"brenvik", "ssh", "-J", "ba"}, {"bastion"}},
      {"brenvik ssh --jump jump,c",
       {"brenvik", "ssh", "--jump", "jump,c"},
       {"jump,ca.example", "jump,cfg-host"}},
      // The log is a remote path and the port a number: nothing local to offer.
      {"brenvik ssh -l my", {"brenvik", "ssh", "-l", "my"}, {}},
      {"brenvik ssh --port ", {"brenvik", "ssh", "--port", ""}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(complete(c.line, c.words), c.expected) << c.line;
  }
}

TEST_F(CompletionTest, TabInARealBashCompletesAKeyPathWithSpacesAndKnownHosts) {
  auto tmux = Tmux::start(
      {"bash", "--norc", "--noprofile", "-i"},
      {.width = 100, .height = 10, .env = {{"HOME", home_.path()}, {"PS1", "$ "}}, .cwd = home_.path()});
  ASSERT_TRUE(tmux) << tmux.error().what();
  auto prompt = tmux->waitFor("$");  // the screen's trailing blanks are trimmed
  ASSERT_TRUE(prompt) << prompt.error().what();
  // The script is in before anything is typed for it: keys typed ahead reach
  // a line discipline in cooked mode, not readline.
  ASSERT_TRUE(tmux->sendLiteral("source '" + script_ + "'; echo sourced-$((20 + 1))"));
  ASSERT_TRUE(tmux->sendKeys({"Enter"}));
  ASSERT_TRUE(tmux->waitFor("sourced-21")) << tmux->capture();

  ASSERT_TRUE(tmux->sendLiteral("brenvik ssh -i my\\ k"));
  ASSERT_TRUE(tmux->sendKeys({"Tab"}));
  auto screen = tmux->waitFor("$ brenvik ssh -i my\\ keys/");
  ASSERT_TRUE(screen) << screen.error().what();
  ASSERT_TRUE(tmux->sendLiteral("i"));
  ASSERT_TRUE(tmux->sendKeys({"Tab"}));
  screen = tmux->waitFor("$ brenvik ssh -i my\\ keys/id\\ ed25519");
  ASSERT_TRUE(screen) << screen.error().what();

  ASSERT_TRUE(tmux->sendKeys({"C-u"}));
  ASSERT_TRUE(tmux->sendLiteral("brenvik ssh ops@web"));
  ASSERT_TRUE(tmux->sendKeys({"Tab"}));
  screen = tmux->waitFor("$ brenvik ssh ops@web01.example.com");
  ASSERT_TRUE(screen) << screen.error().what();

  ASSERT_TRUE(tmux->sendKeys({"C-u"}));
  ASSERT_TRUE(tmux->sendLiteral("brenvik ssh ops@[db.internal]:2"));
  ASSERT_TRUE(tmux->sendKeys({"Tab"}));
  screen = tmux->waitFor("$ brenvik ssh ops@[db.internal]:2222");
  ASSERT_TRUE(screen) << screen.error().what();
}

// zsh and fish read their scripts; fish's host list follows the same rules.
TEST_F(CompletionTest, ZshAndFishScriptsParseAndFishListsTheSameHosts) {
  const std::string dir = sourceDir() + "/src/cmd/completions/";
  if (::access("/usr/bin/zsh", X_OK) != 0 || ::access("/usr/bin/fish", X_OK) != 0) {
    GTEST_SKIP() << "zsh or fish is not installed (scripts/deps installs both)";
  }
  RunResult zsh = run({"zsh", "-n", dir + "_brenvik"});
  EXPECT_EQ(zsh.status, 0) << describe(zsh);
  RunResult fish = run({"fish", "--no-config", "-n", dir + "brenvik.fish"});
  EXPECT_EQ(fish.status, 0) << describe(fish);
  RunResult hosts =
      run({"fish", "--no-config", "-c", "source $argv[1]; __brenvik_hosts | sort -u", dir + "brenvik.fish"},
          {.env = {.set = {{"HOME", home_.path()}}}});
  EXPECT_EQ(hosts.status, 0) << describe(hosts);
  EXPECT_EQ(sortedLines(hosts.out),
            (std::vector<std::string>{"192.0.2.7", "[db.internal]:2222", "bastion", "ca.example", "cfg-host",
                                      "jump", "web01.example.com"}));
}

}  // namespace
}  // namespace brenvik::e2e
