// The dashboard under a real shell's job control, in tmux against a real
// sshd: suspended by ctrl+z and by SIGTSTP, the terminal is the shell's
// again; after `fg` the dashboard takes it back and answers keys at once.
// And a terminal without cursor addressing is refused before connecting.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "harness/harness.h"

namespace brenvik::e2e {
namespace {

const char* const kPrompt = "JOBS>";  // PS1 is this and a space (tmux trims trailing blanks)

// The pid of the brenvik binary among the processes mentioning `text`.
std::optional<pid_t> brenvikMentioning(const std::string& text) {
  for (const pid_t pid : processesMentioning(text)) {
    std::error_code ec;
    const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    if (!ec && std::filesystem::equivalent(exe, BRENVIK_BINARY, ec)) return pid;
  }
  return std::nullopt;
}

class JobControl : public ServerTest {};

TEST_F(JobControl, SuspendGivesTheTerminalBackAndFgTakesItAgain) {
  TempDir logs("brenvik-e2e-jobs-");
  const std::string log = logs.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));

  auto tmux = Tmux::start(
      {"bash", "--norc", "--noprofile", "-i"},
      {.width = 100, .height = 30, .env = {{"HOME", sshd->home()}, {"PS1", std::string(kPrompt) + " "}}});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kPrompt)) << tmux->capture();
  const std::string dashboard = shellJoin(dashboardArgv(BRENVIK_BINARY, *sshd, {.logPath = log}));
  ASSERT_TRUE(tmux->sendLiteral(dashboard));
  ASSERT_TRUE(tmux->sendKeys({"Enter"}));
  ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << tmux->capture() << sshd->log();
  ASSERT_TRUE(waitForTail(log)) << tmux->capture();
  const auto pid = brenvikMentioning(log);
  ASSERT_TRUE(pid) << "no brenvik process";

  struct Case {
    const char* name;
    std::function<void()> suspend;
    const char* key;  // pressed after fg; it must act at once
    const char* tab;  // the tab the key selects
  };
  const Case cases[] = {
      {"ctrl+z", [&] { ASSERT_TRUE(tmux->sendKeys({"C-z"})); }, "2", "[2] 1 DAY"},
      {"kill -TSTP", [&] { ASSERT_EQ(kill(*pid, SIGTSTP), 0); }, "1", "[1] LIVE"},
  };
  int stops = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.suspend();
    ++stops;
    // The shell reports the stop and prompts on the main screen, with the
    // cursor shown and no mouse reporting left on.
    auto back = tmux->waitFor(
        [&](const std::string& s) { return countOf(s, "Stopped") == stops && s.rfind(kPrompt) != s.npos; },
        10s);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(back->find(kHelpLine), std::string::npos) << *back;
    EXPECT_EQ(tmux->paneFormat("#{alternate_on}"), "0");
    EXPECT_EQ(tmux->paneFormat("#{mouse_any_flag}"), "0");
    EXPECT_EQ(tmux->paneFormat("#{cursor_flag}"), "1");

    ASSERT_TRUE(tmux->sendLiteral("fg"));
    ASSERT_TRUE(tmux->sendKeys({"Enter"}));
    auto again = tmux->waitFor(kHelpLine, 10s);
    ASSERT_TRUE(again) << again.error().what();
    EXPECT_EQ(again->find("Stopped"), std::string::npos) << "the whole screen is the dashboard's again";
    EXPECT_EQ(tmux->paneFormat("#{alternate_on}"), "1");
    EXPECT_EQ(tmux->paneFormat("#{mouse_any_flag}"), "1");
    EXPECT_EQ(tmux->paneFormat("#{cursor_flag}"), "0");

    // One key, no Enter: raw input again.
    ASSERT_TRUE(tmux->sendKeys({c.key}));
    auto moved = tmux->waitFor([&](const std::string& s) { return activeLabel(s) == c.tab; }, 30s, true);
    EXPECT_TRUE(moved) << moved.error().what();
  }
  // The day's history load has run; once it is on screen no remote job is left.
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  EXPECT_TRUE(tmux->waitFor("No log entries found for this period.", 60s)) << tmux->capture();

  ASSERT_TRUE(tmux->sendKeys({"q"}));
  ASSERT_TRUE(tmux->waitFor([](const std::string& s) { return s.find(kHelpLine) == s.npos; }, 10s));
  // This dashboard has ended (other tests may run dashboards of their own).
  EXPECT_TRUE(waitForState({*pid}, 'Z', 10s, true));
  EXPECT_TRUE(waitUntilNoTail(log));
  ASSERT_TRUE(tmux->sendLiteral("exit"));
  ASSERT_TRUE(tmux->sendKeys({"Enter"}));
}

