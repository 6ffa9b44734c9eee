// The ERRORS tab: notices, the page of rows shown for a scroll offset, and
// the columns.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "block_lines.h"
#include "style/color.h"
#include "style/width.h"
#include "tui/model.h"
#include "tui/views.h"
#include "view_test.h"

namespace brenvik::tui {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kNow = testing::kViewNow;
const parser::Instant kTime{std::chrono::seconds(1772528407)};  // 2026-03-03 09:00:07 UTC

std::vector<std::string> lines(const std::string& s) { return testing::linesOf(s); }

// Entry i (from 1, newest first) has the URI "/e<i>".
std::vector<parser::ErrorEntry> entries(int n) {
  std::vector<parser::ErrorEntry> out;
  for (int i = 1; i <= n; ++i)
    out.push_back(
        {kTime - std::chrono::seconds(i), 404, "GET", "/e" + std::to_string(i), "a.test", "10.0.0.1"});
  return out;
}

// The entry numbers of the rows drawn, top to bottom.
std::vector<int> drawn(const std::string& table) {
  std::vector<int> out;
  for (const std::string& l : lines(table)) {
    const auto p = l.find(" /e");
    if (p != std::string::npos) out.push_back(std::stoi(l.substr(p + 3)));
  }
  return out;
}

std::vector<int> range(int first, int last) {
  std::vector<int> out;
  for (int i = first; i <= last; ++i) out.push_back(i);
  return out;
}

class ErrorsView : public testing::ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    m.history[0].loaded = true;
    m.history[0].loadedAt = kNow;
  }
};

TEST_F(ErrorsView, PageFollowsTheOffsetAndStopsAtTheEnd) {
  struct Case {
    std::int64_t height;
    int entries;
    std::int64_t offset;
    std::vector<int> want;
  };
  const Case cases[] = {
      {40, 100, 0, range(1, 30)},      {40, 100, 69, range(70, 99)}, {40, 100, 70, range(71, 100)},
      {40, 100, 1000, range(71, 100)}, {40, 5, 0, range(1, 5)},      {40, 5, 3, range(1, 5)},
      {40, 5, 100, range(1, 5)},       {12, 100, 0, range(1, 2)},    {5, 100, 98, range(99, 99)},
      {40, 100, -4, range(1, 30)},     {41, 31, 1, range(1, 31)},    {40, 31, 1, range(2, 31)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "height " << c.height << ", " << c.entries << " entries, offset " << c.offset);
    m.height = c.height;
    m.history[0].errors = entries(c.entries);
    m.errorsScrollOffset = c.offset;
    EXPECT_EQ(drawn(renderErrors(m, bodyArea(m))), c.want);
    EXPECT_EQ(m.errorsScrollOffset, c.offset);  // drawing leaves the model alone
  }
}

TEST_F(ErrorsView, AFullPageFillsTheTerminal) {
  m.history[0].errors = entries(100);
  // Panel: border, title, blank, heads, 30 rows, border; the frame adds 5.
  EXPECT_EQ(lines(renderErrors(m, bodyArea(m))).size() + 5, 40u);
}

TEST_F(ErrorsView, TitleHeadsAndRowLayout) {
  m.history[0].errors = entries(1);
  m.history[0].errors[0].status = 503;
  m.history[0].errors[0].method = "DELETE";
  m.now = [] { return kNow + 45s; };
  const auto ls = lines(renderErrors(m, bodyArea(m)));
  ASSERT_EQ(ls.size(), 6u);
  const auto sp = [](int n) { return std::string(static_cast<std::size_t>(n), ' '); };
  EXPECT_EQ(ls[1].rfind("║ RECENT 4xx/5xx ERRORS — 1 entries — updated 45s ago" + sp(63) + " ║", 0), 0u)
      << ls[1];
  EXPECT_EQ(ls[2], "║" + sp(116) + "║");
  EXPECT_EQ(ls[3].rfind("║ TIME" + sp(16) + "STATUS" + sp(2) + "METHOD" + sp(3) + "HOST" + sp(25) +
                            "REMOTE IP" + sp(8) + "URI ",
                        0),
            0u)
      << ls[3];
  EXPECT_EQ(ls[4].rfind("║ 2026-03-03 09:00:06" + sp(1) + "503" + sp(5) + "DELETE" + sp(3) + "a.test" +
                            sp(23) + "10.0.0.1" + sp(9) + "/e1 ",
                        0),
            0u)
      << ls[4];
  for (const std::string& l : ls) EXPECT_EQ(style::displayWidth(l), 118) << l;

  // A day whose addresses came from client_ip heads the column so.
  m.history[0].stats = parser::Stats{};
  m.history[0].stats->totalRequests = 5;
  m.history[0].stats->clientIPRequests = 2;
  const auto client = lines(renderErrors(m, bodyArea(m)));
  EXPECT_NE(client[3].find("HOST" + sp(25) + "CLIENT IP" + sp(8) + "URI "), std::string::npos) << client[3];
}

