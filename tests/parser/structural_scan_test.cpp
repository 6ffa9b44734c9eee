// scanLine, the decoder's way past the DOM parser's second stage: it must
// never count a line the DOM parser refuses, and it must decide the lines
// Caddy writes by itself (else it only adds a pass).
#include "parser/structural_scan.h"

#include <gtest/gtest.h>
#include <simdjson.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "parser/log_entry.h"

namespace {

using brenvik::parser::LineFields;
using brenvik::parser::parseLine;
using brenvik::parser::scanLine;

struct Stage1 {
  simdjson::dom::parser parser;
  simdjson::padded_string padded;  // the last line scanned, which its fields point into
  Stage1() { EXPECT_EQ(parser.allocate(1 << 16), simdjson::SUCCESS); }

  // nullopt when stage 1 refuses the line, else the scan's verdict.
  std::optional<bool> scan(const std::string& line, LineFields& fields) {
    padded = simdjson::padded_string(line);
    auto& stages = *parser.implementation;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(padded.data());
    if (stages.stage1(bytes, line.size(), simdjson::stage1_mode::regular) != simdjson::SUCCESS)
      return std::nullopt;
    return scanLine(bytes, line.size(), stages.structural_indexes.get(), stages.n_structural_indexes, fields);
  }

  bool domAccepts(const std::string& line) {
    simdjson::dom::element root;
    return parser.parse(line).get(root) == simdjson::SUCCESS;
  }
};

std::string withRequest(const std::string& members) {
  return R"({"level":"info","ts":1.5,"request":{"host":"a.test","uri":"/x"},)" + members + "}";
}

std::vector<std::string> caddyFixtureLines() {
  std::vector<std::string> lines;
  for (const auto& file : std::filesystem::directory_iterator(BRENVIK_SOURCE_DIR "/tests/fixtures/caddy")) {
    std::ifstream in(file.path());
    std::stringstream text;
    text << in.rdbuf();
    std::istringstream split(text.str());
    for (std::string line; std::getline(split, line);)
      if (!line.empty() && line.front() == '{') lines.push_back(line);
  }
  return lines;
}

// Lines the DOM parser refuses (some of which parseLine takes after all,
// relaxed as a standard decoder reads them, through the DOM parser again):
// whatever the value holding the fault (read or skipped, at the top, in the
// request, deep in an object no field reads), the scan does not count the
// line.
TEST(scanLine, NeverCountsWhatTheDomParserRefuses) {
  const std::string faults[] = {"tru",
                                "nul",
                                "fals",
                                "truex",
                                "nulll",
                                "01",
                                "1.",
                                "-",
                                "1e",
                                "1e+",
                                ".5",
                                "+1",
                                "1e400",
                                "-1e400",
                                "1.5.2",
                                "0x10",
                                "1a",
                                "\"\\x\"",
                                "\"\\u12G4\"",
                                "\"\\u00\"",
                                "\"\\ud800\"",
                                "\"\\udc00x\"",
                                "[1,]",
                                "[,1]",
                                "{\"a\"}",
                                "{\"a\":}",
                                "{\"a\":1,}",
                                "{\"a\" 1}",
                                "{,}",
                                "[1 2]",
                                "{\"a\":1 \"b\":2}",
                                "99999999999999999999",
                                "-99999999999999999999"};
  // Places for a value: read or skipped, at the top, in the request, deep
  // in an object no field reads.
  auto placesOf = [](const std::string& v) -> std::vector<std::string> {
    return {
        withRequest(R"("status":200,"resp_headers":{"a":[)" + v + "]}"),
        // After strings with valid escapes and one without.
        withRequest(R"("status":200,"resp_headers":{"e":["\"ok\"","\\\u00e9"],"p":["plain"],"a":[)" + v +
                    "]}"),
        withRequest(R"("x":)" + v + R"(,"status":200)"),
        withRequest(R"("tls":{"a":{"b":[1,)" + v + R"(]}},"status":200)"),
        R"({"request":{"host":"h","headers":)" + v + R"(},"status":200})",
        withRequest(R"("status":200,"size":)" + v),
        withRequest(R"("status":200,"duration":)" + v),
    };
  };
  Stage1 s;
  // With a valid value there, each line counts.
  for (const std::string& line : placesOf("1")) {
    SCOPED_TRACE(line);
    LineFields fields;
    ASSERT_EQ(s.scan(line, fields), std::optional<bool>(true));
  }
  for (const std::string& fault : faults) {
    for (const std::string& line : placesOf(fault)) {
      SCOPED_TRACE(line);
      ASSERT_FALSE(s.domAccepts(line));
      LineFields fields;
      EXPECT_NE(s.scan(line, fields), std::optional<bool>(true));
    }
  }
  // After the root object, and a root that is not one whole object.
  const std::string good = withRequest(R"("status":200)");
  const std::string others[] = {good + " x",
                                good + "{}",
                                good + "[]",
                                good + "1",
                                good + "\"s\"",
                                "{" + good,
                                good.substr(0, good.size() - 1),
                                good.substr(0, good.size() - 1) + "]"};
  for (const std::string& line : others) {
    SCOPED_TRACE(line);
    ASSERT_FALSE(s.domAccepts(line));
    LineFields fields;
    EXPECT_NE(s.scan(line, fields), std::optional<bool>(true));
    EXPECT_FALSE(parseLine(line).has_value());
  }
}

