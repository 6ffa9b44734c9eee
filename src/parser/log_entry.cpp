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

// One parser and one padded copy buffer per thread, reused for every line.
struct LineParser {
  dom::parser parser;
  std::string buffer;
  bool ready = false;

  simdjson::error_code parse(std::string_view text, dom::element& root) {
    if (!ready) {
      if (auto err = parser.allocate(kInitialCapacity, kMaxDepth)) return err;
      ready = true;
    }
    if (buffer.size() < text.size() + simdjson::SIMDJSON_PADDING) {
      buffer.resize(text.size() + simdjson::SIMDJSON_PADDING);
    }
    std::memcpy(buffer.data(), text.data(), text.size());
    return parser.parse(buffer.data(), text.size(), false).get(root);
  }
};

LineParser& lineParser() {
  thread_local LineParser instance;
  return instance;
}

// Each reader leaves the field alone for null, stores a value of the right
// JSON type, and refuses any other type.
bool readString(dom::element v, std::string& out) {
  switch (v.type()) {
    case element_type::STRING:
      out.assign(v.get_string().value_unsafe());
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

constexpr std::string_view kRequestKeys[] = {"method", "uri", "host", "proto", "remote_ip"};

// Fills the request's fields from an object, keeping what an earlier
// "request" object set for keys this one lacks.
bool readRequest(dom::element v, LogRequest& req) {
  if (v.type() == element_type::NULL_VALUE) return true;
  dom::object object;
  if (v.get_object().get(object)) return false;
  for (auto field : object) {
    bool ok = true;
    switch (matchKey(field.key, kRequestKeys)) {
      case 0: ok = readString(field.value, req.Method); break;
      case 1: ok = readString(field.value, req.URI); break;
      case 2: ok = readString(field.value, req.Host); break;
      case 3: ok = readString(field.value, req.Proto); break;
      case 4: ok = readString(field.value, req.RemoteIP); break;
      default: break;
    }
    if (!ok) return false;
  }
  return true;
}

constexpr std::string_view kEntryKeys[] = {"ts",       "level", "logger", "request",
                                           "duration", "size",  "status"};

bool decodeEntry(dom::element root, LogEntry& entry) {
  dom::object object;
  if (root.get_object().get(object)) return false;
  for (auto field : object) {
    bool ok = true;
    switch (matchKey(field.key, kEntryKeys)) {
      case 0: ok = readFloat(field.value, entry.Timestamp); break;
      case 1: ok = readString(field.value, entry.Level); break;
      case 2: ok = readString(field.value, entry.Logger); break;
      case 3: ok = readRequest(field.value, entry.Request); break;
      case 4: ok = readFloat(field.value, entry.Duration); break;
      case 5: ok = readInt(field.value, entry.Size); break;
      case 6: ok = readInt(field.value, entry.Status); break;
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

std::optional<LogEntry> ParseLine(std::string_view line) {
  std::string_view text = trimSpace(line);
  if (text.empty() || text.front() != '{') return std::nullopt;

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
  if (err) return std::nullopt;

  LogEntry entry;
  if (!decodeEntry(root, entry)) return std::nullopt;
  if (entry.Request.Host.empty() || entry.Status == 0) return std::nullopt;
  return entry;
}

}  // namespace brenvik::parser
