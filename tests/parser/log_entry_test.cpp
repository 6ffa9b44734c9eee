/*
 * Checks how one JSON access-log line of the Caddy server is turned into a LogEntry, and which
 * lines are refused. The parser is called in three ways: returning an optional entry, filling an
 * entry the caller reuses, and filling one from a buffer with readable bytes behind the line.
 * Input comes from recorded lines read by fixture(), from short bodies wrapped by withRequest(),
 * and from lines built in the tests; expectSame() then holds the results of the different ways
 * against each other or against a literal entry. A refused line must leave a reused entry as it
 * was, and an accepted one must overwrite all of it. Stats comes in only where the address used
 * for ranking is checked.
 */
#include "parser/log_entry.h"
#include "parser/stats.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::parser {
namespace {

// Reads a recorded line whole and cuts the newlines at its end, since callers pass the text on as
// a single line. A file that cannot be opened gives an empty string and no error here; the test
// fails later, because parseLine refuses an empty line.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(BRENVIK_SOURCE_DIR) + "/tests/fixtures/caddy/" + name);
  std::stringstream ss;
  ss << in.rdbuf();
  std::string text = ss.str();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// Runs recorded lines of different statuses and protocols through the returning form. The table
// holds the values that differ per file; fields whose exact text matters less are only checked for
// being filled or for their prefix.
TEST(parseLine, RealCaddyLines) {
  struct Case {
    const char* file;
    std::int64_t status;
    const char* host;
    const char* remoteIP;
    std::int64_t size;
    double duration;
  };
  // The host is expected as logged, with its port where the line has one (a.test:8081), and the
  // IPv6 address comes without brackets. Durations are in seconds, so 0.00002051 is about 20
  // microseconds.
  const Case cases[] = {
      {"200.raw.json", 200, "a.test", "127.0.0.1", 52, 0.002240693},
      {"206.raw.json", 206, "a.test", "127.0.0.1", 100, 0.000180458},
      {"301.raw.json", 301, "a.test:8081", "127.0.0.1", 0, 0.00002051},
      {"304.raw.json", 304, "b.test", "127.0.0.1", 0, 0.000082733},
      {"404.raw.json", 404, "a.test", "127.0.0.1", 8, 0.000029403},
      {"500.raw.json", 500, "a.test", "127.0.0.1", 6, 0.000032639},
      {"ipv6.raw.json", 200, "b.test", "::1", 52, 0.000172817},
      {"odd-ua.raw.json", 404, "b.test", "127.0.0.1", 0, 0.000081201},
      {"redacted.raw.json", 404, "b.test", "127.0.0.1", 0, 0.000077675},
      {"tls-h2.raw.json", 200, "c.test:8082", "127.0.0.1", 11, 0.000133889},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    std::string line = fixture(c.file);
    ASSERT_FALSE(line.empty());
    auto e = parseLine(line);
    // This has to be an ASSERT: the checks below dereference the optional, which must not happen
    // when it is empty.
    ASSERT_TRUE(e.has_value());
    EXPECT_EQ(e->status, c.status);
    EXPECT_EQ(e->request.host, c.host);
    EXPECT_EQ(e->request.remoteIP, c.remoteIP);
    EXPECT_EQ(e->size, c.size);
    EXPECT_DOUBLE_EQ(e->duration, c.duration);
    EXPECT_FALSE(e->request.method.empty());
    EXPECT_FALSE(e->request.uri.empty());
    EXPECT_TRUE(e->request.proto.starts_with("HTTP/"));
    // The timestamp is in seconds since 1970, and 1.7e9 falls in late 2023. A field left at its
    // default of 0 would fail here.
    EXPECT_GT(e->timestamp, 1.7e9);
    EXPECT_TRUE(e->logger.starts_with("http.log.access"));
  }
  auto odd = parseLine(fixture("odd-ua.raw.json"));
  ASSERT_TRUE(odd);
  // Percent escapes stay as they are in the line; parsing undoes JSON escapes but does no URL
  // decoding, so %22 does not become a quote.
  EXPECT_EQ(odd->request.uri, "/search?q=%22hi%22&lang=%C3%A9&t=a%09b");
  EXPECT_EQ(odd->level, "error");
}

// A request line around a body of top-level members.
std::string withRequest(const std::string& members) {
  // The text ends its request object with a comma, so members must not be empty, or the line would
  // be invalid JSON. It sets no status, which leaves that to the caller: without a non-zero one
  // the line is refused.
  return R"({"level":"info","request":{"remote_ip":"10.0.0.1","host":"a.test","method":"GET"},)" + members +
         "}";
}

// Compares two entries field by field, with EXPECT so that one run shows all fields that differ.
// The doubles are compared exactly, so expected values must be ones that parse to the same bits,
// such as 1.5 or 0.25. A field added to LogEntry needs a line here, or the reuse tests will not
// notice when it goes stale.
void expectSame(const LogEntry& a, const LogEntry& b) {
  EXPECT_EQ(a.timestamp, b.timestamp);
  EXPECT_EQ(a.level, b.level);
  EXPECT_EQ(a.logger, b.logger);
  EXPECT_EQ(a.request.method, b.request.method);
  EXPECT_EQ(a.request.uri, b.request.uri);
  EXPECT_EQ(a.request.host, b.request.host);
  EXPECT_EQ(a.request.proto, b.request.proto);
  EXPECT_EQ(a.request.remoteIP, b.request.remoteIP);
  EXPECT_EQ(a.request.clientIP, b.request.clientIP);
  EXPECT_EQ(a.duration, b.duration);
  EXPECT_EQ(a.size, b.size);
  EXPECT_EQ(a.status, b.status);
}

// An entry with a value in every field that none of the lines in AcceptsAndRejects produces. A
// field wrongly kept after an accepted line, or wrongly touched by a refused one, therefore shows
// up in the comparison.
LogEntry filled() {
  return LogEntry{1.5, "lvl", "lg", LogRequest{"M", "/u", "host.example", "P", "9.9.9.9", "8.8.8.8"},
                  2.5, 77,    299};
}

// One row of AcceptsAndRejects. The defaults serve refused rows, where only ok counts, and the
// default host is the one withRequest() writes, so rows built with it need not name it.
struct Case {
  const char* name;
  std::string line;
  bool ok;
  std::int64_t status = 0;
  std::int64_t size = 0;
  const char* host = "a.test";
};

// Walks through the rules for accepting a line: one JSON object, optionally surrounded by blanks,
// that ends up with a non-empty host and a non-zero status, and whose known fields have the right
// type.
TEST(parseLine, AcceptsAndRejects) {
  const std::string good = withRequest(R"("duration":0.25,"size":512,"status":200)");
  // The host and status rules apply to the final values: status 200 followed by 0 is refused,
  // while 200 followed by null stays 200. Integer fields take only plain integers, so 1e2 is
  // refused although its value is whole, and 9223372036854775807 passes where one more does not.
  // Unknown keys may hold a value of any type, but it must still be valid JSON, as the row with
  // "tru" shows.
  const Case cases[] = {
      {"empty", "", false},
      {"blanks", " \t  \r", false},
      {"not an object", "x" + good, false},
      {"array document", "[" + good + "]", false},
      {"plain text", "2026/12/20 21:06:13 INFO using config", false},
      {"good", good, true, 200, 512},
      {"blanks and CR around", "  \t" + good + " \r", true, 200, 512},
      {"unicode spaces around", "\u00a0\u2003" + good + "\u3000\v\f", true, 200, 512},
      {"vertical tab inside is not JSON space", withRequest("\"size\":1,\v\"status\":200"), false},
      {"status zero", withRequest(R"("status":0)"), false},
      {"status missing", withRequest(R"("size":5)"), false},
      {"negative status counts", withRequest(R"("status":-1)"), true, -1},
      {"host empty", R"({"request":{"host":""},"status":200})", false},
      {"host missing", R"({"request":{"uri":"/"},"status":200})", false},
      {"request missing", R"({"status":200})", false},
      {"minimal", R"({"request":{"host":"h"},"status":201})", true, 201, 0, "h"},
      {"ts as string", withRequest(R"("ts":"2026-12-20T21:06:13Z","status":200)"), false},
      {"duration as string", withRequest(R"("duration":"1ms","status":200)"), false},
      {"status as string", withRequest(R"("status":"200")"), false},
      {"status capitalised", withRequest(R"("Status":404)"), true, 404},
      {"status upper case", withRequest(R"("STATUS":404)"), true, 404},
      {"status with long s", withRequest("\"\u017Ftatus\":404"), true, 404},
      {"status with escaped key", withRequest(R"("st\u0061tus":404)"), true, 404},
      {"near miss key ignored", withRequest(R"("statuses":404,"status":200)"), true, 200},
      {"request capitalised", R"({"REQUEST":{"Host":"h"},"status":200})", true, 200, 0, "h"},
      {"trailing text", good + " x", false},
      {"second document", good + "{}", false},
      {"trailing comma", good.substr(0, good.size() - 1) + ",}", false},
      {"size with fraction", withRequest(R"("size":1.5,"status":200)"), false},
      {"size written 1.0", withRequest(R"("size":1.0,"status":200)"), false},
      {"size with exponent", withRequest(R"("size":1e2,"status":200)"), false},
      {"status with fraction", withRequest(R"("status":200.0)"), false},
      {"status with exponent", withRequest(R"("status":2E2)"), false},
      {"size at int64 max", withRequest(R"("size":9223372036854775807,"status":200)"), true, 200,
       9223372036854775807},
      {"size at int64 min", withRequest(R"("size":-9223372036854775808,"status":200)"), true, 200,
       std::numeric_limits<std::int64_t>::min()},
      {"size beyond int64", withRequest(R"("size":9223372036854775808,"status":200)"), false},
      {"status in uint64 range", withRequest(R"("status":18446744073709551615)"), false},
      {"size beyond uint64", withRequest(R"("size":99999999999999999999,"status":200)"), false},
      {"size minus zero", withRequest(R"("size":-0,"status":200)"), true, 200, 0},
      {"duration with exponent", withRequest(R"("duration":2.5E-3,"status":200)"), true, 200},
      {"duration beyond float range", withRequest(R"("duration":1e400,"status":200)"), false},
      {"later duplicate wins", withRequest(R"("status":200,"status":404)"), true, 404},
      {"later folded duplicate wins", withRequest(R"("status":200,"Status":503)"), true, 503},
      {"later zero status rejects", withRequest(R"("status":200,"status":0)"), false},
      {"null keeps earlier value", withRequest(R"("status":200,"status":null)"), true, 200},
      {"null fields", withRequest(R"("ts":null,"duration":null,"size":null,"level":null,"status":200)"), true,
       200, 0},
      {"null status", withRequest(R"("status":null)"), false},
      {"null request", R"({"request":null,"status":200})", false},
      {"null request keeps earlier one", R"({"request":{"host":"h"},"request":null,"status":200})", true, 200,
       0, "h"},
      {"nested unknown objects and arrays",
       withRequest(R"("tls":{"a":[1,{"b":[[],{}]}],"c":null},"x":[1,"y",true,null,-2.5e3],"status":200)"),
       true, 200},
      {"unknown keys of any type",
       withRequest(R"("size":7,"msg":5,"user_id":{"a":1},"tags":[true],"status":201)"), true, 201, 7},
      {"Caddy's other keys, of types no field takes",
       R"({"msg":{},"bytes_read":"x","user_id":[1],"resp_headers":7,)"
       R"("request":{"host":"h","remote_port":{},"headers":"x","tls":7},"status":200})",
       true, 200, 0, "h"},
      {"request fields' unknown keys",
       R"({"request":{"host":"h","headers":{"A":["b"]},"port":1},"status":200})", true, 200, 0, "h"},
      {"invalid JSON in a skipped value", withRequest(R"("resp_headers":{"a":tru},"status":200)"), false},
      {"invalid array in a skipped value", withRequest(R"("x":[1,],"status":200)"), false},
      {"request as string", R"({"request":"a.test","status":200})", false},
      {"request as array", R"({"request":[],"status":200})", false},
      {"host as number", R"({"request":{"host":5},"status":200})", false},
      {"method as bool", R"({"request":{"host":"h","method":true},"status":200})", false},
      {"level as number", withRequest(R"("level":3,"status":200)"), false},
      {"ts as bool", withRequest(R"("ts":true,"status":200)"), false},
      {"ts as object", withRequest(R"("ts":{},"status":200)"), false},
      {"raw tab in a string", R"({"request":{"host":"a	b"},"status":200})", false},
      {"unclosed", withRequest(R"("status":200)").substr(0, 40), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = parseLine(c.line);
    // Stops the test on a mismatch, because the lines after it dereference the optional for rows
    // marked ok.
    ASSERT_EQ(e.has_value(), c.ok) << c.line;
    // The reusing form agrees, overwriting every field or none.
    LogEntry reused = filled();
    ASSERT_EQ(parseLine(c.line, reused), c.ok);
    // For a refused line the expected entry is filled() itself: a failure found late, such as text
    // after the closing brace, must not leave half of the line's values behind.
    expectSame(reused, e ? *e : filled());
    if (!c.ok) continue;
    EXPECT_EQ(e->status, c.status);
    EXPECT_EQ(e->size, c.size);
    EXPECT_EQ(e->request.host, c.host);
  }
}

// The members come in another order than the fields of LogEntry, so values have to be placed by
// key and not by position. The escaped quotes in the uri arrive as plain quotes, and 1.5e-3 reads
// as 0.0015.
TEST(parseLine, DecodesEveryField) {
  auto e = parseLine(
      R"({"level":"warn","ts":1797800773.908733,"logger":"http.log.access","request":{"remote_ip":"::1",)"
      R"("proto":"HTTP/2.0","method":"PUT","host":"x.test","uri":"/a?b=\"c\""},"duration":1.5e-3,"size":9,"status":201})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->level, "warn");
  EXPECT_DOUBLE_EQ(e->timestamp, 1797800773.908733);
  EXPECT_EQ(e->logger, "http.log.access");
  EXPECT_EQ(e->request.remoteIP, "::1");
  EXPECT_EQ(e->request.proto, "HTTP/2.0");
  EXPECT_EQ(e->request.method, "PUT");
  EXPECT_EQ(e->request.uri, "/a?b=\"c\"");
  EXPECT_DOUBLE_EQ(e->duration, 0.0015);
}

