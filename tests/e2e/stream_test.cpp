// The live log stream against a real sshd: tail from the end, line
// splitting on the wire, rotation, quoting of the path, back-pressure
// without loss, and the done signal ending the remote tail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <thread>

#include <fmt/format.h>

#include "connected_test.h"
#include "harness/harness.h"
#include "host/follow_log.h"
#include "ssh/client.h"
#include "ssh/connect.h"
#include "ssh/live_stream.h"
#include "ssh/session.h"
#include "ssh_env.h"

namespace brenvik::e2e {
namespace {

using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers' runtime (GCC ships no header of its allocator's calls).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

// What this process holds, in KiB: its resident memory, or under a
// sanitizer (whose freed memory waits in a quarantine and whose shadow grows
// with every byte touched) the bytes its allocator has handed out and not
// had back.
long long heldKiB() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes() / 1024);
#else
  return readProcStatus(::getpid()).value_or(ProcStatus{}).vmRSSKiB;
#endif
}

class StreamTest : public ConnectedTest {
 protected:
  void SetUp() override {
    ConnectedTest::SetUp();
    if (HasFatalFailure()) return;
    log_ = server_->dir().file("access.log");
    ASSERT_TRUE(writeFile(log_, "old 1\nold 2\n"));
  }
  void TearDown() override {
    if (done_) done_->raise();
    ConnectedTest::TearDown();
  }

  // Starts the stream and waits until tail follows the file: numbered sync
  // lines are appended until one arrives, then the last one is awaited, so
  // the queue holds nothing else afterwards.
  void startFollowing(const std::string& path, size_t capacity = 8192,
                      size_t storages = BatchRecycler::kNoLimit) {
    queue_ = std::make_shared<LineQueue>(capacity, storages);
    done_ = std::make_shared<DoneSignal>();
    Status st = client_->streamLines(host::buildFollowScript(path, std::nullopt), queue_, done_, status_);
    ASSERT_TRUE(st) << st.error().what();
    int sent = 0;
    bool seen = false;
    std::string last;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      if (!seen) {
        ASSERT_TRUE(appendFile(path, "sync " + std::to_string(++sent) + "\n"));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      for (std::string& l : lineTexts(queue_->popBatch(10000))) {
        if (host::parseFollowReport(l)) continue;  // the follower's own first line
        ASSERT_EQ(l.rfind("sync ", 0), 0u) << "unexpected line " << l;
        seen = true;
        last = l;
      }
      if (seen && last == "sync " + std::to_string(sent)) return;
    }
    FAIL() << "tail never delivered a sync line";
  }