// What the scan leaves to the DOM parser, which accepts it: the line still
// counts, decoded as the DOM walk decodes it.
TEST(scanLine, LeavesTheRestToTheDomParser) {
  struct Case {
    const char* name;
    std::string line;
    std::string host;
    std::int64_t size;
  };
  std::string deep = "1";
  for (int i = 0; i < 300; ++i) deep = "[" + deep + "]";
  const Case cases[] = {
      {"escaped host", R"({"request":{"host":"a\u002etest"},"size":1,"status":200})", "a.test", 1},
      {"escaped key", R"({"request":{"h\u006fst":"h"},"size":2,"status":200})", "h", 2},
      {"surrogate pair in a skipped text",
       R"({"request":{"host":"h"},"x":"\ud83d\ude00","size":3,"status":200})", "h", 3},
      {"19 digits in a skipped value",
       R"({"request":{"host":"h"},"x":1234567890123456789,"size":4,"status":200})", "h", 4},
      {"size at int64 max", R"({"request":{"host":"h"},"size":9223372036854775807,"status":200})", "h",
       9223372036854775807},
      {"nesting deeper than the scan goes",
       R"({"request":{"host":"h"},"x":)" + deep + R"(,"size":5,"status":200})", "h", 5},
  };
  Stage1 s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(s.domAccepts(c.line));
    LineFields fields;
    EXPECT_EQ(s.scan(c.line, fields), std::optional<bool>(false));
    auto e = parseLine(c.line);
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->request.host, c.host);
    EXPECT_EQ(e->size, c.size);
    EXPECT_EQ(e->status, 200);
  }
}

// Digits are found eight bytes at a time. Whatever byte ends a run of any
// length (a read size's digits, a read duration's fraction, a skipped
// value's digits), the scan reads the number the DOM parser reads, or the
// line is not counted, as the DOM parser refuses it; numbers in the scan's
// range it decides itself.
TEST(scanLine, ReadsNumbersAsTheDomParserDoes) {
  const std::string digits = "98765432109876543210";
  const std::string head = R"({"request":{"host":"h"},"status":200,)";
  Stage1 s;
  simdjson::dom::parser dom;
  for (std::size_t n = 1; n <= digits.size(); ++n) {
    const std::string run = digits.substr(0, n);
    for (int b = 0; b < 256; ++b) {
      const std::string end(1, char(b));
      const std::size_t intDigits = n + (b >= '0' && b <= '9');
      struct Case {
        std::string line;
        std::string_view key;  // the field the number is, empty for a skipped one
        bool inRange;          // within what the scan decides itself
      };
      const Case cases[] = {
          {head + R"("size":)" + run + end + "}", "size", intDigits <= 18},
          {head + R"("duration":0.)" + run + end + "}", "duration", true},
          {head + R"("x":[-)" + run + end + "]}", "", intDigits <= 18},
          {head + R"("x":)" + run + "e1" + end + "}", "", true},
      };
      for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LineFields f;
        const std::optional<bool> scanned = s.scan(c.line, f);
        simdjson::dom::element root;
        const bool accepted = dom.parse(c.line).get(root) == simdjson::SUCCESS;
        if (scanned == std::optional<bool>(true)) {
          ASSERT_TRUE(accepted);
          if (c.key == "size") {
            EXPECT_EQ(f.size, std::int64_t(root["size"]));
          } else if (c.key == "duration") {
            EXPECT_EQ(f.duration, double(root["duration"]));
          }
        } else if (accepted && c.inRange) {
          ADD_FAILURE() << "left to the DOM parser";
        }
      }
    }
  }
}

