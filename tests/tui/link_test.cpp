// The dashboard's link rules: reconnect backoff, the link state and LIVE
// notices it shows, and where a new stream starts.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "request_printer.h"
#include "tui/model.h"
#include "tui/time_labels.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::time_point(1'800'000'000s);

// A model on a clock the test moves.
struct LinkFixture {
  Clock::time_point at = kStart;
  Model m;
  LinkFixture() {
    m = initialModel(nullptr, "/srv/log/access.log");
    m.now = [this] { return at; };
    m.probing = false;
    m.jitterState = 11;
  }
  NewLinesMsg lines(std::vector<std::string> text) {
    NewLinesMsg msg;
    msg.lines.emplace_back(text);
    msg.watched = true;
    return msg;
  }
  SysStatsMsg sample() {
    SysStatsMsg msg;
    msg.cpu = 5;
    msg.memUsed = 100;
    msg.memTotal = 1000;
    return msg;
  }
};

std::string report(std::string_view kind, std::string_view inode, std::int64_t offset) {
  return "\037brenvik-follow " + std::string(kind) + " " + std::string(inode) + " " + std::to_string(offset);
}

const std::string kLine =
    R"({"level":"info","ts":1797800773.9,"msg":"handled request","request":{"remote_ip":"127.0.0.1",)"
    R"("proto":"HTTP/1.1","method":"GET","host":"a.test","uri":"/","headers":{}},"duration":0.002,)"
    R"("size":52,"status":200})";
const auto kLineBytes = static_cast<std::int64_t>(kLine.size()) + 1;

TEST(ReconnectDelay, DoublesFromOneSecondToThirtyWithAQuarterOfJitter) {
  const std::int64_t bases[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000, 30000};
  Model a;
  Model b;
  Model other;
  a.jitterState = b.jitterState = 1;
  other.jitterState = 2;
  std::set<std::int64_t> jitters;
  bool differs = false;
  for (int attempt = 1; attempt <= 9; ++attempt) {
    const std::int64_t base = bases[attempt - 1];
    const auto delay = a.reconnectDelay(attempt).count();
    EXPECT_GE(delay, base - base / 4) << attempt;
    EXPECT_LE(delay, base) << attempt;
    EXPECT_EQ(b.reconnectDelay(attempt).count(), delay) << "same seed, same delays";
    differs = differs || other.reconnectDelay(attempt).count() != delay;
    jitters.insert(base - delay);
  }
  EXPECT_TRUE(differs) << "another seed, other delays";
  EXPECT_GT(jitters.size(), 1u) << "the jitter varies";
  EXPECT_EQ(a.reconnectDelay(1000).count() <= 30000, true);  // no overflow far out
}

// A link lost, a changed host key refused, then back: what the header
// says at each step, and what is asked for.
TEST(Link, LostThenRefusedThenBackAsksAndShowsEachStep) {
  LinkFixture f;
  Model& m = f.m;
  m.step(f.sample());
  m.history[0].loaded = true;  // 1 DAY was loaded before
  m.history[0].loadedAt = kStart;
  EXPECT_EQ(linkStatusText(m), "connected");

  StreamEndedMsg lost{Error("connection lost: no answer from the host for 45 s"), true, 0, 0};
  Requests asked = m.step(lost);
  ASSERT_EQ(asked.size(), 1u);
  const auto first = std::get<Reconnect>(asked[0]);
  EXPECT_EQ(first.attempt, 1);
  EXPECT_FALSE(m.link.up);
  EXPECT_FALSE(m.sampleKnown);
  EXPECT_EQ(renderHeader(m).find("0.0%"), std::string::npos);
  EXPECT_EQ(linkStatusText(m),
            "disconnected, retry in 1s (attempt 1): connection lost: no answer from the host for 45 s");

  // The probe and the history job fail with it too: no second reconnect.
  SysStatsMsg probe;
  probe.err = Error("connection lost");
  probe.linkLost = true;
  EXPECT_EQ(m.step(probe), Requests{});
  // While down, a tick asks the host nothing.
  m.ticks = 4;
  EXPECT_EQ(m.step(TickMsg{f.at}), (Requests{Tick{}, DrainLines{}}));

  f.at += first.delay;
  EXPECT_EQ(m.step(ReconnectDueMsg{1}), Requests{Redial{1}});
  EXPECT_EQ(linkStatusText(m),
            "reconnecting… (attempt 1): connection lost: no answer from the host for 45 s");
  asked = m.step(ReconnectedMsg{1, Error("host key for 127.0.0.1 has changed \x1b[2J")});
  ASSERT_EQ(asked.size(), 1u);
  const auto second = std::get<Reconnect>(asked[0]);
  EXPECT_EQ(second.attempt, 2);
  EXPECT_GE(second.delay, 1500ms);
  EXPECT_EQ(linkStatusText(m),
            "disconnected, retry in 2s (attempt 2): host key for 127.0.0.1 has changed ?[2J");

  f.at += second.delay;
  asked = m.step(ReconnectedMsg{2, std::nullopt});
  EXPECT_EQ(asked, (Requests{StartStream{}, ProbeHost{}, historyLoadFor(Tab::kDay, f.at)}));
  EXPECT_EQ(linkStatusText(m), "connected");
  EXPECT_TRUE(m.history[0].refreshing);
}