TEST(parseLine, ReusedEntryKeepsNothingOfTheLineBefore) {
  LogEntry e;
  ASSERT_TRUE(parseLine(fixture("tls-h2.raw.json"), e));
  EXPECT_EQ(e.request.host, "c.test:8082");
  ASSERT_TRUE(parseLine(R"({"request":{"host":"h"},"status":404})", e));
  // The literal lists timestamp, level, logger, then the request (method, uri, host, proto,
  // remoteIP, clientIP), then duration, size and status. Fields missing from the short line must
  // have gone back to empty or 0, although the line before filled many of them.
  expectSame(e, LogEntry{0, "", "", LogRequest{"", "", "h", "", "", ""}, 0, 0, 404});
  // Parses lines of different shape into the same entry one after the other; each result must
  // equal that of a fresh parse.
  for (const char* f : {"200.raw.json", "odd-ua.raw.json", "ipv6.raw.json"}) {
    ASSERT_TRUE(parseLine(fixture(f), e));
    expectSame(e, *parseLine(fixture(f)));
  }
}

// Every text a little longer than a short string holds, so that each
// one grows (to twice the room, for a standard library that doubles): the
// decoded texts are the line's, no byte more, fresh or reused, copied or in
// place.
TEST(parseLine, TextsThatGrowTheEntryKeepTheirLength) {
  // The shortest texts here, the level and the method, have 17 characters, above the 15 that
  // libstdc++ keeps inside the string object. Shortening them below that would stop the test from
  // reaching the growing path.
  const std::string line =
      R"({"level":"information-level","ts":1.5,"logger":"http.log.access.log0",)"
      R"("request":{"remote_ip":"2001:db8:0:0:1:2:3:4","client_ip":"2001:db8:0:0:5:6:7:8",)"
      R"("proto":"HTTP/1.1-with-a-long-tail","method":"PROPFIND-OR-SO-16",)"
      R"("host":"shop.example-site.org","uri":"/a/rather/long/uri/path"},"status":200})";
  const LogEntry want{1.5,
                      "information-level",
                      "http.log.access.log0",
                      LogRequest{"PROPFIND-OR-SO-16", "/a/rather/long/uri/path", "shop.example-site.org",
                                 "HTTP/1.1-with-a-long-tail", "2001:db8:0:0:1:2:3:4", "2001:db8:0:0:5:6:7:8"},
                      0,
                      0,
                      200};
  auto fresh = parseLine(line);
  ASSERT_TRUE(fresh);
  expectSame(*fresh, want);
  LogEntry reused;
  ASSERT_TRUE(parseLine(line, reused));
  expectSame(reused, want);
  // The bytes behind the line are quotes, not zeros, so the result must not depend on what follows
  // the line. A parser that ran past the end would meet characters that mean something in JSON.
  std::string padded = line + std::string(kInPlacePadding, '"');
  LogEntry inPlace;
  // The view covers the line alone, and the last argument tells how many readable bytes follow it.
  // The padded string has to stay alive during the call, as the view only points into it.
  ASSERT_TRUE(parseLine(std::string_view(padded.data(), line.size()), inPlace, kInPlacePadding));
  expectSame(inPlace, want);
}