TEST_F(ErrorsView, StatusColourByClassAndPaddedByVisibleWidth) {
  style::setColorProfile(style::ColorProfile::kAnsi256);
  m.history[0].errors = entries(4);
  const std::int64_t statuses[] = {404, 499, 500, 503};
  for (int i = 0; i < 4; ++i) m.history[0].errors[i].status = statuses[i];
  const std::string table = renderErrors(m, bodyArea(m));
  // 4xx amber, 5xx red; the colour codes take no room in the column.
  const std::string amber = "\x1b[38;5;214m", red = "\x1b[38;5;160m", off = "\x1b[0m";
  for (const std::string& cell : {amber + "404", amber + "499", red + "500", red + "503"}) {
    EXPECT_NE(table.find(cell + off + "     GET "), std::string::npos) << cell.substr(1);
  }
  EXPECT_EQ(table.find(red + "404"), std::string::npos);
  EXPECT_EQ(table.find(amber + "500"), std::string::npos);
}

TEST_F(ErrorsView, ColumnsTakeTheWidthThereIs) {
  // 120 columns: every column at its width, the URI the rest (31 cells).
  // Narrower: the host column gives way first, then the method, the
  // address and the host go, and last the date leaves the time.
  struct Case {
    std::int64_t width;
    std::vector<std::string> heads, gone;
    int hostCells, uriCells;
    bool shortTime;
  };
  const std::vector<std::string> all = {"TIME", "STATUS", "METHOD", "HOST", "REMOTE IP", "URI"};
  const Case cases[] = {
      {140, all, {}, 27, 51, false},
      {120, all, {}, 27, 31, false},
      {100, all, {}, 27, 11, false},
      {80, all, {}, 8, 10, false},
      {79, {"TIME", "STATUS", "HOST", "REMOTE IP", "URI"}, {"METHOD"}, 16, 10, false},
      {60, {"TIME", "STATUS", "HOST", "URI"}, {"METHOD", "REMOTE IP"}, 14, 10, false},
      {45, {"TIME", "STATUS", "URI"}, {"METHOD", "REMOTE IP", "HOST"}, 0, 11, false},
      {40, {"TIME", "STATUS", "URI"}, {"METHOD", "REMOTE IP", "HOST"}, 0, 17, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << c.width);
    m.width = c.width;
    m.history[0].errors = entries(1);
    parser::ErrorEntry& e = m.history[0].errors[0];
    e.host = std::string(40, 'h');
    e.uri = "/" + std::string(80, 'u');
    e.method = "PROPFIND";
    e.remoteIP = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";
    const auto ls = lines(renderErrors(m, bodyArea(m)));
    ASSERT_EQ(ls.size(), 6u);
    for (const std::string& l : ls) EXPECT_EQ(style::displayWidth(l), c.width - 2) << l;
    for (const std::string& head : c.heads) EXPECT_NE(ls[3].find(head), std::string::npos) << head;
    for (const std::string& head : c.gone) EXPECT_EQ(ls[3].find(head), std::string::npos) << head;
    const std::string& row = ls[4];
    if (c.hostCells > 0) {
      EXPECT_NE(row.find(" " + std::string(static_cast<std::size_t>(c.hostCells - 1), 'h') + "… "),
                std::string::npos)
          << row;
    }
    EXPECT_NE(row.find(" /" + std::string(static_cast<std::size_t>(c.uriCells - 2), 'u') + "… ║"),
              std::string::npos)
        << row;
    EXPECT_EQ(row.rfind(c.shortTime ? "║ 09:00:06 404 " : "║ 2026-03-03 09:00:06 404 ", 0), 0u) << row;
    // Cut cells keep their columns: method and address end in "…" where shown.
    if (c.width >= 80) {
      EXPECT_NE(row.find(" PROPFI… "), std::string::npos) << row;
    }
    if (c.width >= 79) {
      EXPECT_NE(row.find(" 2001:0db8:85a3… "), std::string::npos) << row;
    }
  }
}

