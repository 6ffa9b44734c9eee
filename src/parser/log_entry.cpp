#include "parser/log_entry.h"

#include <simdjson.h>

#include <cstring>
#include <iterator>

#include "parser/json_compat.h"
#include "parser/line_fields.h"
#include "parser/structural_scan.h"
#include "parser/text_space.h"

namespace brenvik::parser {

namespace {

namespace dom = simdjson::dom;

// The deepest nesting a standard decoder accepts.
constexpr std::size_t kMaxDepth = 10000;
constexpr std::size_t kInitialCapacity = 64 * 1024;

// The parsed document read straight from simdjson's tape, the layout its
// DOM elements wrap: one 64-bit word per value with the type in the top
// byte; a string's word holds an offset into the string buffer, where a
// 32-bit length precedes the bytes; a number's value is the next word; an
// object's or array's word holds the index just past its closing word.
// Walking it directly saves the element wrappers' repeated type checks.
struct Tape {
  const std::uint64_t* words;
  const std::uint8_t* strings;

  char type(std::size_t i) const { return char(words[i] >> 56); }
  std::string_view string(std::size_t i) const {
    const std::uint8_t* p = strings + (words[i] & simdjson::internal::JSON_VALUE_MASK);
    std::uint32_t length;
    std::memcpy(&length, p, sizeof length);
    return {reinterpret_cast<const char*>(p + sizeof length), length};
  }
  std::int64_t int64(std::size_t i) const { return std::int64_t(words[i + 1]); }
  std::uint64_t uint64(std::size_t i) const { return words[i + 1]; }
  double float64(std::size_t i) const {
    double d;
    std::memcpy(&d, &words[i + 1], sizeof d);
    return d;
  }
};

// One parser per thread, reused for every line. It copies each line into
// its own padded buffer, which grows to the longest line seen.
struct LineParser {
  dom::parser parser;
  bool ready = false;

  // inPlace: text is followed by kInPlacePadding readable bytes.
  simdjson::error_code parse(std::string_view text, bool inPlace = false) {
    if (!ready) {
      if (auto err = parser.allocate(kInitialCapacity, kMaxDepth)) return err;
      ready = true;
    }
    return parser.parse(text.data(), text.size(), !inPlace).error();
  }

  // Decodes text by the parser's first stage and scanLine, without the
  // document; false when that cannot tell that the line counts (the DOM
  // parse then decides), also for a line longer than the initial capacity.
  // Both read the line where it lies, padded or not: stage 1 reads its
  // input in whole blocks and the last part of one through a block of its
  // own, and scanLine reads nothing past the line's last byte.
  bool scan(std::string_view text, LineFields& fields) {
    if (!ready) {
      if (parser.allocate(kInitialCapacity, kMaxDepth)) return false;
      ready = true;
    }
    if (text.size() > kInitialCapacity || parser.implementation->capacity() < text.size()) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto& stages = *parser.implementation;
    if (stages.stage1(bytes, text.size(), simdjson::stage1_mode::regular)) return false;
    return scanLine(bytes, text.size(), stages.structural_indexes.get(), stages.n_structural_indexes, fields);
  }

