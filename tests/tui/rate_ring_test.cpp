// Per-second counts of the live lines and the rates LIVE draws from them.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "style/color.h"
#include "tui/model.h"
#include "tui/rate_ring.h"
#include "tui/views.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kStart = Clock::time_point(1'800'000'000s);

// One Caddy access-log line of `size` bytes.
std::string line(int size) {
  return R"({"level":"info","ts":1800000000.5,"msg":"handled request","request":{"remote_ip":"10.0.0.1",)"
         R"("method":"GET","host":"a.test","uri":"/"},"duration":0.001,"size":)" +
         std::to_string(size) + R"(,"status":200})";
}

TEST(RateRing, CountsBySecondAndForgetsWhatIsAMinuteOld) {
  RateRing ring;
  ring.add(kStart + 100ms, 10);
  ring.add(kStart + 900ms, 20);
  ring.add(kStart + 1s, 5);
  ring.add(kStart + 59s, 1);
  EXPECT_EQ(ring.at(kStart + 1500ms, 1).requests, 2);
  EXPECT_EQ(ring.at(kStart + 1500ms, 1).bytes, 30);
  EXPECT_EQ(ring.at(kStart + 1500ms, 0).requests, 1);
  EXPECT_EQ(ring.sum(kStart + 1s, 10).requests, 3);
  EXPECT_EQ(ring.sum(kStart + 10s, 10).requests, 1);  // the first second has left the window
  EXPECT_EQ(ring.sum(kStart + 59s, 60).requests, 4);
  // A minute later the slot of the first second is stale, then reused.
  EXPECT_EQ(ring.at(kStart + 60s, 60).requests, 0);
  EXPECT_EQ(ring.at(kStart + 60s, 0).requests, 0);
  ring.add(kStart + 60s, 7);
  EXPECT_EQ(ring.at(kStart + 60s, 0).requests, 1);
  EXPECT_EQ(ring.at(kStart + 60s, 0).bytes, 7);
  EXPECT_EQ(ring.sum(kStart + 60s, 60).requests, 3);  // seconds 1, 59 and 60
  // Outside the minute there is nothing; sizes never wrap the sum around.
  EXPECT_EQ(ring.at(kStart + 60s, -1).requests, 0);
  EXPECT_EQ(ring.at(kStart + 60s, 61).requests, 0);
  ring.add(kStart + 61s, INT64_MAX);
  ring.add(kStart + 61s, INT64_MAX);
  ring.add(kStart + 62s, INT64_MAX);
  EXPECT_EQ(ring.sum(kStart + 62s, 10).bytes, INT64_MAX);
  ring.add(kStart + 63s, -5);  // a negative size counts no bytes
  EXPECT_EQ(ring.at(kStart + 63s, 0).bytes, 0);
}

class LiveRates : public ::testing::Test {
 protected:
  void SetUp() override {
    style::setColorProfile(style::ColorProfile::kNone);
    m = initialModel(nullptr, "/var/log/caddy/access.log");
    m.liveStart = kStart;
    setClock(kStart);
  }
  void setClock(Clock::time_point t) {
    m.now = [t] { return t; };
  }
  void arrive(Clock::time_point t, int lines, int size) {
    setClock(t);
    NewLinesMsg msg;
    LineBatch batch;
    for (int i = 0; i < lines; ++i) batch.append(line(size));
    msg.lines.push_back(std::move(batch));
    m.step(msg);
  }
  Model m;
};

// A one-second burst shows at its full rate for ten seconds and then is
// gone from the recent rate, while the average since start decays.
TEST_F(LiveRates, ABurstShowsAsNowAndLeavesAfterTenSeconds) {
  arrive(kStart + 50s + 300ms, 1000, 2048);  // 1000 lines in one second, 2 KB each
  struct Case {
    std::chrono::milliseconds at;
    const char* reqs;
    const char* recent;
    const char* recentSpeed;
  };
  const Case cases[] = {
      {50'500ms, "Req/sec   : 19.80", "  last 10s: 100.00", "  last 10s: 200.00 KB/s"},
      {59'999ms, "Req/sec   : 16.67", "  last 10s: 100.00", "  last 10s: 200.00 KB/s"},
      {60'000ms, "Req/sec   : 16.67", "  last 10s: 0.00", "  last 10s: 0 B/s"},
      {100'000ms, "Req/sec   : 10.00", "  last 10s: 0.00", "  last 10s: 0 B/s"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at.count());
    setClock(kStart + c.at);
    const std::string body = renderLive(m, bodyArea(m));
    EXPECT_NE(body.find(std::string(c.reqs) + " "), std::string::npos) << body;
    EXPECT_NE(body.find(std::string(c.recent) + " "), std::string::npos) << body;
    EXPECT_NE(body.find(std::string(c.recentSpeed) + " "), std::string::npos) << body;
  }
  // Lines that are not access-log records count nowhere.
  NewLinesMsg junk;
  junk.lines.push_back(LineBatch{"not json", "{}"});
  m.step(junk);
  EXPECT_EQ(m.liveRates.sum(m.now(), 60).requests, 1000);
}

// The sparkline: one cell a second, the newest on the right, scaled to the
// busiest second of the minute; idle seconds blank.
TEST_F(LiveRates, SparklineOfTheLastMinute) {
  arrive(kStart + 1s, 8, 100);
  arrive(kStart + 2s, 4, 100);
  arrive(kStart + 3s, 1, 100);
  setClock(kStart + 4s);
  const auto firstLine = [&] {
    const std::string body = renderLive(m, bodyArea(m));
    return body.substr(0, body.find('\n'));
  };
  const std::string first = firstLine();
  // 56 idle seconds, then 8, 4 and 1 requests, then the idle current second.
  EXPECT_EQ(first, "REQ/SEC LAST 60s " + std::string(56, ' ') + "█▄▁ " + " max 8");
  // Narrow terminals show the latest seconds only.
  m.width = 40;
  const std::string narrow = firstLine();
  EXPECT_EQ(narrow, "REQ/SEC LAST 60s " + std::string(13, ' ') + "█▄▁ " + " max 8");
}

// Two hosts' rings merged: the seconds both hold add up, a second only
// one holds (the other's slot is older or newer) keeps that one's counts.
TEST(RateRing, MergeAddsTheSameSeconds) {
  const auto t0 = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000));
  RateRing a, b;
  for (int i = 0; i < 3; ++i) a.add(t0, 10);
  b.add(t0, 5);
  b.add(t0 - std::chrono::seconds(1), 7);
  a.add(t0 - std::chrono::seconds(61), 1);  // the slot b holds a second of this minute in
  b.add(t0 - std::chrono::seconds(2) - std::chrono::seconds(60), 1);  // older than a's slot: left out
  a.add(t0 - std::chrono::seconds(2), 9);
  a.merge(b);
  EXPECT_EQ(a.at(t0, 0).requests, 4);
  EXPECT_EQ(a.at(t0, 0).bytes, 35);
  EXPECT_EQ(a.at(t0, 1).requests, 1);
  EXPECT_EQ(a.at(t0, 1).bytes, 7);
  EXPECT_EQ(a.at(t0, 2).requests, 1);
  EXPECT_EQ(a.at(t0, 2).bytes, 9);
  EXPECT_EQ(a.sum(t0, 60).requests, 6);
}

}  // namespace
}  // namespace brenvik::tui