// Texts of every length up to well past the longest copied inline, in one
// reused entry, each shorter and each longer than the one before it: every
// byte of the line's text arrives, none of the text before stays.
TEST(parseLine, ReusedEntryTakesTextsOfEveryLength) {
  // Builds a text of the given length from 23 letters in turn. As 23 shares no factor with block
  // sizes such as 16 or 32, a block copied to the wrong place gives different letters. The latest
  // start used is 'd', which reaches 'z' at most, so no character needs escaping in JSON.
  const auto text = [](std::size_t length, char first) {
    std::string t;
    for (std::size_t i = 0; i < length; ++i) t += char(first + i % 23);
    return t;
  };
  std::vector<std::size_t> lengths;
  // Three passes: 0 up to 140, then 139 down to 0, then short and long in turn (0, 140, 1, 139,
  // and so on to 70, 70), so that the entry both grows and shrinks by small and by large steps.
  for (std::size_t n = 0; n <= 140; ++n) lengths.push_back(n);
  // The test comes before the decrement, so the body sees 139 first and 0 last, and the unsigned
  // counter is not used after it wraps.
  for (std::size_t n = 140; n-- > 0;) lengths.push_back(n);
  for (std::size_t n = 0; n <= 70; ++n) lengths.insert(lengths.end(), {n, 140 - n});
  LogEntry e;
  for (std::size_t n : lengths) {
    // The host is one letter longer than n because an empty host would have the line refused at n
    // = 0.
    const std::string uri = "/" + text(n, 'a'), host = text(n + 1, 'A'), method = text(n, 'b');
    const std::string line = R"({"request":{"method":")" + method + R"(","host":")" + host + R"(","uri":")" +
                             uri + R"(","remote_ip":")" + text(n, 'c') + R"("},"level":")" + text(n, 'd') +
                             R"(","status":200})";
    ASSERT_TRUE(parseLine(line, e)) << line;
    EXPECT_EQ(e.request.uri, uri);
    EXPECT_EQ(e.request.host, host);
    EXPECT_EQ(e.request.method, method);
    EXPECT_EQ(e.request.remoteIP, text(n, 'c'));
    EXPECT_EQ(e.level, text(n, 'd'));
    // Checks the terminating zero too: a shorter text written over a longer one must end properly
    // for readers of c_str(), which comparing sizes and contents alone would not show.
    EXPECT_EQ(e.request.uri.c_str()[e.request.uri.size()], '\0');
  }
}

