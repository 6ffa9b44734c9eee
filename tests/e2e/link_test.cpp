// The link against a real sshd: keepalives that notice a host that stopped
// answering, reconnecting (with the host key checked again), per-command
// timeouts and cancel that end the remote process tree, a refused session
// that fails alone, and the end of a stream with its reason.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "connected_test.h"
#include "core/shell_quote.h"
#include "harness/harness.h"
#include "harness/proc_table.h"
#include "ssh/client.h"
#include "ssh_env.h"

namespace brenvik::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// A word only this test process puts into remote command lines, to find
// what is left of them in /proc.
std::string sleepToken() { return uniqueSleepTime(); }

// The sshd processes below the listener: the ones serving connections.
std::vector<pid_t> sessionSSHDs(pid_t listener) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, ppid of every sshd
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return {};
  while (dirent* e = ::readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    if (stat.substr(open + 1, close - open - 1) != "sshd") continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parents.emplace_back(pid, ppid);
  }
  ::closedir(proc);
  std::vector<pid_t> found{listener};
  for (size_t i = 0; i < found.size(); ++i) {
    for (auto [pid, ppid] : parents) {
      if (ppid == found[i]) found.push_back(pid);
    }
  }
  found.erase(found.begin());
  return found;
}

// Stops the given processes for as long as it lives.
class Stopped {
 public:
  explicit Stopped(std::vector<pid_t> pids) : pids_(std::move(pids)) {
    for (pid_t p : pids_) ::kill(p, SIGSTOP);
  }
  ~Stopped() { resume(); }
  void resume() {
    for (pid_t p : pids_) ::kill(p, SIGCONT);
    pids_.clear();
  }

 private:
  std::vector<pid_t> pids_;
};

bool waitForFile(const std::string& path) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!fileExists(path)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Takes lines until the queue is closed; the wait is bounded by raising
// done when the stream never ends.
std::vector<std::string> drainUntilClosed(LineQueue& queue, DoneSignal& done) {
  auto drained = std::async(std::launch::async, [&] {
    std::vector<std::string> all;
    for (;;) {
      std::vector<std::string> batch = lineTexts(queue.waitBatch(1000, done));
      if (batch.empty()) return all;
      for (std::string& l : batch) all.push_back(std::move(l));
    }
  });
  if (drained.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << "the stream did not end";
    done.raise();
  }
  return drained.get();
}

class LinkTest : public ClientTest {};

TEST_F(LinkTest, HostThatStopsAnsweringIsLostThenReconnectChecksTheHostKeyAgain) {
  ASSERT_NO_FATAL_FAILURE(start({}, {.keepaliveInterval = std::chrono::seconds(1)}));
  const std::string log = server_->dir().file("access.log");
  ASSERT_TRUE(writeFile(log, ""));
  auto queue = std::make_shared<LineQueue>(100);
  auto done = std::make_shared<DoneSignal>();
  auto status = std::make_shared<ssh::StreamStatus>();
  ASSERT_TRUE(client_->streamLines("tail -n 0 -F " + shellQuote(log), queue, done, status));
  const std::string marker = server_->dir().file("started");
  auto pending = std::async(
      std::launch::async, [&] { return client_->runCommand("touch " + marker + "; sleep " + sleepToken()); });
  ASSERT_TRUE(waitForFile(marker));
  EXPECT_FALSE(client_->linkError());

  const std::string lost = "connection lost: no answer from the host for 3 s";
  {
    const std::vector<pid_t> serving = sessionSSHDs(server_->pid());
    ASSERT_FALSE(serving.empty());
    Stopped stopped(serving);
    if (pending.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      stopped.resume();
      client_->close();
      FAIL() << "the stopped host was never noticed";
    }
    const ssh::CommandResult r = pending.get();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->what(), lost);
    ASSERT_TRUE(client_->linkError());
    EXPECT_EQ(client_->linkError()->what(), lost);
    EXPECT_TRUE(drainUntilClosed(*queue, *done).empty());
    ASSERT_TRUE(status->end());
    EXPECT_EQ(status->end()->reason, ssh::StreamEndReason::kLinkLost);
    EXPECT_EQ(status->end()->why.what(), lost);
    EXPECT_EQ(client_->runCommand("true").error->what(), lost);
  }

  // The host answers again: a new session serves new work.
  {
    ClientEnv env(server_->home(), std::nullopt);
    Status again = client_->reconnect();
    ASSERT_TRUE(again) << again.error().what();
  }
  EXPECT_FALSE(client_->linkError());
  const ssh::CommandResult ok = client_->runCommand("echo ok");
  EXPECT_FALSE(ok.error) << ok.error->what();
  EXPECT_EQ(ok.output, "ok\n");
  // The remote commands of the lost connection ended with it.
  EXPECT_TRUE(waitUntilNoProcessMentions(sleepToken(), 30s));

  // The host's key no longer matches: refused as at the first connect.
  ASSERT_TRUE(server_->useChangedKnownHosts());
  ClientEnv env(server_->home(), std::nullopt);
  auto first =
      ssh::connect(server_->target(), server_->port(), {.files = {server_->clientKey().privatePath}});
  ASSERT_FALSE(first);
  Status changed = client_->reconnect();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().what(), first.error().what());
  // The refused reconnect left the working session in place.
  EXPECT_EQ(client_->runCommand("echo still").output, "still\n");
}