// The stream's end and what LIVE says about it until a new stream runs.
// A changed host key is said in so many words, ahead of anything a narrow
// header would cut, however the ssh module worded the rest; the noise in
// the detail never reaches the screen.
TEST(Link, ChangedHostKeyLeadsTheReason) {
  LinkFixture f;
  Model& m = f.m;
  m.step(StreamEndedMsg{Error("connection lost: Socket error: disconnected"), true, 0, 0});
  m.step(ReconnectDueMsg{1});
  m.step(ReconnectedMsg{
      1, Error::wrap("127.0.0.1:2222", Error("host key verification failed: the host key of [127.0.0.1]:2222 "
                                             "has changed \x1b[2J",
                                             ErrorCode::kHostKeyChanged))});
  const std::string text = linkStatusText(m);
  EXPECT_TRUE(text.starts_with("disconnected, retry in ")) << text;
  EXPECT_NE(text.find("(attempt 2): HOST KEY CHANGED: refused"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  m.width = 80;
  EXPECT_NE(renderHeader(m).find("HOST KEY CHANGED"), std::string::npos) << renderHeader(m);
}

TEST(Link, EndedStreamMarksLiveStaleUntilTheNextOneReports) {
  LinkFixture f;
  Model& m = f.m;
  m.step(f.lines({report("start", "7", 100), kLine}));
  EXPECT_EQ(liveNoticeText(m), "");
  EXPECT_EQ(m.liveStats.totalRequests, 1);

  // The remote tail went away over a working link: restarted after a delay.
  Requests asked = m.step(StreamEndedMsg{Error("tail exited with status 1"), false, 0, 0});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(std::get<Reconnect>(asked[0]).attempt, 1);
  EXPECT_TRUE(m.link.up);
  const std::string since = timestampLabel(std::chrono::floor<std::chrono::seconds>(f.at)).substr(11);
  EXPECT_EQ(liveNoticeText(m),
            "LIVE stopped: tail exited with status 1 · figures stale since " + since + " · restarting in 1s");
  EXPECT_EQ(m.liveStats.totalRequests, 1) << "the figures stay on screen";

  // A tail that ends again before any line waits longer each time.
  m.step(ReconnectedMsg{1, std::nullopt});
  asked = m.step(StreamEndedMsg{Error("tail exited with status 1"), false, 0, 0});
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_GE(std::get<Reconnect>(asked[0]).delay, 1500ms);

  f.at += 5s;
  m.step(ReconnectedMsg{1, std::nullopt});
  EXPECT_EQ(liveNoticeText(m), "LIVE stopped: tail exited with status 1 · figures stale since " + since)
      << "until the new stream reports";
  m.step(f.lines({report("resume", "7", 100 + kLineBytes)}));
  EXPECT_EQ(liveNoticeText(m), "");
}

// Where the next stream starts: the report's place plus every byte read
// after it; a skipped line (the stream's own count) included.
TEST(Link, ResumePlaceCountsEveryByteOfTheFileRead) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::int64_t consumed;  // the stream's count at its end; 0: still running
    std::optional<host::FollowPlace> want;
  };
  const auto bytesOf = [](const std::vector<std::string>& lines) {
    std::int64_t n = 0;
    for (const auto& l : lines) n += static_cast<std::int64_t>(l.size()) + 1;
    return n;
  };
  const std::vector<std::string> plain = {report("start", "7", 100), kLine, "not json"};
  const std::vector<std::string> rotated = {report("old", "7", 40), kLine, report("next", "9", 0), kLine};
  const std::vector<std::string> replaced = {
      report("start", "7", 0), kLine, "tail: '/srv/log/access.log' has been replaced;  following new file",
      kLine};
  const Case cases[] = {
      {"before any report nothing is known", {kLine}, 0, std::nullopt},
      {"lines after the report", plain, 0, host::FollowPlace{7, 100 + kLineBytes + 9}},
      {"a skipped 2 MiB line counts", plain, bytesOf(plain) + (2 << 20),
       host::FollowPlace{7, 100 + kLineBytes + 9 + (2 << 20)}},
      {"rotation: the next file from its start", rotated, 0, host::FollowPlace{9, kLineBytes}},
      {"replaced while connected: inode unknown until asked", replaced, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFixture f;
    f.m.step(f.lines(c.lines));
    if (c.consumed > 0) f.m.step(StreamEndedMsg{Error("closed"), false, c.consumed, 1});
    EXPECT_EQ(f.m.resumePlace(), c.want);
  }
  // After tail moved on, the new file's inode is asked for and taken.
  LinkFixture f;
  EXPECT_EQ(f.m.step(f.lines(replaced)), (Requests{LearnInode{}, WatchLines{}}));
  // A failed answer is asked again, a bounded number of times.
  EXPECT_EQ(f.m.step(InodeMsg{}), Requests{LearnInode{}});
  EXPECT_EQ(f.m.step(InodeMsg{}), Requests{LearnInode{}});
  EXPECT_EQ(f.m.step(InodeMsg{}), Requests{});
  f.m.step(InodeMsg{12});
  EXPECT_EQ(f.m.resumePlace(), (host::FollowPlace{12, kLineBytes}));
  // The place goes into the restart.
  f.m.step(StreamEndedMsg{Error("closed"), true, bytesOf(replaced), 0});
  const Requests asked = f.m.step(ReconnectedMsg{1, std::nullopt});
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], Request(StartStream{host::FollowPlace{12, kLineBytes}}));
}