// Caddy 2.7 and later write "client_ip" (the client behind trusted proxies)
// beside "remote_ip"; the address ranked is client_ip when it is there and
// not empty, remote_ip otherwise, and a reused entry keeps no client_ip of
// the line before.
TEST(parseLine, ClientIPBeforeRemoteIP) {
  // The request text is spliced into a full line in front of the host. clientIP is what the field
  // itself must hold, empty when the key is missing, and address is what address() must pick from
  // the two.
  struct Case {
    const char* request;
    const char* clientIP;
    const char* address;
  };
  const Case cases[] = {
      {R"("remote_ip":"10.0.0.9","remote_port":"4711","client_ip":"203.0.113.5")", "203.0.113.5",
       "203.0.113.5"},
      {R"("client_ip":"2001:db8::7","remote_ip":"10.0.0.9")", "2001:db8::7", "2001:db8::7"},
      {R"("remote_ip":"10.0.0.9")", "", "10.0.0.9"},
      {R"("remote_ip":"10.0.0.9","client_ip":"")", "", "10.0.0.9"},
      {R"("Client_IP":"198.51.100.1","remote_ip":"10.0.0.9")", "198.51.100.1", "198.51.100.1"},
  };
  LogEntry reused;
  Stats stats;
  for (const Case& c : cases) {
    const std::string line =
        std::string(R"({"msg":"handled request","request":{)") + c.request + R"(,"host":"h"},"status":200})";
    SCOPED_TRACE(line);
    auto e = parseLine(line);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->request.clientIP, c.clientIP);
    EXPECT_EQ(e->request.address(), c.address);
    ASSERT_TRUE(parseLine(line, reused));
    expectSame(reused, *e);
    stats.add(*e);
  }
  EXPECT_EQ(stats.clientIPRequests, 3);
  EXPECT_EQ(stats.topIPs["10.0.0.9"], 2);
  EXPECT_EQ(stats.topIPs["203.0.113.5"], 1);
}