TEST_F(LinkTest, TimeoutAndCancelFailAtOnceAndEndTheRemoteTree) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const char* name;
    bool cancel;
    const char* error;
  } cases[] = {
      {"timeout", false, "timed out after 1 s"},
      {"cancel", true, "cancelled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string marker = server_->dir().file(std::string("started-") + c.name);
    ssh::RunOptions options;
    if (c.cancel) {
      options.cancel = std::make_shared<DoneSignal>();
    } else {
      options.timeout = std::chrono::seconds(1);
    }
    std::thread canceller([&] {
      if (c.cancel && waitForFile(marker)) options.cancel->raise();
    });
    // The pipeline's shell, sleep and cat all have to go.
    const ssh::CommandResult r =
        client_->runCommand("touch " + marker + "; echo before; sleep " + sleepToken() + " | cat", options);
    canceller.join();
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->what(), c.error);
    EXPECT_EQ(r.output, "before\n");
    EXPECT_TRUE(waitUntilNoProcessMentions(sleepToken(), 30s))
        << processesMentioning(sleepToken()).size() << " processes left";
    EXPECT_EQ(client_->runCommand("echo ok").output, "ok\n");
  }
  // Raised before the call: nothing runs.
  ssh::RunOptions raised{.cancel = std::make_shared<DoneSignal>()};
  raised.cancel->raise();
  const std::string never = server_->dir().file("never");
  EXPECT_EQ(client_->runCommand("touch " + never, raised).error->what(), "cancelled");
  EXPECT_FALSE(fileExists(never));
}

TEST_F(LinkTest, ClosingTheClientEndsTheRemoteTreesOfWhatStillRuns) {
  // As when the dashboard quits while the history job runs.
  ASSERT_NO_FATAL_FAILURE(start());
  const std::string marker = server_->dir().file("started");
  auto pending = std::async(std::launch::async, [&] {
    return client_->runCommand("touch " + marker + "; sleep " + sleepToken() + " | cat");
  });
  auto queue = std::make_shared<LineQueue>(10);
  auto done = std::make_shared<DoneSignal>();
  ASSERT_TRUE(client_->streamLines("sleep " + sleepToken() + " | cat", queue, done));
  ASSERT_TRUE(waitForFile(marker));
  client_->close();
  EXPECT_TRUE(pending.get().error);
  EXPECT_TRUE(queue->closed());
  EXPECT_TRUE(waitUntilNoProcessMentions(sleepToken(), 30s))
      << processesMentioning(sleepToken()).size() << " processes left";
}