  // Pops until n lines have arrived or the time is up.
  std::vector<std::string> collect(size_t n, std::chrono::milliseconds within = std::chrono::seconds(30)) {
    std::vector<std::string> got;
    const auto deadline = Clock::now() + within;
    while (got.size() < n && Clock::now() < deadline) {
      for (std::string& l : lineTexts(queue_->popBatch(10000))) got.push_back(std::move(l));
      if (got.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return got;
  }

  // Appends lines 1..count to the log in chunks of 2,000, on a thread of its
  // own: Caddy lines of 50 hosts whose uri "/p/N?q=…" (300-699 bytes of
  // query) tells each line's number.
  std::thread appendNumberedBurst(int count) {
    return std::thread([this, count] {
      std::string chunk;
      for (int i = 1; i <= count; ++i) {
        chunk += caddyLine({.ts = 1.7e9 + i,
                            .host = "site" + std::to_string(i % 50) + ".example",
                            .uri = "/p/" + std::to_string(i) + "?q=" + std::string(300 + i % 400, 'q'),
                            .ip = "10.0." + std::to_string(i % 200) + "." + std::to_string(i % 250),
                            .size = 1000 + i});
        if (i % 2000 == 0) {
          appendFile(log_, chunk);
          chunk.clear();
        }
      }
    });
  }

  std::string remoteTails(const std::string& path) {
    // "[t]ail" keeps this command's own shell out of the match.
    return client_->runCommand("ps -eo args | grep -F -- ' -- " + path + "' | grep '^[t]ail -F' || true")
        .output;
  }

  std::shared_ptr<LineQueue> queue_;
  std::shared_ptr<DoneSignal> done_;
  std::shared_ptr<ssh::StreamStatus> status_;  // set before startFollowing to watch the stream
  std::string log_;
};

TEST_F(StreamTest, DeliversOnlyAppendedLinesSplitOnTheWire) {
  startFollowing(log_);
  ASSERT_TRUE(appendFile(log_, "new 1\ncrlf\r\n\nsplit "));
  // Two writes some time apart, so that the line is split on the wire.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_TRUE(appendFile(log_, "across writes\nkeeps\rinner cr\n"));
  EXPECT_EQ(collect(5),
            (std::vector<std::string>{"new 1", "crlf", "", "split across writes", "keeps\rinner cr"}));
}

TEST_F(StreamTest, RotationKeepsLinesComing) {
  startFollowing(log_);
  ASSERT_TRUE(appendFile(log_, "before\n"));
  EXPECT_EQ(collect(1), std::vector<std::string>{"before"});
  ASSERT_EQ(::rename(log_.c_str(), (log_ + ".1").c_str()), 0);
  ASSERT_TRUE(writeFile(log_, ""));
  // tail -F notices the new file within about a second: a line every
  // 200 ms until one arrives. tail says so first, on the same output, so
  // the reader knows where the new file's bytes begin.
  std::vector<std::string> got;
  bool replaced = false;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (int i = 0; got.empty() && Clock::now() < deadline; ++i) {
    ASSERT_TRUE(appendFile(log_, "after " + std::to_string(i) + "\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (std::string& l : lineTexts(queue_->popBatch(100))) {
      if (const auto message = host::parseTailMessage(l)) {
        EXPECT_TRUE(got.empty()) << "tail's message after the new file's lines";
        replaced = replaced || message->event == host::TailEvent::kNewFile;
        continue;
      }
      got.push_back(l);
    }
  }
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(replaced);
  EXPECT_EQ(got.front().rfind("after ", 0), 0u);
}

TEST_F(StreamTest, FollowsAFileThatAppearsLater) {
  const std::string later = server_->dir().file("later.log");
  queue_ = std::make_shared<LineQueue>(100);
  done_ = std::make_shared<DoneSignal>();
  ASSERT_TRUE(host::followLog(*client_, later, std::nullopt, queue_, done_));
  std::vector<std::string> got;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (int i = 0; got.empty() && Clock::now() < deadline; ++i) {
    ASSERT_TRUE(appendFile(later, "line " + std::to_string(i) + "\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    got = lineTexts(queue_->popBatch(100));
  }
  EXPECT_FALSE(got.empty());
}

TEST_F(StreamTest, LogPathIsOneWordThatRunsNothing) {
  const std::string marker = "/tmp/brenvik_e2e_injected_" + std::to_string(::getpid());
  ::unlink(marker.c_str());
  // A file with every troublesome character in its name is followed as is
  // (a file name holds no '/': printf makes it from \057).
  const std::string make =
      "touch \"$(printf '\\057tmp\\057brenvik_e2e_injected_" + std::to_string(::getpid()) + "')\"";
  const std::string odd = server_->dir().file("we'ird $(" + make + "); `" + make + "` ;" + make + " *.log");
  ASSERT_TRUE(writeFile(odd, ""));
  startFollowing(odd);
  ASSERT_TRUE(appendFile(odd, "odd line\n"));
  EXPECT_EQ(collect(1), std::vector<std::string>{"odd line"});
  done_->raise();
  for (const std::string& path :
       {"$(touch " + marker + ")", "x; touch " + marker, "'; touch " + marker + "; '"}) {
    auto q = std::make_shared<LineQueue>(10);
    auto d = std::make_shared<DoneSignal>();
    ASSERT_TRUE(host::followLog(*client_, path, std::nullopt, q, d));
    // tail follows the path as one word, and after done nothing it started
    // is left (a command after tail would have run by then).
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (tailsFollowing(path).empty() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(tailsFollowing(path).empty()) << "tail does not follow " << path;
    d->raise();
    EXPECT_TRUE(waitUntilNoTail(path));
    EXPECT_TRUE(waitUntilNoProcessMentions(marker, 30s));
  }
  EXPECT_FALSE(fileExists(marker)) << "a log path ran a command on the host";
  ::unlink(marker.c_str());
}

TEST_F(StreamTest, LineOverOneMebibyteIsSkippedAndTheStreamGoesOn) {
  status_ = std::make_shared<ssh::StreamStatus>();
  startFollowing(log_);
  const std::uint64_t before = status_->consumedBytes();
  ASSERT_TRUE(appendFile(log_, std::string(1048575, 'a') + "\n"));
  std::vector<std::string> got = collect(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].size(), 1048575u);
  // One byte over the limit with its line feed, then a line after it.
  ASSERT_TRUE(appendFile(log_, std::string(1048576, 'b') + "\nafter\n"));
  EXPECT_EQ(collect(1), std::vector<std::string>{"after"});
  const ssh::StreamSnapshot snap = status_->snapshot();
  EXPECT_EQ(snap.skippedLines, 1u);
  EXPECT_EQ(snap.consumedBytes - before, 1048576u + 1048577u + 6u);
  EXPECT_FALSE(snap.end);
}

TEST_F(StreamTest, NoLossUnderBackPressureWhileOtherChannelsFlow) {
  startFollowing(log_);
  constexpr int kLines = 200000;
  std::thread writer([&] {
    std::string chunk;
    for (int i = 1; i <= kLines; ++i) {
      chunk += "{\"n\":" + std::to_string(i) + ",\"pad\":\"" + std::string(60, 'x') + "\"}\n";
      if (i % 5000 == 0) {
        appendFile(log_, chunk);
        chunk.clear();
      }
    }
  });
  // A slow consumer: the queue stays full most of the time, so the stream
  // is paused, and commands on the same connection still complete.
  std::atomic<bool> commandsOk{true};
  std::thread commands([&] {
    for (int i = 0; i < 20; ++i) {
      ssh::CommandResult r = client_->runCommand("echo c" + std::to_string(i));
      if (r.error || r.output != "c" + std::to_string(i) + "\n") commandsOk = false;
    }
  });
  int expected = 1;
  bool inOrder = true;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (expected <= kLines && Clock::now() < deadline) {
    std::vector<std::string> batch = lineTexts(queue_->popBatch(2000));
    for (const std::string& l : batch) {
      if (l.rfind("{\"n\":" + std::to_string(expected) + ",", 0) != 0) inOrder = false;
      ++expected;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(batch.empty() ? 5 : 20));
  }
  writer.join();
  commands.join();
  EXPECT_EQ(expected - 1, kLines);
  EXPECT_TRUE(inOrder);
  EXPECT_TRUE(commandsOk);
  EXPECT_TRUE(collect(1, std::chrono::milliseconds(500)).empty());  // nothing past the last line
}

// A long burst of log-sized lines (~930 bytes) against a reader that holds
// what it takes while it counts it, as the dashboard does. The stream cuts
// its batches into the recycler's storages without growing one, and runs on
// the storages of the batches out at once (what the queue holds, what the
// reader holds, the one being cut): once made they come back and are used
// again, so the storage made stays within what the recycler keeps, however
// long the burst.
TEST_F(StreamTest, ALongBurstRunsOnRecycledStorageOfOneSize) {
  startFollowing(log_, 2048);
  constexpr int kLines = 60000;
  std::thread writer = appendNumberedBurst(kLines);
  int expected = 1;
  bool inOrder = true;
  std::size_t grown = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (expected <= kLines && Clock::now() < deadline) {
    const std::vector<LineBatch> held = queue_->popBatch(10000);
    for (const LineBatch& b : held) {
      if (b.textBytes() + LineBatch::kPadding + b.room() != BatchRecycler::kStorageBytes) ++grown;
      for (std::string_view l : b) {
        if (l.find("\"/p/" + std::to_string(expected) + "?") == std::string_view::npos) inOrder = false;
        ++expected;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(held.empty() ? 5 : 2));
  }
  writer.join();
  EXPECT_EQ(expected - 1, kLines);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(grown, 0u);
  EXPECT_LE(queue_->recycler().made(), BatchRecycler::kMaxSpares);
  EXPECT_LE(queue_->recycler().spareBytes(), BatchRecycler::kMaxSpares * BatchRecycler::kStorageBytes);
}

// The same burst against a queue whose storages are a pool smaller than
// what the queue and the reader's drains would hold, with a reader that
// keeps its last three takes while it counts (a drain being counted and two
// waiting). The stream pauses when the pool is out and goes on when a
// storage comes back: never more than the pool out, every line once and in
// order, no storage made beyond it.
TEST_F(StreamTest, APoolOfStoragesPausesTheStreamAndLosesNoLine) {
  constexpr std::size_t kStorages = 6;
  startFollowing(log_, 2048, kStorages);
  constexpr int kLines = 60000;
  std::thread writer = appendNumberedBurst(kLines);
  int expected = 1;
  bool inOrder = true;
  std::deque<std::vector<LineBatch>> held;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (expected <= kLines && Clock::now() < deadline) {
    std::vector<LineBatch> taken = queue_->popBatch(10000);
    if (taken.empty()) {
      if (!held.empty()) held.pop_front();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    for (const LineBatch& b : taken) {
      for (std::string_view l : b) {
        if (l.find("\"/p/" + std::to_string(expected) + "?") == std::string_view::npos) inOrder = false;
        ++expected;
      }
    }
    held.push_back(std::move(taken));
    if (held.size() > 3) held.pop_front();
  }
  writer.join();
  EXPECT_EQ(expected - 1, kLines);
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(queue_->recycler().peakOut(), kStorages);  // the pool ran out
  EXPECT_LE(queue_->recycler().made(), kStorages);
  EXPECT_TRUE(collect(1, std::chrono::milliseconds(500)).empty());  // nothing past the last line
}

// A reader that takes one small batch at a time while a burst of short
// lines waits: the stream pauses and resumes at every batch, and each resume
// takes far less than the SSH window libssh opens again when it is read.
// What the client holds for the paused channel stays within a few windows
// (libssh's is ~1.2 MB) instead of growing by one at each resume until it
// holds most of the burst.
TEST_F(StreamTest, ResumingOftenKeepsWhatTheClientHoldsWithinAFewWindows) {
  startFollowing(log_, 512);
  constexpr int kLines = 300000;
  std::string burst;
  for (int i = 0; i < kLines; ++i) burst += fmt::format("{:07d} {}\n", i, std::string(92, 's'));
  const long long before = heldKiB();
  ASSERT_GT(before, 0);
  ASSERT_TRUE(appendFile(log_, burst));  // ~30 MB at once
  long long peak = before;
  int expected = 0;
  bool inOrder = true;
  const auto deadline = Clock::now() + std::chrono::seconds(120);
  while (expected < kLines && Clock::now() < deadline) {
    for (const std::string& l : lineTexts(queue_->popBatch(512))) {
      if (l.rfind(fmt::format("{:07d} ", expected), 0) != 0) inOrder = false;
      ++expected;
    }
    peak = std::max(peak, heldKiB());
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(expected, kLines);
  EXPECT_TRUE(inOrder);
  EXPECT_LE(peak - before, 12 * 1024) << before << " KiB held before, " << peak << " KiB at most";
  std::printf("[figure] stream resumed at each batch | %lld KiB held before, %lld KiB max\n", before, peak);
}

TEST_F(StreamTest, DoneWhilePausedEndsTheRemoteTailWithoutDelivering) {
  startFollowing(log_, 4);
  // More lines than the batches a queue of 4 takes before it refuses one
  // (whole batches of up to 512 lines), so the stream pauses with lines held.
  constexpr std::size_t kLines = 2000;
  std::string lines;
  for (std::size_t i = 0; i < kLines; ++i) lines += "l" + std::to_string(i) + "\n";
  ASSERT_TRUE(appendFile(log_, lines));
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (queue_->size() < 4 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(queue_->size(), 4u);
  // From here on the queue refuses every batch: its size stays.
  const std::size_t queued = queue_->size();
  EXPECT_LT(queued, kLines);
  EXPECT_NE(remoteTails(log_), "");
  done_->raise();
  // Room appears after the signal: nothing more comes within a bounded
  // time in which a resumed stream would deliver.
  EXPECT_EQ(lineTexts(queue_->popBatch(kLines)).size(), queued);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(queue_->size(), 0u);
  const auto gone = Clock::now() + std::chrono::seconds(30);
  while (!remoteTails(log_).empty() && Clock::now() < gone)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(remoteTails(log_), "") << "tail still runs on the host after done";
}

TEST_F(StreamTest, OutputThatEndsWhilePausedArrivesWholeFinalLineIncluded) {
  // The stream machinery under another command, on a session of its own:
  // the command ends while most of its output is still held back.
  ClientEnv env(server_->home(), std::nullopt);
  auto methods = ssh::buildAuthMethods({.files = {server_->clientKey().privatePath}});
  ASSERT_TRUE(methods) << methods.error().what();
  auto ssh = ssh::dialAndAuthenticate({server_->user(), "127.0.0.1"}, server_->port(), *methods, false);
  ASSERT_TRUE(ssh) << ssh.error().what();
  auto session = ssh::Session::start(std::move(*ssh));
  ASSERT_TRUE(session) << session.error().what();
  auto q = std::make_shared<LineQueue>(100);
  auto d = std::make_shared<DoneSignal>();
  // About 600 KB: less than the SSH window and the buffers on the way hold,
  // so the command can end while the stream is paused.
  constexpr size_t kLines = 100000;
  const std::string command = fmt::format("seq 1 {}; printf 'last\\r'", kLines);
  ASSERT_TRUE(ssh::streamCommandLines(**session, command, q, d, std::make_shared<ssh::StreamStatus>()));
  // The command is over (its shell gone) and the stream paused on a full
  // queue before anything is taken.
  EXPECT_TRUE(waitUntilNoProcessMentions(command, 60s)) << "the command did not end while paused";
  const auto full = Clock::now() + std::chrono::seconds(60);
  while (q->size() < 100 && Clock::now() < full) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Full: at most one batch (512 lines) past the capacity, far from all.
  EXPECT_GE(q->size(), 100u);
  EXPECT_LE(q->size(), 100u + 512u);
  std::vector<std::string> got;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (got.size() < kLines + 1 && Clock::now() < deadline) {
    for (std::string& l : lineTexts(q->popBatch(1000))) got.push_back(std::move(l));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(got.size(), kLines + 1);
  EXPECT_EQ(got[0], "1");
  EXPECT_EQ(got[kLines - 1], std::to_string(kLines));
  EXPECT_EQ(got[kLines], "last\r");  // no line feed: its carriage return stays
  d->raise();
  (*session)->close();
}

TEST_F(StreamTest, StreamAfterCloseFails) {
  client_->close();
  auto q = std::make_shared<LineQueue>(10);
  auto d = std::make_shared<DoneSignal>();
  EXPECT_FALSE(host::followLog(*client_, log_, std::nullopt, q, d));
}

}  // namespace
}  // namespace brenvik::e2e