// A repeated request object is merged, not put in place of the first: the host survives from the
// first, the uri is overwritten by the second, and remote_ip is added.
TEST(parseLine, LaterRequestObjectsFillIntoTheEarlierOne) {
  auto e = parseLine(
      R"({"request":{"host":"h","uri":"/1"},"request":{"uri":"/2","remote_ip":"1.2.3.4"},"status":200})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->request.host, "h");
  EXPECT_EQ(e->request.uri, "/2");
  EXPECT_EQ(e->request.remoteIP, "1.2.3.4");
}

TEST(parseLine, CaseFoldedKeysFollowUnicodeFolding) {
  // KELVIN SIGN folds to k (no field has one), dotted capital I to i.
  auto e = parseLine(
      "{\"request\":{\"host\":\"h\",\"remote_\u0130p\":\"9.9.9.9\",\"\u212Aey\":1},\"status\":200}");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->request.remoteIP, "9.9.9.9");
}

// Each field's key in upper case, or with one letter in upper case, reads
// into that field and no other; Caddy's other keys so spelt stay skipped.
TEST(parseLine, EveryFieldUnderAnyCaseOfItsKey) {
  const char* const keys[] = {"level",  "ts",    "logger",    "request",   "method",      "uri",
                              "host",   "proto", "remote_ip", "client_ip", "duration",    "size",
                              "status", "msg",   "tls",       "headers",   "resp_headers"};
  // The skipped members carry types that no text field would take or values that would show up,
  // such as an object for msg and a number for headers. If a changed spelling sent one into a
  // field, the line would be refused or the entry would differ.
  const std::string line =
      R"({"level":"warn","ts":1.5,"logger":"lg","msg":{},"request":{"remote_ip":"1.1.1.1","client_ip":"2.2.2.2",)"
      R"("proto":"HTTP/2.0","method":"PUT","host":"h.test","uri":"/u","headers":3,"tls":"x"},)"
      R"("duration":0.25,"size":9,"status":201,"resp_headers":[1]})";
  const auto want = parseLine(line);
  ASSERT_TRUE(want);
  expectSame(*want,
             LogEntry{1.5, "warn", "lg", LogRequest{"PUT", "/u", "h.test", "HTTP/2.0", "1.1.1.1", "2.2.2.2"},
                      0.25, 9, 201});
  for (const char* key : keys) {
    const std::string quoted = std::string("\"") + key + "\":";
    // Runs one step past the last letter, and that extra step is the all-capitals spelling: "ts"
    // gives "Ts", "tS" and "TS". At an underscore nothing changes, and the line is simply parsed
    // as it was.
    for (std::size_t letter = 0; letter <= std::strlen(key); ++letter) {
      std::string spelt = quoted;
      // Leaves out the opening quote at 0 and the closing quote and colon at the end; for "ts":
      // only positions 1 and 2 are touched.
      for (std::size_t i = 1; i + 2 < spelt.size(); ++i) {
        // letter == its length: every letter in upper case.
        if (letter == std::strlen(key) || i - 1 == letter) spelt[i] = char(std::toupper(spelt[i]));
      }
      std::string changed = line;
      // Searching with the opening quote keeps "headers" from matching inside "resp_headers". A
      // key added to the list must also be in the line, as replace throws when find comes back
      // without a match.
      changed.replace(changed.find(quoted), quoted.size(), spelt);
      SCOPED_TRACE(changed);
      const auto e = parseLine(changed);
      ASSERT_TRUE(e);
      expectSame(*e, *want);
    }
  }
}

