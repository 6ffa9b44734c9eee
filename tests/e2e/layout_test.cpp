// The dashboard fits the terminal: each tab in a real tmux at 80x24 and
// 120x40, against a real sshd, with a day of log lines to draw.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "harness/harness.h"

namespace brenvik::e2e {
namespace {

std::vector<std::string> rowsOf(const std::string& screen) {
  std::vector<std::string> rows;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = screen.find('\n', start);
    rows.push_back(screen.substr(start, nl - start));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();  // the capture's own last newline
  return rows;
}

int occurrences(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + what.size())) ++n;
  return n;
}

std::string accessLine(double ts, const std::string& host, const std::string& uri, int status,
                       const std::string& remoteIP) {
  return fmt::format(
      R"({{"level":"info","ts":{:.6f},"logger":"http.log.access.log0","msg":"handled request",)"
      R"("request":{{"remote_ip":"{}","remote_port":"35824","client_ip":"{}","proto":"HTTP/1.1",)"
      R"("method":"PROPFIND","host":"{}","uri":"{}","headers":{{}}}},"bytes_read":0,"user_id":"",)"
      R"("duration":0.002,"size":1000,"status":{}}})"
      "\n",
      ts, remoteIP, remoteIP, host, uri, status);
}

struct TabCheck {
  const char* key;
  std::vector<std::string> titles;  // all on screen once the tab has its data
};

