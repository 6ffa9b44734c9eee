#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brenvik::parser {

// The request as Caddy logged it ("request" object of an access-log line).
struct LogRequest {
  std::string method;    // "method"
  std::string uri;       // "uri"
  std::string host;      // "host"
  std::string proto;     // "proto"
  std::string remoteIP;  // "remote_ip"
  std::string clientIP;  // "client_ip": the client behind trusted proxies (Caddy 2.7 on), or empty

  // The address to rank: client_ip when the line has a non-empty one, else remote_ip.
  const std::string& address() const { return clientIP.empty() ? remoteIP : clientIP; }
};

// One decoded access-log line. Missing fields keep their zero value.
struct LogEntry {
  double timestamp = 0;     // "ts", Unix seconds with fraction
  std::string level;        // "level"
  std::string logger;       // "logger"
  LogRequest request;       // "request"
  double duration = 0;      // "duration", seconds
  std::int64_t size = 0;    // "size", response body bytes
  std::int64_t status = 0;  // "status"
};

// Decodes one line (without its line feed); nullopt when the line is not a
// request: not a single JSON object, a field of the wrong type, an empty
// request host or a zero status.
std::optional<LogEntry> parseLine(std::string_view line);

// The same decoding into an entry the caller keeps: every field is
// overwritten when the line counts (true), nothing is touched when it does
// not (false). Reusing one entry for a run of lines reuses its strings'
// storage, so a steady stream decodes without allocating.
bool parseLine(std::string_view line, LogEntry& entry);

// Bytes after a line that let the decoder read it where it lies: the
// validating parser reads up to this far past its input (what the bytes hold
// does not matter, and no result depends on them).
inline constexpr std::size_t kInPlacePadding = 64;

// The same decoding of a line with readablePastEnd readable bytes after it
// in memory: from kInPlacePadding on, the line is parsed in place instead of
// being copied into the parser's own padded buffer first.
bool parseLine(std::string_view line, LogEntry& entry, std::size_t readablePastEnd);

}  // namespace brenvik::parser
