#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "parser/json_keys.h"

namespace brenvik::parser {

// The fields of an access-log line that a LogEntry takes, its texts still
// inside the decoder's buffers (a document's strings or the line itself):
// strings are made only for a line that counts.
struct LineFields {
  double ts = 0;
  double duration = 0;
  std::int64_t size = 0;
  std::int64_t status = 0;
  std::string_view level, logger, method, uri, host, proto, remoteIP;
  std::string_view clientIP;
};

namespace lineKeys {

// key == name for a key already known to have the name's length; the
// fixed length lets the compiler inline the comparison.
template <std::size_t N>
bool same(const char* key, const char (&name)[N]) {
  return std::memcmp(key, name, N - 1) == 0;
}

}  // namespace lineKeys

inline constexpr std::string_view kRequestKeys[] = {"method", "uri",       "host",
                                                    "proto",  "remote_ip", "client_ip"};
inline constexpr std::uint32_t kRequestLetters = firstLetters(kRequestKeys);

// Index into kRequestKeys of a key of the "request" object: an exact match
// first, else a folded one. The other keys Caddy writes in a request are
// matched exactly too (none, the size of kRequestKeys), which spares them
// the folded match: all in lower case ASCII, they fold to no field.
inline std::size_t requestField(std::string_view key) {
  using lineKeys::same;
  constexpr std::size_t kNone = std::size(kRequestKeys);
  const char* k = key.data();
  switch (key.size()) {
    case 3:
      if (same(k, "uri")) return 1;
      if (same(k, "tls")) return kNone;
      break;
    case 4:
      if (same(k, "host")) return 2;
      break;
    case 5:
      if (same(k, "proto")) return 3;
      break;
    case 6:
      if (same(k, "method")) return 0;
      break;
    case 7:
      if (same(k, "headers")) return kNone;
      break;
    case 9:
      if (same(k, "remote_ip")) return 4;
      if (same(k, "client_ip")) return 5;
      break;
    case 11:
      if (same(k, "remote_port")) return kNone;
      break;
    default:
      break;
  }
  return matchFolded(key, kRequestKeys, kRequestLetters);
}

inline constexpr std::string_view kEntryKeys[] = {"ts",       "level", "logger", "request",
                                                  "duration", "size",  "status"};
inline constexpr std::uint32_t kEntryLetters = firstLetters(kEntryKeys);

// Index into kEntryKeys of a top-level key: an exact match first, else a
// folded one; Caddy's other top-level keys exactly, as none (see
// requestField).
inline std::size_t entryField(std::string_view key) {
  using lineKeys::same;
  constexpr std::size_t kNone = std::size(kEntryKeys);
  const char* k = key.data();
  switch (key.size()) {
    case 2:
      if (same(k, "ts")) return 0;
      break;
    case 3:
      if (same(k, "msg")) return kNone;
      break;
    case 4:
      if (same(k, "size")) return 5;
      break;
    case 5:
      if (same(k, "level")) return 1;
      break;
    case 6:
      if (same(k, "status")) return 6;
      if (same(k, "logger")) return 2;
      break;
    case 7:
      if (same(k, "request")) return 3;
      if (same(k, "user_id")) return kNone;
      break;
    case 8:
      if (same(k, "duration")) return 4;
      break;
    case 10:
      if (same(k, "bytes_read")) return kNone;
      break;
    case 12:
      if (same(k, "resp_headers")) return kNone;
      break;
    default:
      break;
  }
  return matchFolded(key, kEntryKeys, kEntryLetters);
}

}  // namespace brenvik::parser