// A field as simdjson's DOM reads it from the parsed line, "" or 0 when
// missing.
std::string_view textAt(simdjson::dom::element object, const char* key) {
  std::string_view out;
  return object[key].get_string().get(out) == simdjson::SUCCESS ? out : std::string_view();
}

// The lines Caddy writes (the fixtures: TLS, IPv6, odd user agents,
// escaped header values) are decided by the scan, to the fields the DOM
// holds.
TEST(scanLine, DecidesCaddysLines) {
  const auto lines = caddyFixtureLines();
  ASSERT_GE(lines.size(), 10u);
  Stage1 s;
  simdjson::dom::parser dom;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 200));
    LineFields f;
    ASSERT_EQ(s.scan(line, f), std::optional<bool>(true));
    simdjson::dom::element root;
    ASSERT_EQ(dom.parse(line).get(root), simdjson::SUCCESS);
    const simdjson::dom::element request = root["request"];
    EXPECT_EQ(f.host, textAt(request, "host"));
    EXPECT_EQ(f.uri, textAt(request, "uri"));
    EXPECT_EQ(f.method, textAt(request, "method"));
    EXPECT_EQ(f.proto, textAt(request, "proto"));
    EXPECT_EQ(f.remoteIP, textAt(request, "remote_ip"));
    EXPECT_EQ(f.clientIP, textAt(request, "client_ip"));
    EXPECT_EQ(f.level, textAt(root, "level"));
    EXPECT_EQ(f.logger, textAt(root, "logger"));
    EXPECT_EQ(f.ts, double(root["ts"]));
    EXPECT_EQ(f.duration, double(root["duration"]));
    EXPECT_EQ(f.size, std::int64_t(root["size"]));
    EXPECT_EQ(f.status, std::int64_t(root["status"]));
  }
}

// A line as a std::string holds it, with nothing readable after it: stage 1
// and the scan must read nothing past its last byte (parseLine reads such a
// line where it lies). Each line is placed to end where a page without
// access starts, so a read past it faults.
TEST(scanLine, ReadsNothingPastTheLine) {
  const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
  const std::size_t span = 16 * page;
  void* map = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* guard = static_cast<char*>(map) + span;
  ASSERT_EQ(mprotect(guard, page, PROT_NONE), 0);

  std::vector<std::string> lines = caddyFixtureLines();
  const std::string head = R"({"request":{"host":"h"},"status":200,"x":)";
  for (const char* tail :
       {"true}", "false}", "null}", "tru}", "nul}", "1}", "-1.5e3}", "1", "\"a}", "\"a\\\"}", "[1,2]}", "t}",
        "f}", "nu}", "{\"a\":[]}}", "\"\\u00e9\"}", "\"\\u00\"}", "t", "-",
        // The last brace closes a container inside the root object, or one
        // inside a container the root holds.
        "{}", "{\"a\":{}}", "[{}", "{\"a\":[{}", "{\"a\":{\"b\":1}", "[{\"a\":1}", "[1,{\"b\":[]}",
        "{\"a\":[\"b\"]}"})
    lines.push_back(head + tail);
  // A Caddy line cut after every byte, and each cut closed by braces.
  const std::string whole = lines.front();
  for (std::size_t n = 1; n < whole.size(); ++n) {
    lines.push_back(whole.substr(0, n));
    lines.push_back(whole.substr(0, n) + "}");
    lines.push_back(whole.substr(0, n) + "}}");
  }
  for (std::size_t n = 1; n < 130; ++n)
    lines.push_back(R"({"request":{"host":"h"},"status":)" + std::string(n, '7') + "}");
  for (const std::string& line : lines) {
    SCOPED_TRACE(line.substr(0, 200));
    ASSERT_LE(line.size(), span);
    char* at = guard - line.size();
    std::memcpy(at, line.data(), line.size());
    brenvik::parser::LogEntry atGuard, copied;
    const bool counts = parseLine(std::string_view(at, line.size()), atGuard);
    ASSERT_EQ(counts, parseLine(std::string(line), copied));
    if (counts) {
      EXPECT_EQ(atGuard.request.host, copied.request.host);
      EXPECT_EQ(atGuard.status, copied.status);
    }
  }
  munmap(map, span + page);
}

}  // namespace