TEST(Layout, EveryTabFitsTheTerminal) {
  auto sshd = SSHServer::start();
  ASSERT_TRUE(sshd) << sshd.error().what();
  TempDir logs("brenvik-e2e-layout-");
  HostTmpFiles jobFiles(logs.path());
  const std::string log = logs.file("access.log");
  // Long names and addresses, long URIs, a day of hours and a few days back.
  const double now = static_cast<double>(std::time(nullptr));
  std::string text;
  for (int i = 0; i < 200; ++i) {
    text += accessLine(now - 3 * 86400 - i * 600, "archive.example.org", "/old", 200, "192.0.2.1");
    text += accessLine(now - i * 400, "a-rather-long-subdomain-name.customers.example.org",
                       fmt::format("/api/v2/items/{}/attachments/thumbnail?size=large&format=webp", i),
                       i % 3 == 0 ? 502 : 404, "2001:0db8:85a3:0000:0000:8a2e:0370:7334");
  }
  ASSERT_TRUE(writeFile(log, text));

  const TabCheck tabs[] = {
      // LIVE once it has counted the live lines below (client_ip in each).
      {"1",
       {"LIVE STATS", "TOP HOSTS", "TOP CLIENT IPS", "TOP PATHS", "/live", "STATUS CODES",
        "REQ/SEC LAST 60s"}},
      {"2",
       {"REQUESTS / 1H", "PERIOD STATS", "TOP HOSTS", "TOP CLIENT IPS",
        "STATUS CODES"}},  // client_ip in every line
      {"3", {"REQUESTS / 6H", "PERIOD STATS", "TOP HOSTS", "TOP CLIENT IPS", "STATUS CODES"}},
      {"4", {"RECENT 4xx/5xx ERRORS", "TIME", "STATUS", "URI", "/api/v2/"}},
  };
  const int sizes[][2] = {{80, 24}, {120, 40}};
  for (const auto& [width, height] : sizes) {
    SCOPED_TRACE(fmt::format("{}x{}", width, height));
    auto tmux = startBrenvik(*sshd, {.logPath = log, .width = width, .height = height});
    ASSERT_TRUE(tmux) << tmux.error().what();
    // A few live lines, so that LIVE has a host to filter to.
    ASSERT_TRUE(waitForTail(log)) << tmux->capture();
    std::string live;
    for (int i = 0; i < 3; ++i) {
      live += accessLine(static_cast<double>(std::time(nullptr)),
                         "a-rather-long-subdomain-name.customers.example.org", "/live", 200, "192.0.2.7");
    }
    ASSERT_TRUE(appendFile(log, live));
    for (const TabCheck& tab : tabs) {
      SCOPED_TRACE(std::string("tab ") + tab.key);
      ASSERT_TRUE(tmux->sendKeys({tab.key}));
      // A frame reaches tmux in pieces: wait for the whole of it.
      auto screen = tmux->waitFor(
          [&](const std::string& s) {
            for (const std::string& t : tab.titles) {
              if (s.find(t) == std::string::npos) return false;
            }
            const std::vector<std::string> rows = rowsOf(s);
            return static_cast<int>(rows.size()) == height &&
                   rows.back().find("[Q] QUIT") != std::string::npos;
          },
          60s);
      ASSERT_TRUE(screen) << screen.error().what() << sshd->log();
      const std::vector<std::string> rows = rowsOf(*screen);
      // Nothing ran past the edges: the first row is still the header, the
      // rule under it spans the width exactly, the help line is the last
      // row, and every panel's right border is there on every row.
      EXPECT_NE(rows[0].find("HOST: 127.0.0.1"), std::string::npos) << *screen;
      std::string rule;
      for (int i = 0; i < width; ++i) rule += "═";
      EXPECT_EQ(rows[1], rule) << *screen;
      EXPECT_NE(rows.back().find("[?] HELP"), std::string::npos) << *screen;
      for (const std::string& row : rows) {
        EXPECT_EQ(occurrences(row, "╔"), occurrences(row, "╗")) << row;
        EXPECT_EQ(occurrences(row, "╚"), occurrences(row, "╝")) << row;
        EXPECT_EQ(occurrences(row, "║") % 2, 0) << row;
      }
      // The tab filtered to its largest host fits the same way, the filter
      // in the header; F takes it away again.
      ASSERT_TRUE(tmux->sendKeys({"f"}));
      auto filtered = tmux->waitFor(
          [&](const std::string& s) {
            const std::vector<std::string> rows = rowsOf(s);
            return static_cast<int>(rows.size()) == height && rows[0].find("FILTER: ") != std::string::npos &&
                   rows.back().find("[Q] QUIT") != std::string::npos;
          },
          60s);
      ASSERT_TRUE(filtered) << filtered.error().what();
      const std::vector<std::string> filteredRows = rowsOf(*filtered);
      EXPECT_NE(filteredRows[0].find("HOST: 127.0.0.1"), std::string::npos) << *filtered;
      EXPECT_EQ(filteredRows[1], rule) << *filtered;
      for (const std::string& row : filteredRows) {
        EXPECT_EQ(occurrences(row, "╔"), occurrences(row, "╗")) << row;
        EXPECT_EQ(occurrences(row, "╚"), occurrences(row, "╝")) << row;
        EXPECT_EQ(occurrences(row, "║") % 2, 0) << row;
      }
      ASSERT_TRUE(tmux->sendKeys({"F"}));
      ASSERT_TRUE(tmux->waitForGone("FILTER: ", 30s));
    }
    // Too small a terminal gets one line, and the dashboard comes back.
    ASSERT_TRUE(tmux->resize(39, 11));
    EXPECT_TRUE(tmux->waitFor("terminal too small (need 40×12)", 30s));
    ASSERT_TRUE(tmux->resize(width, height));
    EXPECT_TRUE(tmux->waitFor(
        [&](const std::string& s) {
          const std::vector<std::string> rows = rowsOf(s);
          return static_cast<int>(rows.size()) == height && rows.back().find("[Q] QUIT") != std::string::npos;
        },
        30s));
    // The help overlay lists the keys and any key closes it.
    ASSERT_TRUE(tmux->sendKeys({"?"}));
    EXPECT_TRUE(tmux->waitFor("PgUp PgDn Space", 30s));
    ASSERT_TRUE(tmux->sendKeys({"x"}));
    EXPECT_TRUE(tmux->waitForGone("PgUp PgDn Space", 30s));
    ASSERT_TRUE(tmux->sendKeys({"Q"}));
    auto status = tmux->waitForExit(30s);
    ASSERT_TRUE(status) << status.error().what();
  }
}

}  // namespace
}  // namespace brenvik::e2e