TEST(parseLine, NumbersBeyondTheParsersRange) {
  // Outside decoded fields such numbers are valid JSON and skipped.
  auto e =
      parseLine(withRequest(R"("x":1e400,"y":123456789012345678901234567890,"z":[-1e999],"status":200)"));
  ASSERT_TRUE(e);
  // Into a float field a long integer reads as the nearest double.
  e = parseLine(withRequest(R"("ts":123456789012345678901234567890,"status":200)"));
  ASSERT_TRUE(e);
  EXPECT_DOUBLE_EQ(e->timestamp, 1.2345678901234568e29);
  // The same numbers are refused once a known field would have to take them. The last two rows
  // show that an oversized or unknown number does not relax the grammar: a trailing comma and a
  // leading zero still fail.
  const char* rejected[] = {
      R"({"request":{"host":"h","uri":1e400},"status":200})",
      R"({"request":1e400,"status":200})",
      R"({"request":{"host":"h"},"status":1e400})",
      R"({"request":{"host":"h"},"status":123456789012345678901234567890})",
      R"({"request":{"host":"h"},"ts":-1e400,"status":200})",
      R"({"request":{"host":"h"},"x":1e400,"status":200,})",
      R"({"request":{"host":"h"},"x":01,"status":200})",
  };
  for (const char* line : rejected) EXPECT_FALSE(parseLine(line)) << line;
}