TEST_F(ErrorsView, LogTextCannotReachTheTerminal) {
  m.history[0].errors = entries(1);
  parser::ErrorEntry& e = m.history[0].errors[0];
  e.uri = "/\x1b[2J";
  e.host = "h\x1b]0;pwn\x07";
  e.method = "G\rT";
  e.remoteIP = "1.2.3.4\n";
  const std::string table = renderErrors(m, bodyArea(m));
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_EQ(table.find('\x07'), std::string::npos);
  EXPECT_EQ(table.find('\r'), std::string::npos);
  EXPECT_EQ(lines(table).size(), 6u);  // the newline in the address made no extra row
  EXPECT_NE(table.find("/?[2J"), std::string::npos);
}

// TOP ERROR PATHS below the table: the table keeps eight rows before the
// panel shows an entry, the panel takes what is left up to eight entries,
// and the page the keys scroll by is the page drawn.
TEST_F(ErrorsView, ErrorPathsTakeOnlyWhatTheTableSpares) {
  struct Case {
    std::int64_t height;
    int tableRows;  // rows of entries drawn
    int pathRows;   // paths drawn (0: no panel)
  };
  const Case cases[] = {
      {12, 2, 0}, {18, 8, 0},  {21, 11, 0},  // no room for an entry and its title beside 8 rows
      {22, 8, 1}, {24, 8, 2},  {29, 8, 7},   // the blank line under the title kept first
      {30, 8, 8}, {40, 18, 8}, {60, 38, 8},  // every path; the table the rest
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "height " << c.height);
    m.width = 80;
    m.height = c.height;
    m.history[0].errors = entries(100);
    m.history[0].topErrorPaths.clear();
    for (int i = 1; i <= 10; ++i)
      m.history[0].topErrorPaths.push_back({"/p" + std::to_string(i), 100 - i, i % 2});
    const std::string body = renderErrors(m, bodyArea(m));
    EXPECT_EQ(static_cast<int>(drawn(body).size()), c.tableRows);
    EXPECT_EQ(errorsPageRows(m), c.tableRows);
    EXPECT_EQ(errorsMaxOffset(m), 100 - c.tableRows);
    int paths = 0;
    for (const std::string& l : lines(body)) paths += l.find(" /p") != std::string::npos ? 1 : 0;
    EXPECT_EQ(paths, c.pathRows);
    EXPECT_EQ(body.find("TOP ERROR PATHS") != std::string::npos, c.pathRows > 0);
    EXPECT_LE(lines(body).size(), static_cast<std::size_t>(bodyArea(m).rows));
  }
}

// Counts that may be short carry "~"; the paths come from the log and are
// drawn through safeText.
TEST_F(ErrorsView, ErrorPathCountsAndText) {
  m.history[0].errors = entries(3);
  m.history[0].topErrorPaths = {{"/wp-login.php", 1204, 0}, {"/x\x1b[2J", 12, 4}};
  const std::string body = renderErrors(m, bodyArea(m));
  EXPECT_NE(body.find("/wp-login.php"), std::string::npos);
  EXPECT_NE(body.find("1,204 "), std::string::npos);
  EXPECT_EQ(body.find("~1,204"), std::string::npos);
  EXPECT_NE(body.find("/x?[2J"), std::string::npos);
  EXPECT_NE(body.find("~12 "), std::string::npos);
  EXPECT_EQ(body.find('\x1b'), std::string::npos);
}

TEST_F(ErrorsView, Notices) {
  struct Case {
    std::string name;
    HistoryState slot;
    std::string want;
  };
  HistoryState loading;
  loading.loading = true;
  HistoryState never;
  HistoryState failed;
  failed.loaded = true;
  failed.err = Error("no aggregation output received from server");
  failed.errors = entries(3);  // an older load's rows are not shown
  HistoryState none;
  none.loaded = true;
  const Case cases[] = {
      {"loading", loading, "▒▒ LOADING ERRORS ▒▒"},
      {"never loaded", never, "No data loaded."},
      {"failed", failed, "ERROR: no aggregation output received from server"},
      {"no errors", none, "No 4xx/5xx requests found in the last 24 hours."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    m.history[0] = c.slot;
    EXPECT_EQ(lines(renderErrors(m, bodyArea(m))), (std::vector<std::string>{"", "", "    " + c.want}));
  }
  // In colour only the text is red: exact bytes.
  style::setColorProfile(style::ColorProfile::kAnsi256);
  m.history[0] = failed;
  EXPECT_EQ(renderErrors(m, bodyArea(m)),
            "\n\n    \x1b[38;5;160mERROR: no aggregation output received from server\x1b[0m");
}

}  // namespace
}  // namespace brenvik::tui
