// parseLine of this tree beside parseLine of another revision: both must
// count the same lines and decode them to the same bits, copied and in
// place. fuzz/decoder_diff.sh builds it with the other revision's parser
// under the namespace brenvik_old (BRENVIK_OLD_SRC: that revision's src/).
//
//   decoder_diff DIR... < LINES
//
// Inputs: every file under each DIR whole and line by line (the fuzz
// corpus, a fuzz run's corpus, the Caddy fixtures), then each line of
// standard input (generated lines) as it is and in six mutations of one to
// three edits each: a bit flipped, a letter put in upper case, a value or a
// fragment inserted (null, numbers beyond the parser's range, a folded
// letter, invalid UTF-8, a lone surrogate escape, a quote or a brace,
// broken literals, numbers and escapes), a member's value replaced (also by
// numbers near the ends of a field's range and escaped texts), the line cut
// short, a member written twice.
// Prints the first differences and a summary; exits 1 when any differ.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "parser/log_entry.h"

#define brenvik brenvik_old
#include BRENVIK_OLD_LOG_ENTRY_H
#undef brenvik

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool same(const brenvik::parser::LogEntry& a, const brenvik_old::parser::LogEntry& b) {
  return sameBits(a.timestamp, b.timestamp) && a.level == b.level && a.logger == b.logger &&
         a.request.method == b.request.method && a.request.uri == b.request.uri &&
         a.request.host == b.request.host && a.request.proto == b.request.proto &&
         a.request.remoteIP == b.request.remoteIP && a.request.clientIP == b.request.clientIP &&
         sameBits(a.duration, b.duration) && a.size == b.size && a.status == b.status;
}

struct Tally {
  long inputs = 0;
  long counted = 0;
  long differ = 0;
};

void report(Tally& tally, const char* how, const std::string& line) {
  if (++tally.differ <= 10) std::printf("differ (%s): %s\n", how, line.substr(0, 400).c_str());
}

void check(Tally& tally, const std::string& line) {
  ++tally.inputs;
  brenvik::parser::LogEntry now;
  brenvik_old::parser::LogEntry before;
  const bool counts = brenvik::parser::parseLine(line, now);
  tally.counted += counts;
  if (counts != brenvik_old::parser::parseLine(line, before) || (counts && !same(now, before)))
    report(tally, "copied", line);
  // In place, with padding that would change the document if it were read.
  std::string padded = line + std::string(brenvik::parser::kInPlacePadding, '"');
  const std::string_view inPlace(padded.data(), line.size());
  brenvik::parser::LogEntry nowInPlace;
  brenvik_old::parser::LogEntry beforeInPlace;
  const bool countsInPlace =
      brenvik::parser::parseLine(inPlace, nowInPlace, brenvik::parser::kInPlacePadding);
  if (countsInPlace !=
          brenvik_old::parser::parseLine(inPlace, beforeInPlace, brenvik::parser::kInPlacePadding) ||
      (countsInPlace && !same(nowInPlace, beforeInPlace)))
    report(tally, "in place", line);
}

const char* const kFragments[] = {
    "null", "\"x\"", "1.5", "-0", "[]", "{}", "true", "1e400", "\"\\u00e9\"", "\xC5\xBF", "\xE2\x84\xAA",
    "\xff", "\"", ",", "}", "\\ud800", "99999999999999999999",
    // Near the edges of what a scan of stage 1's positions decides alone.
    "tru", "nulll", "1.", ".5", "1e", "01", "-", "\\", "\\x", "\\u12G4", "\\u00", "\\udc00", "\t", "1e250",
    "1e-251", "123456789012345678", "-1234567890123456789", "18446744073709551615", "-0.0", ":", "[1,]", ",}",
    "\" \"", "{}x"};
constexpr std::size_t kValues = 8;  // the first fragments are whole values

// What a member's value is replaced by: the whole values above, and values
// a field reads near the edges of its type.
const char* const kReplacements[] = {"null",
                                     "\"x\"",
                                     "1.5",
                                     "-0",
                                     "[]",
                                     "{}",
                                     "true",
                                     "1e400",
                                     "1E5",
                                     "0.1e-5",
                                     "-0.0",
                                     "1e250",
                                     "2.5e-250",
                                     "123456789012345678",
                                     "-1234567890123456789",
                                     "9223372036854775807",
                                     "9223372036854775808",
                                     "18446744073709551616",
                                     "1797780741.84223201234567890123",
                                     "\"\\u00e9x\"",
                                     "\"a\\\"b\"",
                                     "\"\\ud83d\\ude00\"",
                                     "[1,[2,{\"a\":[]}]]",
                                     "{\"a\":{\"b\":null}}"};

std::string mutate(std::string s, std::mt19937_64& rng) {
  const int edits = 1 + int(rng() % 3);
  for (int k = 0; k < edits && !s.empty(); ++k) {
    const std::size_t at = rng() % s.size();
    switch (rng() % 6) {
      case 0:
        s[at] = char(s[at] ^ (1 << (rng() % 8)));
        break;
      case 1:
        if (s[at] >= 'a' && s[at] <= 'z') s[at] = char(s[at] - 'a' + 'A');
        break;
      case 2:
        s.insert(at, kFragments[rng() % std::size(kFragments)]);
        break;
      case 3: {
        const std::size_t colon = s.find("\":", at);
        const std::size_t end = colon == std::string::npos ? colon : s.find_first_of(",}", colon + 2);
        if (end != std::string::npos)
          s.replace(colon + 2, end - colon - 2, kReplacements[rng() % std::size(kReplacements)]);
        break;
      }
      case 4:
        s.resize(at);
        break;
      default: {
        const std::size_t comma = s.find(",\"", at);
        const std::size_t end = comma == std::string::npos ? comma : s.find_first_of(",}", comma + 1);
        if (end != std::string::npos) s.insert(end, s.substr(comma, end - comma));
        break;
      }
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  Tally tally;
  for (int i = 1; i < argc; ++i) {
    for (const auto& file : std::filesystem::recursive_directory_iterator(argv[i])) {
      if (!file.is_regular_file()) continue;
      std::ifstream in(file.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      check(tally, text.str());
      std::istringstream lines(text.str());
      for (std::string line; std::getline(lines, line);) check(tally, line);
    }
  }
  std::mt19937_64 rng(1);
  for (std::string line; std::getline(std::cin, line);) {
    check(tally, line);
    for (int m = 0; m < 6; ++m) check(tally, mutate(line, rng));
  }
  std::printf("%ld inputs, %ld counted, %ld differ\n", tally.inputs, tally.counted, tally.differ);
  return tally.differ == 0 ? 0 : 1;
}