TEST(Link, NoticesFromTheFollower) {
  struct Case {
    std::vector<std::string> lines;
    std::int64_t skipped;
    const char* want;
  };
  const Case cases[] = {
      {{report("missing", "-", 0)}, 0, "waiting for /srv/log/access.log to appear"},
      {{report("start", "7", 0),
        "tail: cannot open '/srv/log/access.log' for reading: No such file or directory"},
       0,
       "waiting for /srv/log/access.log to appear"},
      {{report("start", "7", 0), "tail: cannot open '/srv/log/access.log' for reading: Permission denied"},
       0,
       "cannot read /srv/log/access.log: Permission denied"},
      {{report("missing", "-", 0), "tail: '/srv/log/access.log' has appeared;  following new file"}, 0, ""},
      {{report("start", "7", 0), kLine}, 3, "3 lines skipped (over 1 MiB)"},
      {{report("start", "7", 0), "tail: odd \x1b[2J"}, 0, "tail: odd ?[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines.back());
    LinkFixture f;
    NewLinesMsg msg = f.lines(c.lines);
    msg.skippedLines = c.skipped;
    f.m.step(msg);
    EXPECT_EQ(liveNoticeText(f.m), c.want);
  }
}

// The host's standard error (sshd's "Could not chdir to home directory")
// comes in no fixed order with the follower's output: either way round the
// follower's word on the log is the notice, and the host's shows only alone.
TEST(Link, FollowersWordOutranksTheHostsStandardError) {
  const std::string denied = "tail: cannot open '/srv/log/access.log' for reading: Permission denied";
  for (const bool errorFirst : {true, false}) {
    SCOPED_TRACE(errorFirst);
    LinkFixture f;
    NewLinesMsg error = f.lines({});
    error.errorTotal = 1;
    error.errorLines = {"Could not chdir to home directory /home/x: No such file or directory"};
    if (errorFirst) {
      f.m.step(error);
      EXPECT_EQ(liveNoticeText(f.m), "host: " + error.errorLines[0]);
    }
    f.m.step(f.lines({report("start", "7", 0), denied}));
    if (!errorFirst) f.m.step(error);
    EXPECT_EQ(liveNoticeText(f.m), "cannot read /srv/log/access.log: Permission denied");
  }
}

// Log the follower could not read while the link was down is said, with
// the outage's length.
TEST(Link, GapAfterAnOutageIsShown) {
  LinkFixture f;
  Model& m = f.m;
  m.step(f.lines({report("start", "7", 0), kLine}));
  m.step(StreamEndedMsg{Error("connection lost"), true, kLineBytes + 40, 0});
  f.at += 150s;
  m.step(ReconnectedMsg{1, std::nullopt});
  m.step(f.lines({report("gap", "9", 0), kLine}));
  EXPECT_EQ(liveNoticeText(m),
            "up to 3 min of log not followed while disconnected (the rotated log is gone or compressed)");
  EXPECT_EQ(m.liveStats.totalRequests, 2);
}

TEST(Probe, NeverTwoAtOnce) {
  LinkFixture f;
  Model& m = f.m;
  m.ticks = 4;
  EXPECT_EQ(m.step(TickMsg{f.at}), (Requests{Tick{}, DrainLines{}, ProbeHost{}}));
  m.ticks = 9;  // the first is still out five ticks later
  EXPECT_EQ(m.step(TickMsg{f.at}), (Requests{Tick{}, DrainLines{}}));
  m.step(f.sample());
  m.ticks = 14;
  EXPECT_EQ(m.step(TickMsg{f.at}), (Requests{Tick{}, DrainLines{}, ProbeHost{}}));
  // The reconnect's probe too waits for the one that is out.
  m.step(StreamEndedMsg{Error("lost"), true, 0, 0});
  const Requests back = m.step(ReconnectedMsg{1, std::nullopt});
  EXPECT_EQ(back, (Requests{StartStream{}}));
  EXPECT_EQ(m.step(StreamStartedMsg{}), (Requests{WatchLines{}}));  // the drain waits once it runs
}

}  // namespace
}  // namespace brenvik::tui