// Bad bytes inside a string do not cost the line; they become U+FFFD, while a bad byte outside
// strings is a syntax error.
TEST(parseLine, InvalidUtf8IsReplacedLikeAStandardDecoder) {
  struct Case {
    const char* name;
    std::string line;
    bool ok;
    std::string host;
  };
  const std::string fffd = "\uFFFD";
  // Replacement goes byte by byte: the two bytes of the truncated sequence give two marks and the
  // encoded surrogate gives three, whereas a lone surrogate written as an escape gives one. When
  // adding rows, mind that a C++ \x escape swallows all hex digits after it, so the letter
  // following one must not be a to f.
  const Case cases[] = {
      {"invalid byte in host", "{\"request\":{\"host\":\"b\xffx\"},\"status\":200}", true, "b" + fffd + "x"},
      {"truncated sequence", "{\"request\":{\"host\":\"\xe2\x82x\"},\"status\":200}", true,
       fffd + fffd + "x"},
      {"encoded surrogate", "{\"request\":{\"host\":\"\xed\xa0\x80\"},\"status\":200}", true,
       fffd + fffd + fffd},
      {"overlong", "{\"request\":{\"host\":\"\xc0\xaf\"},\"status\":200}", true, fffd + fffd},
      {"invalid byte in a skipped value",
       "{\"request\":{\"host\":\"h\",\"headers\":{\"UA\":[\"\xfe\"]}},\"status\":200}", true, "h"},
      {"valid multibyte kept", "{\"request\":{\"host\":\"h\xc3\xa9\"},\"status\":200}", true, "h\xc3\xa9"},
      {"invalid byte outside strings", "{\"request\":{\"host\":\"h\"},\"status\":200\xff}", false, ""},
      {"lone high surrogate escape", R"({"request":{"host":"a\ud800b"},"status":200})", true,
       "a" + fffd + "b"},
      {"lone low surrogate escape", R"({"request":{"host":"\udc00"},"status":200})", true, fffd},
      {"high surrogate then letter", R"({"request":{"host":"\ud800\u0041"},"status":200})", true, fffd + "A"},
      {"surrogate pair", R"({"request":{"host":"\ud83d\ude00"},"status":200})", true, "\U0001F600"},
      {"bad escape still rejected", "{\"request\":{\"host\":\"\\x\xff\"},\"status\":200}", false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = parseLine(c.line);
    ASSERT_EQ(e.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(e->request.host, c.host);
    }
  }
}

TEST(parseLine, NestingDepthLimit) {
  // The arrays sit under a key that no field has, so the limit is checked on a value that is only
  // skipped. The object around them counts as one level: 9999 arrays make 10000 and pass, 10000
  // make 10001 and fail.
  auto nested = [](int arrays) {
    return R"({"request":{"host":"h"},"status":200,"x":)" + std::string(arrays, '[') +
           std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(parseLine(nested(9999)));  // 10000 levels with the object
  EXPECT_FALSE(parseLine(nested(10000)));
}

TEST(parseLine, LongLines) {
  // One MiB of text in a single field, to make the parser's buffers grow far beyond the size of a
  // usual line.
  std::string big(1 << 20, 'a');
  auto e = parseLine(R"({"request":{"host":"h","uri":")" + big + R"("},"status":200})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->request.uri.size(), big.size());
  // The parser keeps working for short lines after a long one.
  EXPECT_TRUE(parseLine(R"({"request":{"host":"h"},"status":200})"));
}

TEST(parseLine, SeveralThreadsAtOnce) {
  // Each thread has its own parser.
  const std::string line = fixture("tls-h2.raw.json");
  std::vector<std::thread> threads;
  // One counter per thread, with the size fixed before the threads start, so that they write to
  // separate elements and need no lock.
  std::vector<int> counted(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while the threads run; the line and the
    // counters are shared by reference and outlive the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        auto e = parseLine(i % 2 ? line : R"({"request":{"host":"h"},"status":404})");
        // The two lines alternate, so a result left over from the previous line, or taken from
        // another thread, would often have the wrong status and miss the count.
        if (e && e->status == (i % 2 ? 200 : 404)) ++counted[t];
      }
    });
  }
  // The counters may be read only after all threads have been joined.
  for (auto& th : threads) th.join();
  for (int c : counted) EXPECT_EQ(c, 2000);
}

}  // namespace
}  // namespace brenvik::parser
