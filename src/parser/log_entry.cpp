#include "parser/log_entry.h"

#include <simdjson.h>

#include <cstring>

#include "parser/json_compat.h"
#include "parser/json_keys.h"
#include "parser/text_space.h"

namespace brenvik::parser {

namespace {

namespace dom = simdjson::dom;
using simdjson::dom::element_type;

// The deepest nesting a standard decoder accepts.
constexpr std::size_t kMaxDepth = 10000;
constexpr std::size_t kInitialCapacity = 64 * 1024;

// One parser per thread, reused for every line. It copies each line into
// its own padded buffer, which grows to the longest line seen.
struct LineParser {
  dom::parser parser;
  bool ready = false;

  simdjson::error_code parse(std::string_view text, dom::element& root) {
    if (!ready) {
      if (auto err = parser.allocate(kInitialCapacity, kMaxDepth)) return err;
      ready = true;
    }
    return parser.parse(text.data(), text.size(), true).get(root);
  }

  // After a line much longer than usual, gives the memory its parse took
  // back. Any element of the last parse is invalid afterwards.
  void shrink(std::size_t lastLength) {
    if (lastLength <= kInitialCapacity) return;
    parser = dom::parser();
    ready = false;
  }
};

LineParser& lineParser() {
  thread_local LineParser instance;
  return instance;
}

// Each reader leaves the field alone for null, stores a value of the right
// JSON type, and refuses any other type.
bool readString(dom::element v, std::string_view& out) {
  switch (v.type()) {
    case element_type::STRING:
      out = v.get_string().value_unsafe();
      return true;
    case element_type::NULL_VALUE:
      return true;
    default:
      return false;
  }
}

bool readFloat(dom::element v, double& out) {
  switch (v.type()) {
    case element_type::DOUBLE:
      out = v.get_double().value_unsafe();
      return true;
    case element_type::INT64:
      out = double(v.get_int64().value_unsafe());
      return true;
    case element_type::UINT64:
      out = double(v.get_uint64().value_unsafe());
      return true;
    case element_type::NULL_VALUE:
      return true;
    default:
      return false;
  }
}

// Only an integer literal within the signed 64-bit range: the parser keeps
// literals with a fraction or an exponent as doubles and those above the
// signed range as unsigned.
bool readInt(dom::element v, std::int64_t& out) {
  switch (v.type()) {
    case element_type::INT64:
      out = v.get_int64().value_unsafe();
      return true;
    case element_type::NULL_VALUE:
      return true;
    default:
      return false;
  }
}

// key == name for a key already known to have the name's length; the
// fixed length lets the compiler inline the comparison.
template <std::size_t N>
bool same(const char* key, const char (&name)[N]) {
  return std::memcmp(key, name, N - 1) == 0;
}

constexpr std::string_view kRequestKeys[] = {"method", "uri", "host", "proto", "remote_ip"};
constexpr std::uint32_t kRequestLetters = firstLetters(kRequestKeys);

// Index into kRequestKeys: an exact match first, else a folded one.
std::size_t requestField(std::string_view key) {
  const char* k = key.data();
  switch (key.size()) {
    case 3: if (same(k, "uri")) return 1; break;
    case 4: if (same(k, "host")) return 2; break;
    case 5: if (same(k, "proto")) return 3; break;
    case 6: if (same(k, "method")) return 0; break;
    case 9: if (same(k, "remote_ip")) return 4; break;
    default: break;
  }
  return matchFolded(key, kRequestKeys, kRequestLetters);
}

// The decoded fields, texts still inside the parser's document: strings are
// made only for a line that counts.
struct Decoded {
  double ts = 0;
  double duration = 0;
  std::int64_t size = 0;
  std::int64_t status = 0;
  std::string_view level, logger, method, uri, host, proto, remoteIP;
};

// Fills the request's fields from an object, keeping what an earlier
// "request" object set for keys this one lacks.
bool readRequest(dom::element v, Decoded& req) {
  if (v.type() == element_type::NULL_VALUE) return true;
  dom::object object;
  if (v.get_object().get(object)) return false;
  for (auto field : object) {
    bool ok = true;
    switch (requestField(field.key)) {
      case 0: ok = readString(field.value, req.method); break;
      case 1: ok = readString(field.value, req.uri); break;
      case 2: ok = readString(field.value, req.host); break;
      case 3: ok = readString(field.value, req.proto); break;
      case 4: ok = readString(field.value, req.remoteIP); break;
      default: break;
    }
    if (!ok) return false;
  }
  return true;
}

constexpr std::string_view kEntryKeys[] = {"ts",       "level", "logger", "request",
                                           "duration", "size",  "status"};
constexpr std::uint32_t kEntryLetters = firstLetters(kEntryKeys);

// Index into kEntryKeys: an exact match first, else a folded one.
std::size_t entryField(std::string_view key) {
  const char* k = key.data();
  switch (key.size()) {
    case 2: if (same(k, "ts")) return 0; break;
    case 4: if (same(k, "size")) return 5; break;
    case 5: if (same(k, "level")) return 1; break;
    case 6:
      if (same(k, "status")) return 6;
      if (same(k, "logger")) return 2;
      break;
    case 7: if (same(k, "request")) return 3; break;
    case 8: if (same(k, "duration")) return 4; break;
    default: break;
  }
  return matchFolded(key, kEntryKeys, kEntryLetters);
}

bool decodeEntry(dom::element root, Decoded& entry) {
  dom::object object;
  if (root.get_object().get(object)) return false;
  for (auto field : object) {
    bool ok = true;
    switch (entryField(field.key)) {
      case 0: ok = readFloat(field.value, entry.ts); break;
      case 1: ok = readString(field.value, entry.level); break;
      case 2: ok = readString(field.value, entry.logger); break;
      case 3: ok = readRequest(field.value, entry); break;
      case 4: ok = readFloat(field.value, entry.duration); break;
      case 5: ok = readInt(field.value, entry.size); break;
      case 6: ok = readInt(field.value, entry.status); break;
      default: break;
    }
    if (!ok) return false;
  }
  return true;
}

// Errors for which the text may still be JSON that a standard decoder
// takes: invalid UTF-8, surrogate escapes, numbers beyond the parser's range.
bool mayBeRelaxed(simdjson::error_code err) {
  return err == simdjson::UTF8_ERROR || err == simdjson::STRING_ERROR ||
         err == simdjson::NUMBER_ERROR;
}

}  // namespace

namespace {

// Decodes a line and, when it counts, hands the decoded fields to store
// while they still point into the parser's document. Returns whether the
// line counted.
template <class Store>
bool decodeLine(std::string_view line, Store&& store) {
  std::string_view text = line;
  // Lines as Caddy writes them need no trimming.
  if (text.empty() || text.front() != '{' || text.back() != '}') text = trimSpace(text);
  if (text.empty() || text.front() != '{') return false;

  LineParser& lp = lineParser();
  dom::element root;
  simdjson::error_code err = lp.parse(text, root);
  std::string relaxed;
  if (err && mayBeRelaxed(err)) {
    if (auto rewritten = relaxForStrictParser(text)) {
      relaxed = std::move(*rewritten);
      err = lp.parse(relaxed, root);
    }
  }
  Decoded d;
  bool counts = !err && decodeEntry(root, d) && !d.host.empty() && d.status != 0;
  if (counts) store(d);
  lp.shrink(text.size());
  return counts;
}

}  // namespace

std::optional<LogEntry> ParseLine(std::string_view line) {
  std::optional<LogEntry> entry;
  decodeLine(line, [&](const Decoded& d) {
    entry.emplace(d.ts, std::string(d.level), std::string(d.logger),
                  LogRequest{std::string(d.method), std::string(d.uri), std::string(d.host),
                             std::string(d.proto), std::string(d.remoteIP)},
                  d.duration, d.size, d.status);
  });
  return entry;
}

bool ParseLine(std::string_view line, LogEntry& entry) {
  return decodeLine(line, [&](const Decoded& d) {
    entry.Timestamp = d.ts;
    entry.Level.assign(d.level);
    entry.Logger.assign(d.logger);
    entry.Request.Method.assign(d.method);
    entry.Request.URI.assign(d.uri);
    entry.Request.Host.assign(d.host);
    entry.Request.Proto.assign(d.proto);
    entry.Request.RemoteIP.assign(d.remoteIP);
    entry.Duration = d.duration;
    entry.Size = d.size;
    entry.Status = d.status;
  });
}

}  // namespace brenvik::parser
