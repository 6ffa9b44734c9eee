// The host filter end to end: the real brenvik in tmux (120x40) following a
// real Caddy's log over a real sshd on 127.0.0.1, traffic to three sites.
// `f` shows one site's figures from the start, as Python counts them in the
// log; `F` the whole again; `/` a typed prefix.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "harness/harness.h"
#include "harness/live_screen.h"
#include "harness/log_count.h"

namespace brenvik::e2e {
namespace {

std::optional<long long> classShown(const std::string& screen, int hundreds) {
  return numberIn(screen, fmt::format(R"({}xx : ([0-9,]+))", hundreds));
}

// A TOP HOSTS or TOP PATHS row: the name, blanks, the count.
std::optional<long long> rowShown(const std::string& screen, const std::string& name) {
  return numberIn(screen, "(?:^|[^A-Za-z0-9./:-])" + std::regex_replace(name, std::regex(R"([.])"), R"(\.)") +
                              R"( +([0-9,]+))");
}

std::string header(const std::string& screen) { return screen.substr(0, screen.find('\n')); }

// The log's lines from line `from` on, and those of one host.
std::string linesFrom(const std::string& path, std::size_t from, const std::string& host = "") {
  std::istringstream in(readFile(path));
  std::string out;
  std::size_t n = 0;
  for (std::string line; std::getline(in, line); ++n) {
    if (n < from) continue;
    if (!host.empty() && line.find("\"host\":\"" + host + "\"") == std::string::npos) continue;
    out += line + "\n";
  }
  return out;
}

class HostFilter : public ServerTest {};

TEST_F(HostFilter, ShowsWhatCaddyServedForTheHost) {
  auto caddy = CaddyServer::start();
  ASSERT_TRUE(caddy) << caddy.error().what();
  ASSERT_TRUE(caddy->request("c.test", "/ok", 4));  // before the start: not LIVE's
  ASSERT_TRUE(caddy->waitForLogLines(4)) << caddy->output();
  auto tmux = startBrenvik(*sshd, {.logPath = caddy->logPath()});
  ASSERT_TRUE(tmux) << tmux.error().what();
  ASSERT_TRUE(tmux->waitFor(kHelpLine, 60s)) << sshd->log();
  ASSERT_TRUE(waitForTail(caddy->logPath())) << tmux->capture();
  const std::size_t before = caddy->logLines();

  // The harness's mix over the three sites, and more of a.test so that the
  // ranking is a.test, b.test, c.test.
  {
    Traffic traffic(caddy->port(), 10ms, 150);
    ASSERT_TRUE(traffic.waitForServed(150, 60s));
    EXPECT_EQ(traffic.stop().failures, 0);
  }
  ASSERT_TRUE(caddy->request("a.test", "/files/none", 20));
  ASSERT_TRUE(caddy->waitForLogLines(before + 170)) << caddy->output();
  auto all = waitForRequests(*tmux, 170, 60s);
  ASSERT_TRUE(all) << all.error().what();

  auto counts = hostCounts(linesFrom(caddy->logPath(), before));
  ASSERT_TRUE(counts) << counts.error().what();
  ASSERT_EQ(counts->size(), 3u);
  ASSERT_GT(counts->at("a.test").requests, counts->at("b.test").requests);
  ASSERT_GT(counts->at("b.test").requests, counts->at("c.test").requests);

  // Each `f` the next site of TOP HOSTS; its figures are the site's alone.
  for (const std::string host : {"a.test", "b.test", "c.test"}) {
    SCOPED_TRACE(host);
    const HostCount& want = counts->at(host);
    ASSERT_TRUE(tmux->sendKeys({"f"}));
    auto screen = tmux->waitFor(
        [&](const std::string& s) {
          return header(s).find("FILTER: " + host) != std::string::npos && requestsShown(s) == want.requests;
        },
        30s);
    ASSERT_TRUE(screen) << screen.error().what();
    for (const int hundreds : {2, 3, 4, 5}) {
      EXPECT_EQ(classShown(*screen, hundreds), want.byClass[static_cast<std::size_t>(hundreds)])
          << hundreds << "xx\n"
          << *screen;
    }
    EXPECT_EQ(rowShown(*screen, host), want.requests) << *screen;
    EXPECT_EQ(rowShown(*screen, "127.0.0.1"), want.requests) << *screen;  // TOP IPS: this site's
    // TOP PATHS: the path only a.test was asked for, on a.test alone.
    EXPECT_EQ(rowShown(*screen, "/files/none"),
              host == "a.test" ? std::optional<long long>(20) : std::nullopt)
        << *screen;
    for (const std::string other : {"a.test", "b.test", "c.test"}) {
      if (other != host) {
        EXPECT_EQ(rowShown(*screen, other), std::nullopt) << *screen;
      }
    }
    // The latency line is the site's: Python's exact p50 within the histogram's error.
    auto exact = exactDurations(linesFrom(caddy->logPath(), before, host));
    ASSERT_TRUE(exact) << exact.error().what();
    const auto shown = latencyShown(*screen);
    ASSERT_TRUE(shown && shown->p50) << *screen;
    EXPECT_TRUE(withinLatencyError(*shown->p50, exact->p50)) << *shown->p50 << " vs " << exact->p50;
  }

  // New lines while a site is shown count for it, and for the whole.
  ASSERT_TRUE(caddy->request("c.test", "/missing", 6));
  ASSERT_TRUE(caddy->request("b.test", "/ok", 3));
  const long long cNow = counts->at("c.test").requests + 6;
  auto grown = tmux->waitFor([&](const std::string& s) { return requestsShown(s) == cNow; }, 30s);
  ASSERT_TRUE(grown) << grown.error().what();
  EXPECT_EQ(classShown(*grown, 4), counts->at("c.test").byClass[4] + 6) << *grown;

  // `f` past the last site, and `F`: every site again.
  ASSERT_TRUE(tmux->sendKeys({"f"}));
  auto whole = tmux->waitFor(
      [&](const std::string& s) {
        return header(s).find("FILTER: ") == std::string::npos && requestsShown(s) == 179;
      },
      30s);
  ASSERT_TRUE(whole) << whole.error().what();
  ASSERT_TRUE(tmux->sendKeys({"f"}));
  ASSERT_TRUE(tmux->waitFor("FILTER: a.test", 30s));
  ASSERT_TRUE(tmux->sendKeys({"F"}));
  whole = tmux->waitFor(
      [&](const std::string& s) {
        return header(s).find("FILTER: ") == std::string::npos && requestsShown(s) == 179;
      },
      30s);
  ASSERT_TRUE(whole) << whole.error().what();
  EXPECT_EQ(rowShown(*whole, "a.test"), counts->at("a.test").requests) << *whole;

  // `/` and a typed prefix: the line at the bottom, then the sites that
  // start with it (a q typed there does not quit).
  ASSERT_TRUE(tmux->sendKeys({"/"}));
  ASSERT_TRUE(tmux->sendLiteral("qb"));
  ASSERT_TRUE(tmux->waitFor("HOST PREFIX: qb", 30s));
  ASSERT_TRUE(tmux->sendKeys({"BSpace", "BSpace"}));
  ASSERT_TRUE(tmux->sendLiteral("b."));
  ASSERT_TRUE(tmux->waitFor("HOST PREFIX: b.", 30s));
  ASSERT_TRUE(tmux->sendKeys({"Enter"}));
  const long long bNow = counts->at("b.test").requests + 3;
  auto prefixed = tmux->waitFor(
      [&](const std::string& s) {
        return header(s).find("FILTER: b.*") != std::string::npos && requestsShown(s) == bNow;
      },
      30s);
  ASSERT_TRUE(prefixed) << prefixed.error().what();
  EXPECT_EQ(prefixed->find("HOST PREFIX"), std::string::npos) << *prefixed;
  EXPECT_FALSE(tmux->exited());

  // ERRORS under the same filter: the history job's rows of b.test only,
  // as many as Python counts (the job reports the last 100 of all sites).
  auto errorCounts = hostCounts(linesFrom(caddy->logPath(), 0));
  ASSERT_TRUE(errorCounts) << errorCounts.error().what();
  long long allErrors = 0;
  for (const auto& [host, c] : *errorCounts) allErrors += c.byClass[4] + c.byClass[5];
  ASSERT_LE(allErrors, 100);  // all of them in the job's report
  const HostCount& b = errorCounts->at("b.test");
  ASSERT_TRUE(tmux->sendKeys({"4"}));
  auto errors = tmux->waitFor("RECENT 4xx/5xx ERRORS", 60s);
  ASSERT_TRUE(errors) << errors.error().what();
  EXPECT_NE(header(*errors).find("FILTER: b.*"), std::string::npos) << *errors;
  EXPECT_NE(errors->find("b.test"), std::string::npos) << *errors;
  EXPECT_EQ(errors->find("a.test"), std::string::npos) << *errors;
  EXPECT_EQ(errors->find("c.test"), std::string::npos) << *errors;
  EXPECT_NE(errors->find(fmt::format("— {} entries", b.byClass[4] + b.byClass[5])), std::string::npos)
      << *errors;

  ASSERT_TRUE(tmux->sendKeys({"q"}));
  auto status = tmux->waitForExit(30s);
  ASSERT_TRUE(status) << status.error().what();
}

}  // namespace
}  // namespace brenvik::e2e