TEST_F(LinkTest, RefusedSessionFailsAloneWhileTheStreamFlows) {
  ASSERT_NO_FATAL_FAILURE(start({.maxSessions = 2}));
  auto queue = std::make_shared<LineQueue>(100000);
  auto done = std::make_shared<DoneSignal>();
  auto status = std::make_shared<ssh::StreamStatus>();
  ASSERT_TRUE(client_->streamLines("while :; do echo tick; sleep 0.05; done", queue, done, status));
  // Ticks keep arriving: some that come after the call.
  auto flowing = [&] {
    queue->popBatch(100000);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      if (!queue->popBatch(100000).empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  };
  ASSERT_TRUE(flowing());

  const std::string marker = server_->dir().file("second");
  auto cancel = std::make_shared<DoneSignal>();
  auto second = std::async(std::launch::async, [&] {
    return client_->runCommand("touch " + marker + "; sleep " + sleepToken(), {.cancel = cancel});
  });
  ASSERT_TRUE(waitForFile(marker));

  const ssh::CommandResult third = client_->runCommand("echo three");
  ASSERT_TRUE(third.error);
  EXPECT_NE(third.error->what().find("the host refused a new session"), std::string::npos)
      << third.error->what();
  EXPECT_NE(third.error->what().find("MaxSessions"), std::string::npos) << third.error->what();
  // A stream refused the same way fails to start and ends at once.
  auto refusedQueue = std::make_shared<LineQueue>(10);
  auto refusedStatus = std::make_shared<ssh::StreamStatus>();
  Status refused = client_->streamLines("echo four", refusedQueue, done, refusedStatus);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().what().find("MaxSessions"), std::string::npos) << refused.error().what();
  EXPECT_TRUE(refusedQueue->closed());
  ASSERT_TRUE(refusedStatus->end());
  EXPECT_EQ(refusedStatus->end()->reason, ssh::StreamEndReason::kFailed);
  EXPECT_FALSE(client_->linkError());
  EXPECT_TRUE(flowing());

  cancel->raise();
  EXPECT_EQ(second.get().error->what(), "cancelled");
  // sshd frees the slot once our close of the second session reached it.
  ssh::CommandResult later;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  do {
    later = client_->runCommand("echo later");
  } while (later.error && Clock::now() < deadline);
  EXPECT_FALSE(later.error) << later.error->what();
  EXPECT_EQ(later.output, "later\n");
  EXPECT_TRUE(flowing());
  EXPECT_FALSE(status->end());
  EXPECT_EQ(server_->log().find("close rcvd twice"), std::string::npos) << server_->log();
}

TEST_F(LinkTest, StreamEndWakesTheDrainAndTellsWhy) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct Case {
    const char* name;
    std::string command;
    std::vector<std::string> lines;
    std::uint64_t bytes;
    std::optional<int> exitStatus;
    std::optional<std::string> exitSignal;
    std::vector<std::string> stderrTail;
    std::string why;
  } cases[] = {
      {"exit status",
       "printf 'a\\nb\\r\\n'; echo oops >&2; exit 3",
       {"a", "b"},
       5,
       3,
       {},
       {"oops"},
       "Process exited with status 3"},
      {"signal",
       "echo x; echo 'tail: has been replaced' >&2; kill -TERM $$",
       {"x"},
       2,
       {},
       "TERM",
       {"tail: has been replaced"},
       "Process exited with signal TERM"},
      {"no final lf", "printf 'no lf'", {"no lf"}, 5, 0, {}, {}, "Process exited with status 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto queue = std::make_shared<LineQueue>(10);
    auto done = std::make_shared<DoneSignal>();
    auto status = std::make_shared<ssh::StreamStatus>();
    ASSERT_TRUE(client_->streamLines(c.command, queue, done, status));
    EXPECT_EQ(drainUntilClosed(*queue, *done), c.lines);
    EXPECT_FALSE(done->raised());
    const ssh::StreamSnapshot snap = status->snapshot();
    ASSERT_TRUE(snap.end);
    EXPECT_EQ(snap.end->reason, ssh::StreamEndReason::kExited);
    EXPECT_EQ(snap.end->exitStatus, c.exitStatus);
    EXPECT_EQ(snap.end->exitSignal, c.exitSignal);
    EXPECT_EQ(snap.end->why.what(), c.why);
    EXPECT_EQ(snap.stderrTail, c.stderrTail);
    EXPECT_EQ(snap.lines, c.lines.size());
    EXPECT_EQ(snap.consumedBytes, c.bytes);
  }

  // Done raised: the stream stops, the drain wakes, the remote tree ends.
  auto queue = std::make_shared<LineQueue>(10);
  auto done = std::make_shared<DoneSignal>();
  auto status = std::make_shared<ssh::StreamStatus>();
  ASSERT_TRUE(client_->streamLines("sleep " + sleepToken() + " | cat", queue, done, status));
  done->raise();
  EXPECT_TRUE(drainUntilClosed(*queue, *done).empty());
  // The drain wakes on done at once; the end is recorded once the I/O thread
  // has closed the channel.
  ASSERT_TRUE(waitUntil([&] { return status->end().has_value(); }, 30s));
  EXPECT_EQ(status->end()->reason, ssh::StreamEndReason::kStopped);
  EXPECT_TRUE(waitUntilNoProcessMentions(sleepToken(), 30s));
}

}  // namespace
}  // namespace brenvik::e2e