  // The last successful parse's document.
  Tape tape() const { return {parser.doc.tape.get(), parser.doc.string_buf.get()}; }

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
// JSON type, and refuses any other type. The value's type (t.type(i)) comes
// from the caller, read once: a store into the decoded fields could alias
// the tape for all the compiler knows, so it would read it again.
bool readString(const Tape& t, std::size_t i, char type, std::string_view& out) {
  switch (type) {
    case '"':
      out = t.string(i);
      return true;
    case 'n':
      return true;
    default:
      return false;
  }
}

bool readFloat(const Tape& t, std::size_t i, char type, double& out) {
  switch (type) {
    case 'd':
      out = t.float64(i);
      return true;
    case 'l':
      out = double(t.int64(i));
      return true;
    case 'u':
      out = double(t.uint64(i));
      return true;
    case 'n':
      return true;
    default:
      return false;
  }
}

// Only an integer literal within the signed 64-bit range: the parser keeps
// literals with a fraction or an exponent as doubles and those above the
// signed range as unsigned.
bool readInt(const Tape& t, std::size_t i, char type, std::int64_t& out) {
  switch (type) {
    case 'l':
      out = t.int64(i);
      return true;
    case 'n':
      return true;
    default:
      return false;
  }
}

using Decoded = LineFields;

// Reads one field's value (at tape index v) into its member of the decoded
// fields.
using FieldReader = bool (*)(const Tape& t, std::size_t v, char type, Decoded& d);

template <std::string_view Decoded::*Member>
bool stringField(const Tape& t, std::size_t v, char type, Decoded& d) {
  return readString(t, v, type, d.*Member);
}
template <double Decoded::*Member>
bool floatField(const Tape& t, std::size_t v, char type, Decoded& d) {
  return readFloat(t, v, type, d.*Member);
}
template <std::int64_t Decoded::*Member>
bool intField(const Tape& t, std::size_t v, char type, Decoded& d) {
  return readInt(t, v, type, d.*Member);
}

// Reads the members of the object at tape index i: a key that names one of
// the Keys (FieldOf gives its index, the number of keys for none) is read
// by the reader at that index, any other key is skipped. The readers are
// template arguments so that each call is direct and inlines.
template <const auto& Keys, auto FieldOf, FieldReader... Readers>
bool readFields(const Tape& t, std::size_t i, Decoded& d) {
  static_assert(sizeof...(Readers) == std::size(Keys), "one reader per key");
  const std::size_t end = std::uint32_t(t.words[i]) - 1;  // its closing word
  for (std::size_t k = i + 1; k < end;) {
    const std::size_t v = k + 1;
    const std::uint64_t word = t.words[v];
    const char type = char(word >> 56);
    const std::size_t field = FieldOf(t.string(k));
    if (field < std::size(Keys)) {
      std::size_t index = 0;
      bool ok = true;
      // The first reader whose index is the field's, and no other.
      (void)((field == index++ && (ok = Readers(t, v, type, d), true)) || ...);
      if (!ok) return false;
    }
    // The value after this one, from the word already read: past a
    // container to its closing word, past a number to the word after its
    // value.
    switch (type) {
      case '[':
      case '{':
        k = std::uint32_t(word);
        break;
      case 'l':
      case 'u':
      case 'd':
        k = v + 2;
        break;
      default:
        k = v + 1;
    }
  }
  return true;
}

// Fills the request's fields from an object, keeping what an earlier
// "request" object set for keys this one lacks.
bool readRequest(const Tape& t, std::size_t i, char type, Decoded& req) {
  if (type == 'n') return true;
  if (type != '{') return false;
  return readFields<kRequestKeys, requestField, stringField<&Decoded::method>, stringField<&Decoded::uri>,
                    stringField<&Decoded::host>, stringField<&Decoded::proto>,
                    stringField<&Decoded::remoteIP>, stringField<&Decoded::clientIP>>(t, i, req);
}

// The root value of a parsed document is its second word, after the root
// marker.
bool decodeEntry(const Tape& t, Decoded& entry) {
  if (t.type(1) != '{') return false;
  return readFields<kEntryKeys, entryField, floatField<&Decoded::ts>, stringField<&Decoded::level>,
                    stringField<&Decoded::logger>, readRequest, floatField<&Decoded::duration>,
                    intField<&Decoded::size>, intField<&Decoded::status>>(t, 1, entry);
}

// errors for which the text may still be JSON that a standard decoder
// takes: invalid UTF-8, surrogate escapes, numbers beyond the parser's range.
bool mayBeRelaxed(simdjson::error_code err) {
  return err == simdjson::UTF8_ERROR || err == simdjson::STRING_ERROR || err == simdjson::NUMBER_ERROR;
}

}  // namespace

namespace {

// Decodes a line and, when it counts, hands the decoded fields to store
// while they still point into the parser's document. Returns whether the
// line counted.
static_assert(simdjson::SIMDJSON_PADDING <= kInPlacePadding,
              "the in-place parse reads up to SIMDJSON_PADDING bytes past a line");

template <class Store>
bool decodeLine(std::string_view line, bool inPlace, Store&& store) {
  std::string_view text = line;
  LineParser& lp = lineParser();
  simdjson::error_code err;
  // Lines as Caddy writes them need no trimming: they start and end with
  // their object. The end is looked at after the parse, which has brought it
  // into the cache (looked at first, it costs a wait for memory of its own);
  // a line that needed trimming after all is parsed again, trimmed. Trimming
  // only moves the end back: the padding after the line still follows.
  if (!text.empty() && text.front() == '{') {
    // Most lines: stage 1 and a scan of its positions, no document.
    LineFields fields;
    if (lp.scan(text, fields) && !fields.host.empty() && fields.status != 0) {
      store(fields);
      return true;
    }
    err = lp.parse(text, inPlace);
    if (text.back() != '}') {
      text = trimSpace(text);
      err = lp.parse(text, inPlace);
    }
  } else {
    text = trimSpace(text);
    if (text.empty() || text.front() != '{') return false;
    err = lp.parse(text, inPlace);
  }
  std::string relaxed;
  if (err && mayBeRelaxed(err)) {
    if (auto rewritten = relaxForStrictParser(text)) {
      relaxed = std::move(*rewritten);
      err = lp.parse(relaxed);
    }
  }
  Decoded d;
  bool counts = !err && decodeEntry(lp.tape(), d) && !d.host.empty() && d.status != 0;
  if (counts) store(d);
  lp.shrink(text.size());
  return counts;
}

}  // namespace

std::optional<LogEntry> parseLine(std::string_view line) {
  std::optional<LogEntry> entry;
  decodeLine(line, false, [&](const Decoded& d) {
    entry.emplace(d.ts, std::string(d.level), std::string(d.logger),
                  LogRequest{std::string(d.method), std::string(d.uri), std::string(d.host),
                             std::string(d.proto), std::string(d.remoteIP), std::string(d.clientIP)},
                  d.duration, d.size, d.status);
  });
  return entry;
}

namespace {

// The first and the last kSize bytes of n, kSize <= n <= 2 * kSize.
template <std::size_t kSize>
void copyEnds(char* d, const char* s, std::size_t n) {
  char head[kSize], tail[kSize];
  std::memcpy(head, s, kSize);
  std::memcpy(tail, s + n - kSize, kSize);
  std::memcpy(d, head, kSize);
  std::memcpy(d + n - kSize, tail, kSize);
}

// n bytes from s to d, neither range overlapping the other, up to 64 of
// them inline: the first and the last 4, 8, 16 or 32 bytes (moves of a
// fixed size, which the compiler makes single loads and stores), which
// between them cover all n; more through memcpy. An entry's texts are
// mostly short, and a call to memcpy for each costs more than the copy.
void copyText(char* d, const char* s, std::size_t n) {
  if (n <= 16) {
    if (n >= 8) {
      copyEnds<8>(d, s, n);
    } else if (n >= 4) {
      copyEnds<4>(d, s, n);
    } else if (n != 0) {
      d[0] = s[0];
      d[n / 2] = s[n / 2];
      d[n - 1] = s[n - 1];
    }
  } else if (n <= 32) {
    copyEnds<16>(d, s, n);
  } else if (n <= 64) {
    copyEnds<32>(d, s, n);
  } else {
    std::memcpy(d, s, n);
  }
}

// text = value, without assign's general path (overlap checks, a
// replacement in the middle): the value never lies inside the string, and
// a reused entry's strings nearly always have the room already. The size
// handed to the callback is not used: libstdc++ 12 passes the grown
// capacity there, not the size asked for.
void storeText(std::string& text, std::string_view value) {
  text.resize_and_overwrite(value.size(), [&value](char* p, std::size_t) {
    copyText(p, value.data(), value.size());
    return value.size();
  });
}

void store(const Decoded& d, LogEntry& entry) {
  entry.timestamp = d.ts;
  storeText(entry.level, d.level);
  storeText(entry.logger, d.logger);
  storeText(entry.request.method, d.method);
  storeText(entry.request.uri, d.uri);
  storeText(entry.request.host, d.host);
  storeText(entry.request.proto, d.proto);
  storeText(entry.request.remoteIP, d.remoteIP);
  storeText(entry.request.clientIP, d.clientIP);
  entry.duration = d.duration;
  entry.size = d.size;
  entry.status = d.status;
}

}  // namespace

bool parseLine(std::string_view line, LogEntry& entry) {
  return decodeLine(line, false, [&](const Decoded& d) { store(d, entry); });
}

bool parseLine(std::string_view line, LogEntry& entry, std::size_t readablePastEnd) {
  return decodeLine(line, readablePastEnd >= kInPlacePadding, [&](const Decoded& d) { store(d, entry); });
}

}  // namespace brenvik::parser
