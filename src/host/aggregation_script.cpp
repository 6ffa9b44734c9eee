/*
 * Builds the shell script that runs the aggregation on the host. deriveAggregationPaths splits the
 * log path into names, escapeFindPattern makes them literal for find, and choiceValue and
 * choiceKey encode an optional host choice. buildAggregationScript writes the results as
 * assignments and puts the fixed script after them, so that its variables are set before it reads
 * them.
 */
#include "host/aggregation_script.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <botan/hash.h>
#include <botan/hex.h>

#include "core/shell_quote.h"
#include "core/utf8.h"

namespace brenvik::host {

namespace {

bool isAsciiAlnum(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Length of the character at text[i], 1 for a byte that starts no valid
// character (so a stray byte still counts as one).
std::size_t characterLength(std::string_view text, std::size_t i) {
  const UTF8Char c = decodeUTF8(text, i);
  return c.status == UTF8Status::kValid ? c.length : 1;
}

// Gives one '_' per character, not per byte: "/log/é.txt" becomes "_log___txt", with the two bytes
// of é as a single '_'.
std::string fileKey(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  for (std::size_t i = 0; i < path.size();) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (isAsciiAlnum(c)) {
      key += path[i];
      ++i;
    } else {
      key += '_';
      i += characterLength(path, i);
    }
  }
  return key;
}

char choiceLetter(const HostChoice& choice) { return choice.prefix ? 'p' : 'h'; }

}  // namespace

// Escapes first and hex-encodes second, so the digits decode to the escaped form. The exact host
// "a" plus a line feed gives h615c6e. Doubling the backslash keeps a real backslash followed by n
// (5c5c6e) apart from a line feed (5c6e).
std::string choiceValue(const HostChoice& choice) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (char c : choice.text) {
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      case '\t':
        escaped += "\\t";
        break;
      case '\0':
        escaped += "\\0";
        break;
      default:
        escaped += c;
    }
  }
  // The letter is there even for empty text, so a choice always differs from the empty value that
  // stands for no choice.
  std::string out(1, choiceLetter(choice));
  for (char c : escaped) {
    const auto byte = static_cast<unsigned char>(c);
    out += kHex[byte >> 4];
    out += kHex[byte & 15];
  }
  return out;
}

std::string choiceKey(const HostChoice& choice) {
  // The letter is hashed too, so the host "web" and the prefix "web" get different keys.
  const std::string input = choiceLetter(choice) + choice.text;
  std::unique_ptr<Botan::HashFunction> sha = Botan::HashFunction::create("SHA-256");
  if (!sha) {  // not in this Botan: a weaker key still keeps choices apart
    const std::size_t h = std::hash<std::string>{}(input);
    // Uses choiceValue as a hex encoder for the raw bytes of h; substr(1) drops the leading
    // letter.
    return choiceValue({std::string(reinterpret_cast<const char*>(&h), sizeof h), false}).substr(1);
  }
  sha->update(input);
  const Botan::secure_vector<std::uint8_t> digest = sha->final();
  // The first 16 of the digest's 32 bytes give 32 digits; false selects lower case.
  return Botan::hex_encode(digest.data(), 16, false);
}

std::string escapeFindPattern(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

AggregationPaths deriveAggregationPaths(std::string_view logPath, int days) {
  AggregationPaths p;
  const auto slash = logPath.rfind('/');
  if (slash == std::string_view::npos) {
    p.directory = "/";
    p.baseName = std::string(logPath);
  } else {
    // For "/x.log" the text before the slash is empty, so the root is named outright.
    p.directory = slash == 0 ? std::string("/") : std::string(logPath.substr(0, slash));
    p.baseName = std::string(logPath.substr(slash + 1));
  }
  const auto dot = p.baseName.rfind('.');
  // "access.log" splits into "access" and ".log", while ".log" is all stem. The extension keeps
  // its dot, so stem and extension join up again unchanged.
  if (dot == std::string::npos || dot == 0) {
    p.stem = p.baseName;
  } else {
    p.stem = p.baseName.substr(0, dot);
    p.extension = p.baseName.substr(dot);
  }
  p.key = fileKey(logPath);
  p.cacheName = std::string(kCacheVersion) + "-" + p.key + ".cache";
  // Widened before the addition, so the largest int does not overflow.
  p.lookBackDays = static_cast<std::int64_t>(days) + 1;
  return p;
}

std::string cacheDirectory(long uid) { return "/tmp/brenvik-" + std::to_string(uid); }

// The script is an assignment per value, each one single-quoted word,
// then the fixed text of aggregate.sh, which reads the values only as "$name" expansions.
std::string buildAggregationScript(std::string_view logPath, int days, std::string_view awk,
                                   const std::optional<HostChoice>& choice) {
  const AggregationPaths p = deriveAggregationPaths(logPath, days);
  // Escaping comes before the wildcards are added below, so only those act as patterns: access.log
  // gives access.log.*, access-*.log and access-*.log.gz.
  const std::string base = escapeFindPattern(p.baseName);
  const std::string stem = escapeFindPattern(p.stem);
  const std::string ext = escapeFindPattern(p.extension);
  const std::pair<std::string_view, std::string> values[] = {
      {"awk_program", std::string(kAggregationAwkProgram)},
      {"log_dir", p.directory},
      {"live_log", std::string(logPath)},
      {"name_numbered", base + ".*"},
      {"name_dated", stem + "-*" + ext},
      {"name_dated_gz", stem + "-*" + ext + ".gz"},
      {"live_key", p.key},
      {"cache_version", std::string(kCacheVersion)},
      {"look_back_days", std::to_string(p.lookBackDays)},
      {"awk_command", std::string(awk)},
      {"choice", choice ? choiceValue(*choice) : std::string()},
      {"choice_key", choice ? choiceKey(*choice) : std::string()},
  };

  std::string s;
  s.reserve(kAggregationAwkProgram.size() + kAggregationShellScript.size() + 1024);
  for (const auto& [name, value] : values) {
    s += name;
    s += '=';
    // Line feeds inside a value stay within its quotes, so a program of many lines is still one
    // assignment.
    s += shellQuote(value);
    s += '\n';
  }
  s += kAggregationShellScript;
  return s;
}

}  // namespace brenvik::host