// A history load that never ends does not hold up quitting: the server runs
// every command through a wrapper that, for the history job only, first
// waits on a FIFO no one writes; "q" still ends the dashboard with the
// terminal restored and status 0.
TEST(HungHost, QuitWhileAHistoryLoadHangsEndsTheDashboard) {
  TempDir dir("brenvik-e2e-hang-");
  const std::string wrapper = dir.file("wrapper");
  const std::string fifo = dir.file("never");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_TRUE(writeFile(wrapper, "#!/bin/sh\ncase $SSH_ORIGINAL_COMMAND in *brenvik-job*) read -r line < '" +
                                     fifo + "' ;; esac\nexec /bin/sh -c \"$SSH_ORIGINAL_COMMAND\"\n"));
  ASSERT_EQ(chmod(wrapper.c_str(), 0700), 0);
  // However the test ends, a writer that opens and closes the FIFO lets the
  // waiting wrapper go on.
  struct Unblock {
    std::string path;
    ~Unblock() {
      const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) close(fd);
    }
  } unblock{fifo};

  auto server = SSHServer::start({.extraConfig = {"ForceCommand " + wrapper}});
  ASSERT_TRUE(server) << server.error().what();
  const std::string log = dir.file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  const std::string dashboard = shellJoin(dashboardArgv(BRENVIK_BINARY, *server, {.logPath = log}));
  auto tmux = Tmux::start({"sh", "-c", dashboard + "; echo \"EXIT=$?\"; sleep 120"},
                          {.width = 100, .height = 30, .env = {{"HOME", server->home()}}});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << tmux->capture() << server->log();
  ASSERT_TRUE(tmux->sendKeys({"2"}));
  ASSERT_TRUE(tmux->waitFor([](const std::string& s) { return activeLabel(s) == "[2] 1 DAY"; }, 30s, true));
  ASSERT_TRUE(waitUntil([&] { return !processesMentioning(wrapper).empty(); }, 30s))
      << "the job did not reach the wrapper: " << tmux->capture();

  ASSERT_TRUE(tmux->sendKeys({"q"}));
  auto after = tmux->waitFor("EXIT=", 10s);
  ASSERT_TRUE(after) << after.error().what();
  EXPECT_NE(after->find("EXIT=0"), std::string::npos) << *after;
  EXPECT_EQ(after->find(kHelpLine), std::string::npos) << *after;
  EXPECT_EQ(tmux->paneFormat("#{alternate_on}"), "0");
  EXPECT_FALSE(processesMentioning(wrapper).empty()) << "the job was still hanging when the dashboard ended";
}

TEST(TerminalCheck, TerminalWithoutCursorAddressingIsRefusedBeforeConnecting) {
  TempDir home("brenvik-e2e-dumb-");
  ClosedPort closed;
  const std::vector<std::string> args{"ssh", "-p", std::to_string(closed.port()), "u@127.0.0.1"};
  struct Case {
    const char* name;
    std::optional<std::string> term;  // nullopt: unset
    std::string shown;                // what TERM= shows in the error; empty: accepted
  };
  const Case cases[] = {
      {"dumb", "dumb", "TERM=dumb"},
      {"unknown", "unknown", "TERM=unknown"},
      {"empty", "", "TERM="},
      {"unset", std::nullopt, "TERM is not set"},
      // A usable terminal gets as far as connecting.
      {"xterm", "xterm-256color", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> argv{BRENVIK_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    RunOptions o;
    o.env.unset = {"SSH_AUTH_SOCK", "TERM"};
    o.env.set = {{"HOME", home.path()}};
    if (c.term) o.env.set.emplace_back("TERM", *c.term);
    const RunResult r = run(argv, o);
    EXPECT_EQ(r.status, 1);
    const std::string refusal = "brenvik: a terminal with cursor addressing is needed (" + c.shown +
                                "); run brenvik in one, or set TERM to its type";
    if (c.shown.empty()) {
      EXPECT_TRUE(r.firstErrLine().starts_with("brenvik: ")) << r.err;
      EXPECT_EQ(r.err.find("cursor addressing"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(r.err, refusal + "\n");
    }
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace brenvik::e2e
