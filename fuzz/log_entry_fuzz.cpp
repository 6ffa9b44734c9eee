// parseLine on any line: the overloads agree (the reusing one, fed an entry
// left over from earlier inputs, gives the fresh one's entry, and leaves the
// entry alone when the line does not count; the in-place one, with bytes
// after the line that would close a string or an object, decides and
// decodes the same), a counted line has a host and a status, and every
// decoded text is valid UTF-8.
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "parser/log_entry.h"

namespace {

using brenvik::fuzz::isValidUTF8;
using brenvik::parser::LogEntry;

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const LogEntry& a, const LogEntry& b) {
  return sameBits(a.timestamp, b.timestamp) && a.level == b.level && a.logger == b.logger &&
         a.request.method == b.request.method && a.request.uri == b.request.uri &&
         a.request.host == b.request.host && a.request.proto == b.request.proto &&
         a.request.remoteIP == b.request.remoteIP && a.request.clientIP == b.request.clientIP &&
         sameBits(a.duration, b.duration) && a.size == b.size && a.status == b.status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line = brenvik::fuzz::asText(data, size);
  // Kept across inputs, so the reusing overload meets entries of every shape.
  static LogEntry reused;

  const std::optional<LogEntry> fresh = brenvik::parser::parseLine(line);
  const LogEntry before = reused;
  const bool counted = brenvik::parser::parseLine(line, reused);
  // The line where a batch holds it, followed by the padding, filled here
  // with what would change the document if the parser took it for input.
  std::vector<char> padded(line.begin(), line.end());
  for (std::size_t i = 0; i < brenvik::parser::kInPlacePadding; ++i) padded.push_back("\"}]\\ 1,"[i % 7]);
  LogEntry inPlace;
  const bool inPlaceCounted = brenvik::parser::parseLine(std::string_view(padded.data(), line.size()),
                                                         inPlace, brenvik::parser::kInPlacePadding);
  FUZZ_CHECK(inPlaceCounted == fresh.has_value());
  if (inPlaceCounted) FUZZ_CHECK(same(inPlace, *fresh));
  FUZZ_CHECK(counted == fresh.has_value());
  if (!counted) {
    FUZZ_CHECK(same(reused, before));
    return 0;
  }
  FUZZ_CHECK(same(reused, *fresh));

  const LogEntry& e = *fresh;
  FUZZ_CHECK(!e.request.host.empty() && e.status != 0);
  for (const std::string* text : {&e.level, &e.logger, &e.request.method, &e.request.uri, &e.request.host,
                                  &e.request.proto, &e.request.remoteIP, &e.request.clientIP}) {
    FUZZ_CHECK(isValidUTF8(*text));
  }
  return 0;
}
