// ParseLine on any line: both overloads agree (the reusing one, fed an entry
// left over from earlier inputs, gives the fresh one's entry, and leaves the
// entry alone when the line does not count), a counted line has a host and a
// status, and every decoded text is valid UTF-8.
#include <cstring>

#include "fuzz_check.h"
#include "parser/log_entry.h"

namespace {

using brenvik::fuzz::isValidUTF8;
using brenvik::parser::LogEntry;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const LogEntry& a, const LogEntry& b) {
  return sameBits(a.Timestamp, b.Timestamp) && a.Level == b.Level && a.Logger == b.Logger &&
         a.Request.Method == b.Request.Method && a.Request.URI == b.Request.URI &&
         a.Request.Host == b.Request.Host && a.Request.Proto == b.Request.Proto &&
         a.Request.RemoteIP == b.Request.RemoteIP && sameBits(a.Duration, b.Duration) && a.Size == b.Size &&
         a.Status == b.Status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = brenvik::fuzz::asText(data, size);
  // Kept across inputs, so the reusing overload meets entries of every shape.
  static LogEntry reused;

  const std::optional<LogEntry> fresh = brenvik::parser::ParseLine(line);
  const LogEntry before = reused;
  const bool counted = brenvik::parser::ParseLine(line, reused);
  FUZZ_CHECK(counted == fresh.has_value());
  if (!counted) {
    FUZZ_CHECK(same(reused, before));
    return 0;
  }
  FUZZ_CHECK(same(reused, *fresh));
  const LogEntry& e = *fresh;
  FUZZ_CHECK(!e.Request.Host.empty() && e.Status != 0);
  for (const std::string* text : {&e.Level, &e.Logger, &e.Request.Method, &e.Request.URI, &e.Request.Host,
                                  &e.Request.Proto, &e.Request.RemoteIP}) {
    FUZZ_CHECK(isValidUTF8(*text));
  }
  return 0;
}
